// The battery relay: a connector's battery dictionary finds or makes its device record and reaches the
// menu bar item when the values changed.

#include "DeviceHub.h"

#include "DeviceHubProducts.h"
#include "DeviceHubTrace.h"
#include "QXUtilities.h"

// Applies one battery report to the device list: it looks for the record the report belongs to,
// adds one if there is none, and passes the values on when they differ from the stored ones.
// Between these steps it holds the record's key and not a pointer, because adding a record can
// move the list's storage and telling the user interfaces can lead to a removal. A missing
// dictionary changes nothing.
void DeviceHub::updateHeadsetBatteryInfo(const std::optional<QVariantMap>& battery) {
    if (!battery) {
        hubTrace(kAppServiceCategory, 2, "Dictionary is Empty!");
        return;
    }
    const QVariantMap& b = *battery;
    const std::uint64_t locationId = b.value(QStringLiteral("LocIdKey")).toULongLong();
    const bool dect = b.value(QStringLiteral("IS_DECT_DEVICE")).toBool();
    const QString serial = b.value(QStringLiteral("SERIAL_NUMBER")).toString();
    const QString productTypeId = b.value(QStringLiteral("ProdTypeIdKey")).toString();
    const QString componentName = b.value(QStringLiteral("componentNameKey")).toString();
    const bool charging = b.value(QStringLiteral("BATTERY_CHARGING")).toBool();

    std::optional<std::uint64_t> match;
    bool bySerial = false;
    // The three tests run on one record before the next is looked at, so list order decides: a
    // first record with the same serial number wins over a second one at the same location.
    for (Listed& listed : devices_) {
        QXDevice& record = listed.record;
        if (record.batteryInfo && record.lid == locationId) {
            hubTrace(kAppServiceCategory, 4, "Headset is already listed, Update the battery infromation");
            match = listed.key;
            break;
        }
        // A DECT report may match a record without battery data. The new data is flagged as DECT
        // so that isChildHeadset stays false and handleData goes on listing the device.
        if (dect && record.lid == locationId) {
            if (!record.batteryInfo) {
                record.batteryInfo = QXBatteryInformation(productTypeId);
                record.batteryInfo->isDECTDevice = true;
            }
            match = listed.key;
            break;
        }
        // An absent or empty serial number matches nothing.
        if (!serial.isEmpty() && record.serialNumber == serial) {
            hubTrace(kAppServiceCategory, 4, "Device is already listed for same serial number");
            match = listed.key;
            bySerial = true;
            break;
        }
    }

    // State 0 means attached, as in updateDeviceInfo. A headset found by its serial number is
    // announced under the report's location, but not while it is charging.
    if (match && bySerial && !charging && statusDo_) {
        const QString productId = b.value(QStringLiteral("ProdIdKey")).toString();
        // The key was taken from the list just above and nothing has run since, so find cannot
        // return null here.
        const QString recordSerial = find(*match)->record.serialNumber;
        QXUtilities::updateHeadsetInfo(componentName, productId, locationId, recordSerial, 0);
        statusDo_->sendHeadsetStatusToUI(componentName, productId, 0, locationId, recordSerial);
    }

    if (!match) {
        QString productId = b.value(QStringLiteral("ProdIdKey")).toString();
        // The product type stands in only when the key is absent; an id that is present but empty
        // stays empty.
        if (!b.contains(QStringLiteral("ProdIdKey")))
            productId = productTypeId;
        QXDevice headset(componentName, productId, locationId);
        headset.curFwVersion = b.value(QStringLiteral("currentVersionKey")).toString();
        headset.serialNumber = serial;
        headset.headsetType = b.value(QStringLiteral("headsettype")).toInt();
        headset.devFwuState = b.value(QStringLiteral("UpdateStatusKey")).toInt();
        // State 3 is what fillFromDfuInfo sets when no update is supported, so such a headset gets
        // no XML address.
        if (headset.devFwuState != 3)
            headset.fwXMLURL = b.value(QStringLiteral("XMLURLKey")).toString();
        // With battery data in place, the next report from this location matches by the first test
        // above.
        headset.batteryInfo = QXBatteryInformation(productTypeId);
        const std::uint64_t key = nextKey_++;
        devices_.push_back({key, headset});
        match = key;
        QXUtilities::updateHeadsetInfo(headset.name, headset.productID, locationId, headset.serialNumber, 0);
        if (statusDo_)
            statusDo_->sendHeadsetStatusToUI(headset.name, headset.productID, 0, locationId, serial);
        // These products are announced with a fresh battery record and the call ends, so this
        // report's level and flags are not stored.
        if (nameOnlyHeadsetProductIds().contains(productId)) {
            if (statusDo_) {
                if (Listed* listed = find(key))
                    statusDo_->sendHsBatteryInfo(QXDevice(listed->record));
            }
            return;
        }
    }

    Listed* listed = find(*match);
    if (!listed)
        return;  // removed while the pane was told
    // A device matched by its serial number may have no battery record: it reads as a fresh one and
    // is not given one, which would make a wired device a child headset.
    QXBatteryInformation none;
    QXBatteryInformation& info = listed->record.batteryInfo ? *listed->record.batteryInfo : none;
    const bool low = b.value(QStringLiteral("BATTERY_LOW")).toBool();
    const int percent = b.value(QStringLiteral("BATTERY_LEVEL_PCT")).toInt();
    // An unchanged report stops here, which keeps repeated reports from reaching the menu bar
    // item.
    if (info.isBatteryLow == low && info.isCharging == charging && info.hsBatteryPCT == percent) {
        hubTrace(kAppServiceCategory, 4, "updateHeadsetBatteryInfo : Battery information is matched");
        return;
    }
    info.isBatteryLow = low;
    info.isCharging = charging;
    info.hsBatteryPCT = percent;
    if (statusDo_)
        statusDo_->sendHsBatteryInfo(QXDevice(listed->record));
}
