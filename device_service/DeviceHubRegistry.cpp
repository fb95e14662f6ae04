// The device and softphone lists: attach, removal, the start-up registration, softphone pushes and
// the "DeviceDataChanged" notification.

#include "DeviceHub.h"

#include "DeviceHubProducts.h"
#include "DeviceHubTrace.h"
#include "QXFwuConfiguration.h"
#include "QXFwuXmlModel.h"
#include "QXServiceProtocols.h"
#include "QXStatusRecords.h"
#include "QXUtilities.h"

#include "platform/apps/apps.h"
#include "platform/ipc/notifications.h"

#include <algorithm>

namespace {

// Keeps the device and softphone lists and tells the other programs about changes. An attach goes
// through addNewDevice, which lists a record at once, asks the connectors for firmware details and
// ends in fillFromDfuInfo, where the accepted record goes to the callback. A device can leave
// while those answers are awaited, so these steps carry the record's key and look it up again each
// time. A removal runs straight through in updateDeviceInfo. handleData posts both lists whole, so
// it belongs after the changes it should show.
const QString kTrue = QStringLiteral("TRUE");
const QString kRecovery = QStringLiteral("Recovery");
const QString kCounterPath = QStringLiteral("CounterPath ");

// Such a headset sits behind another device: handleData leaves it out, and addNewDevice can turn
// it into a device of its own when the same serial number is attached.
bool isChildHeadset(const QXDevice& device) {
    return device.batteryInfo && !device.batteryInfo->isDECTDevice;
}

// The number after "QX": the scan skips to the first hexadecimal digit, then reads as many as follow.
std::optional<qint64> hexProductNumber(const QString& productId) {
    // Only capital letters count as digits. "QX0D40" leaves "0D40" and gives 3392, while "QX0d40"
    // stops after the first "0" and gives 0.
    static const QString digits = QStringLiteral("ABCDEF0123456789");
    QString rest = productId.mid(2);
    qsizetype start = 0;
    while (start < rest.size() && !digits.contains(rest[start]))
        ++start;
    qsizetype end = start;
    while (end < rest.size() && digits.contains(rest[end]))
        ++end;
    // With no digit found the text is empty and the conversion fails, as it does for a number too
    // large for 64 bits; both give no number.
    bool ok = false;
    const qint64 number = rest.mid(start, end - start).toLongLong(&ok, 16);
    return ok ? std::optional(number) : std::nullopt;
}

QString preference(const char* key) {
    return QXUtilities::getValueFromUserDefaultForKey(QString::fromLatin1(key)).toString();
}

std::optional<QList<QXXmlLanguageInfo>> languagesOf(const QVariant& value) {
    // Keeps "no language list" apart from an empty one.
    if (!value.isValid())
        return std::nullopt;
    return QXServiceProtocols::languageInfoFromWire(value.toList());
}

}  // namespace

// Returns copies, so a caller can go on using them while the list changes.
std::vector<QXDevice> DeviceHub::orvikDeviceList() const {
    std::vector<QXDevice> records;
    records.reserve(devices_.size());
    for (const Listed& listed : devices_)
        records.push_back(listed.record);
    return records;
}

// The pointer holds only until devices_ next grows or shrinks, so look the key up again after any
// call that may run other code. Null means that the record has been removed.
DeviceHub::Listed* DeviceHub::find(std::uint64_t key) {
    auto found = std::find_if(devices_.begin(), devices_.end(), [key](const Listed& l) { return l.key == key; });
    return found == devices_.end() ? nullptr : &*found;
}

QVariantList DeviceHub::getDeviceInfoFromAppService() const {
    QVariantList list;
    for (const Listed& listed : devices_)
        list.push_back(listed.record.toVariantMap());
    return list;
}

QVariantList DeviceHub::getSoftphoneInfoFromAppService() const {
    QVariantList list;
    for (const QXSoftphone& softphone : softPhoneList_)
        list.push_back(softphone.toVariantMap());
    return list;
}

void DeviceHub::resetDeviceSoftphoneInfo() {
    hubTrace(kAppServiceCategory, 2, "resetDeviceSoftphoneInfo : to avoid exception in the driver");
}

// State 0 is an attach and any other value a removal. An attach may finish after this function has
// returned, when the connectors have answered; a removal finishes before it returns.
void DeviceHub::updateDeviceInfo(const QString& name, const QString& productId, std::uint64_t locationId,
                                 const QString& serialNumber, std::int32_t deviceState, std::int32_t headsetType,
                                 std::function<void()> then) {
    hubTrace(kAppServiceCategory, 3, QStringLiteral("updateDeviceInfo : Update Device Requested %1\n").arg(name));
    const auto finished = [then] {
        if (then)
            then();
    };
    // Without statusDo_ neither list changes, but the caller is still told that the request is
    // finished.
    if (!statusDo_)
        return finished();
    const bool corvane = corvaneProductIds().contains(productId);
    if (deviceState == 0) {
        if (corvane) {
            hubTrace(kAppServiceCategory, 3, "updateDeviceInfo : Corvane Info Added to Cache \n");
            QXUtilities::updateCorvaneInfo(name, productId, locationId, serialNumber, 0);
        }
        addNewDevice(name, productId, 0, locationId, serialNumber, headsetType,
                     [this, name, headsetType, finished](const std::optional<QXDevice>& record) {
                         // There is no record when the device was already listed or has gone
                         // again; then nothing is announced, but the caller still hears that the
                         // request is finished.
                         if (record) {
                             statusDo_->sendDeviceInfo(record->name, record->productID, record->lid, 0,
                                                       record->curFwVersion, headsetType);
                             handleData();
                         }
                         hubTrace(kAppServiceCategory, 3,
                                  QStringLiteral("updateDeviceInfo : %1 Device Added \n").arg(name));
                         finished();
                     });
        return;
    }
    // The record goes first, so that the messages and the posted list below no longer include it.
    removeDevice(name, locationId);
    if (corvane) {
        hubTrace(kAppServiceCategory, 3, "updateDeviceInfo : Corvane Info Removed from Cache \n");
        QXUtilities::updateCorvaneInfo(name, productId, locationId, serialNumber, 1);
    }
    // Has to come before tellMenuAfterRemoval, which reads this list: an entry left over from the
    // removed device could keep the menu from being told.
    pruneAutoListOnRemoval(name, locationId);
    tellMenuAfterRemoval();
    QXUtilities::updateHeadsetInfo(name, productId, locationId, serialNumber, 1);
    statusDo_->sendDeviceInfo(name, productId, locationId, deviceState, QString(), headsetType);
    hubTrace(kAppServiceCategory, 2,
             QStringLiteral("updateDeviceInfo : %1 Device removed with SerNum :%2\n").arg(name, serialNumber));
    statusDo_->sendHeadsetStatusToUI(name, productId, 1, locationId, serialNumber);
    handleData();
    hubTrace(kAppServiceCategory, 3, QStringLiteral("updateDeviceInfo : %1 Device Removed \n").arg(name));
    finished();
}

void DeviceHub::countDeviceForAnalytics() {
    hubTrace(kAppServiceCategory, 2, QStringLiteral("addNewDevice EQATEC Check =  %1").arg(orvikDataCheck ? 1 : 0));
    if (orvikDataCheck)
        changeTrackFeatureForDevice();
}

// The callback gets the record once it is accepted, or nothing when the device was already known,
// is being updated or left in the meantime. It may run before this function returns or later.
void DeviceHub::addNewDevice(const QString& name, const QString& productId, std::int32_t, std::uint64_t locationId,
                             const QString& serialNumber, std::int32_t headsetType, Accepted then) {
    // The same name and location anywhere in the list is the same device: no takeover, no duplicate.
    bool known = false;
    std::optional<std::uint64_t> child;
    // The loop does not stop at the first child headset, because an exact match further on has to
    // win over a takeover.
    for (const Listed& listed : devices_) {
        if (listed.record.name == name && listed.record.lid == locationId)
            known = true;
        else if (!child && !serialNumber.isEmpty() && listed.record.serialNumber == serialNumber &&
                 isChildHeadset(listed.record))
            child = listed.key;
    }
    if (known) {
        hubTrace(kAppServiceCategory, 2, "Device Exists already \n");
        countDeviceForAnalytics();
        then(std::nullopt);
        return;
    }
    // A headset known through another device is now attached itself. Its record is changed in
    // place and keeps its key, after the user interfaces are told with state 1 that the old device
    // is gone.
    if (child && statusDo_) {
        // A copy, because the record may be removed while the message is being sent.
        const QXDevice old = find(*child)->record;
        statusDo_->sendDeviceInfo(old.name, old.productID, old.lid, 1, QString(), old.headsetType);
        // Headset entries queued for the new location are dropped, since the device there is no
        // longer a child.
        if (updatedCompListForAuto) {
            QVariantList kept;
            for (const QVariant& entry : *updatedCompListForAuto) {
                const QVariantMap map = entry.toMap();
                if (!(map.value(QStringLiteral("UpdateForHeadset")).toString() == kTrue &&
                      map.value(QStringLiteral("LocIdKey")).toULongLong() == locationId))
                    kept.push_back(entry);
            }
            updatedCompListForAuto = kept;
        }
        hubTrace(kAppServiceCategory, 2, "Device found as child device. Hence reassinging the values as USB device \n");
        if (Listed* listed = find(*child)) {
            listed->record.name = name;
            listed->record.productID = productId;
            listed->record.lid = locationId;
            listed->record.serialNumber = serialNumber;
            // Makes isChildHeadset false, so handleData lists the device from now on. The battery
            // data is present because only a record that has it can be chosen as a child.
            listed->record.batteryInfo->isDECTDevice = true;
            // A takeover does not ask for firmware details; those fields stay as the headset's
            // record had them.
            then(listed->record);
            return;
        }
        // The child went while the user interfaces were told: the device is listed as a new one.
    }

    QXDevice fresh(name, productId, locationId);
    fresh.serialNumber = serialNumber;
    fresh.headsetType = headsetType;
    const std::uint64_t key = nextKey_++;
    // Listed before the connectors are asked, so a second report of the same name and location
    // finds it known and starts no second query.
    devices_.push_back({key, fresh});

    if (!statusDo_) {
        fillFromDfuInfo(key, {}, then);
        return;
    }
    statusDo_->getDeviceDFUInfoForProdId(
        productId, static_cast<qint64>(locationId), [this, key, then](const QVariantList& dfuInfo) {
            // Only a recovery-mode device can be under way in the updater.
            const Listed* listed = find(key);
            // The answer's length tells the cases apart: none means nothing is known, one means
            // recovery mode, two or more mean a normal device.
            if (!listed || dfuInfo.size() != 1) {
                fillFromDfuInfo(key, dfuInfo, then);
                return;
            }
            statusDo_->isDeviceBeingUpdatedbyFWU(
                listed->record.lid, listed->record.productID, [this, key, dfuInfo, then](bool busy) {
                    if (busy) {
                        hubTrace(kAppServiceCategory, 2,
                                 " Device is being updated hence need not change "
                                 "anything \n");
                        // With the record gone, fillFromDfuInfo finds nothing for the key and
                        // answers with no record, so the device is not announced.
                        std::erase_if(devices_, [key](const Listed& l) { return l.key == key; });
                    }
                    fillFromDfuInfo(key, dfuInfo, then);
                });
        });
}

// Completes a listed record from the connectors' answer and hands it to the callback. For a normal
// device the elements are, in order, the XML address, the component versions, the support flag,
// the region and the language. State 2 marks a device that can be updated, state 3 one that
// cannot.
void DeviceHub::fillFromDfuInfo(std::uint64_t key, const QVariantList& dfuInfo, const Accepted& then) {
    Listed* found = find(key);
    if (!found) {
        then(std::nullopt);  // removed while the connectors were asked
        return;
    }
    // Copies, because the record may be gone by the time the last trace lines use them.
    const QString name = found->record.name;
    const QString productId = found->record.productID;
    const std::uint64_t locationId = found->record.lid;
    if (dfuInfo.isEmpty()) {
        hubTrace(kAppServiceCategory, 2, QStringLiteral("Device info array is empty for prodId %1\n").arg(productId));
        found->record.devFwuState = 3;
    } else if (dfuInfo.size() == 1) {
        QXDevice& record = found->record;
        record.fwXMLURL = dfuInfo[0].toString();
        // An invalid value converts to a null string; the record keeps an empty one instead.
        if (record.fwXMLURL.isNull())
            record.fwXMLURL = QStringLiteral("");
        std::optional<qint64> number;
        bool dfuMode = false;
        // Recovery devices come with either "QX" and hexadecimal digits or a plain decimal number;
        // the decimal form marks DFU mode.
        if (productId.startsWith(QLatin1String("QX"))) {
            number = hexProductNumber(productId);
        } else {
            bool ok = false;
            const qint64 decimal = productId.toLongLong(&ok);
            if (ok && decimal >= 0 && decimal <= 0xFFFF) {
                number = decimal;
                // Brings the id into the common form: "3392" is 0D40 in hexadecimal and becomes
                // "QX0D40". A number outside 0 to 65535 leaves the id alone and ends as not
                // supported.
                record.productID = QStringLiteral("QX%1").arg(decimal, 4, 16, QLatin1Char('0')).toUpper();
            }
            dfuMode = true;
        }
        record.curFwVersion = kRecovery;
        if (number && QXFwuConfiguration::isSupportedDevice(std::int64_t{*number}, dfuMode)) {
            record.devFwuState = 2;
            // Built after the id was rewritten, so the queued entry carries the "QX" form.
            const QVariantMap component{
                {QStringLiteral("componentNameKey"), record.name},
                {QStringLiteral("currentVersionKey"), kRecovery},
                {QStringLiteral("XMLURLKey"), record.fwXMLURL},
                {QStringLiteral("LocIdKey"), QVariant::fromValue<qulonglong>(record.lid)},
                {QStringLiteral("ProdIdKey"), record.productID},
                {QStringLiteral("headsetTypeKey"), record.headsetType},
            };
            // The request made in there can lead to the record's removal, so the record reference
            // is not used after this call.
            queueRecoveryDevice(component);
        } else {
            hubTrace(kAppServiceCategory, 2, "Recovery device : Not supported for FWU");
            record.devFwuState = 3;
        }
        hubTrace(kAppServiceCategory, 3,
                 QStringLiteral("Added called for Recovery mode devices with prodId %1\n").arg(productId));
    } else {
        setPreferredSPForDevice(static_cast<qint64>(locationId));
        // Forwarding the preferred softphone may have changed the list, so the earlier pointer is
        // not used again.
        Listed* listed = find(key);
        if (!listed) {
            then(std::nullopt);
            return;
        }
        QXDevice& record = listed->record;
        record.fwXMLURL = dfuInfo[0].toString();
        if (record.fwXMLURL.isNull())
            record.fwXMLURL = QStringLiteral("");
        const QVariantMap versions = dfuInfo[1].toMap();
        record.subCompFwVersions = versions;
        record.curFwVersion = versions.value(QStringLiteral("BASE")).toString();
        // A normal device always comes as "QX%04X"; any other form counts as not supported.
        const auto number = productId.startsWith(QLatin1String("QX")) ? hexProductNumber(productId) : std::nullopt;
        if (number && QXFwuConfiguration::isSupportedDevice(std::int64_t{*number}, false)) {
            // The flag must be exactly "TRUE"; an answer of only two elements counts as no
            // support.
            if (dfuInfo.size() > 2 && dfuInfo[2].toString() == kTrue) {
                hubTrace(kAppServiceCategory, 3, "Device supports FWU \n");
                record.devFwuState = 2;
            } else {
                hubTrace(kAppServiceCategory, 2, "Device does not support FWU \n");
                record.devFwuState = 3;
            }
        } else {
            record.devFwuState = 3;
        }
        // Later elements are optional. An answer of four sets the region and leaves the language
        // as it was.
        if (dfuInfo.size() > 3)
            record.devRegCode = dfuInfo[3].toInt();
        // A language of 0 is taken as not given and does not overwrite the record's value.
        if (dfuInfo.size() >= 5 && dfuInfo[4].toInt() != 0)
            record.devLangCode = dfuInfo[4].toInt();
    }
    hubTrace(kAppServiceCategory, 3, QStringLiteral("New Device Added %1 \n").arg(name));
    countDeviceForAnalytics();
    // The recovery path's update request may have called other programs, which may have removed it.
    if (const Listed* listed = find(key))
        then(listed->record);
    else
        then(std::nullopt);
}

void DeviceHub::queueRecoveryDevice(const QVariantMap& component) {
    // A run under way asks for this entry in its turn; asking at once would file the answer of the
    // head under way into the wrong entry.
    const bool idle = !checkUpdateCompQueue || checkUpdateCompQueue->isEmpty();
    // Absent and empty differ for these lists: once the second one is set, handleData posts it
    // even when it has no entries.
    if (!checkUpdateCompQueue)
        checkUpdateCompQueue = QVariantList();
    if (!updatedCompListForAuto)
        updatedCompListForAuto = QVariantList();
    checkUpdateCompQueue->push_back(component);
    hubTrace(kAppServiceCategory, 3, "Recovery device queued for the automatic update check \n");
    // The queue's state was read before the push, since afterwards it is never empty.
    if (idle) {
        // A new run gets its own number before its first request goes out.
        ++autoGeneration_;
        sendCheckUpdateRequestForManual(false);
    }
    const auto pane = QXUtilities::getQXPrefsPane();
    hubTrace(kAppServiceCategory, 3,
             QStringLiteral("QXDFUDeviceAdded : Orvik Pref. path is  : %1 \n")
                 .arg(pane ? QString::fromStdString(pane->folder().string()) : QString()));
    // The pane is opened for each queued device, also while a run is under way. A failure is only
    // traced and the device stays queued.
    if (pane) {
        std::string error;
        if (orvik::apps::openPreferencePane(pane->folder(), &error) != 0)
            hubTrace(kAppServiceCategory, 2,
                     QStringLiteral("The preference pane was not opened: %1\n").arg(QString::fromStdString(error)));
    }
}

void DeviceHub::removeDevice(const QString& name, std::uint64_t locationId) {
    // Walks a copy, because erasing from devices_ inside the loop would invalidate its iterators.
    const std::vector<Listed> walk = devices_;
    for (const Listed& listed : walk) {
        const bool match = listed.record.name == name && listed.record.lid == locationId;
        // Headsets behind the device leave with it: removing an adapter at location 5 also removes
        // a record with battery data at location 5, whatever its name.
        const bool childThere = !match && listed.record.batteryInfo && listed.record.lid == locationId;
        if (!match && !childThere)
            continue;
        std::erase_if(devices_, [&](const Listed& l) { return l.key == listed.key; });
        hubTrace(kAppServiceCategory, 3, QStringLiteral("Device Removed %1 \n").arg(listed.record.name));
        hubTrace(kAppServiceCategory, 2,
                 QStringLiteral("removeDevice EQATEC Enabled =  %1").arg(orvikDataCheck ? 1 : 0));
        // Runs after the erase, so the tracker sees the shortened list and forgets the device.
        if (orvikDataCheck)
            changeTrackFeatureForDevice();
    }
}

void DeviceHub::pruneAutoListOnRemoval(const QString& name, std::uint64_t locationId) {
    if (!updatedCompListForAuto)
        return;
    QVariantList kept;
    for (const QVariant& entry : *updatedCompListForAuto) {
        const QVariantMap map = entry.toMap();
        const bool there = map.value(QStringLiteral("LocIdKey")).toULongLong() == locationId;
        // An entry goes when it is at this location and either has the device's name or belongs to
        // a headset. Other components at the same location stay.
        const bool its = map.value(QStringLiteral("componentNameKey")).toString() == name ||
                         map.value(QStringLiteral("UpdateForHeadset")).toString() == kTrue;
        if (!(there && its))
            kept.push_back(entry);
    }
    // A list that has become empty stays set, so handleData posts it as empty and does not leave
    // it out.
    updatedCompListForAuto = kept;
}

// Needs statusDo_ to be set; updateDeviceInfo returns early when it is not.
void DeviceHub::tellMenuAfterRemoval() {
    if (updatedCompListForAuto) {
        for (const QVariant& entry : *updatedCompListForAuto) {
            // One remaining entry that is not in recovery mode still concerns the menu, so nothing
            // is sent or stopped. An absent or empty list goes on to the step below.
            if (entry.toMap().value(QStringLiteral("currentVersionKey")).toString() != kRecovery)
                return;
        }
    }
    if (preference("orvikStatusMenu") == kTrue)
        statusDo_->sendCheckForUpdateInfoForServer(QStringLiteral("StatusAppServer"), 1);
    else
        stopMenuBarItem();
}

// Registers a whole list of devices, announcing each one as its record is accepted. It does not
// post "DeviceDataChanged" itself.
void DeviceHub::addDeviceInfo(const std::optional<QVariantList>& devices) {
    if (!devices)
        return;
    for (const QVariant& entry : *devices) {
        const QXStatusDevice device = QXStatusDevice::fromVariantMap(entry.toMap());
        hubTrace(kAppServiceCategory, 0, QStringLiteral("addDeviceInfo NewDevice : %1\n").arg(device.name));
        // The name is copied into the callback, because the loop's device is gone if the answer
        // comes later.
        addNewDevice(device.name, device.productID, 0, device.lid, device.serialNumber, device.headsetType,
                     [this, name = device.name](const std::optional<QXDevice>& record) {
                         // Devices that were already listed are not announced again, and statusDo_
                         // is tested here because the answer may arrive later.
                         if (!record || !statusDo_)
                             return;
                         statusDo_->sendDeviceInfo(record->name, record->productID, record->lid, 0,
                                                   record->curFwVersion, record->headsetType);
                         hubTrace(kAppServiceCategory, 3,
                                  QStringLiteral("addDeviceInfo : %1 Device Added \n").arg(name));
                     });
    }
}

void DeviceHub::addSoftphoneInfo(const std::optional<QVariantMap>& softphone) {
    if (!softphone)
        return;
    const QXStatusSoftphone status = QXStatusSoftphone::fromVariantMap(*softphone);
    addNewSoftphone(status.name, status.state);
    if (statusDo_)
        statusDo_->sendSoftphoneInfo(status.name, status.state);
    hubTrace(kAppServiceCategory, 3, QStringLiteral("addSoftphoneInfo : New Softphone Added %1 \n").arg(status.name));
}

// Does the same as addSoftphoneInfo for a plain name and state, and also posts the changed lists.
void DeviceHub::updateSoftphoneInfo(const QString& name, std::int32_t status) {
    hubTrace(kAppServiceCategory, 3, QStringLiteral("updateSoftphoneInfo : Update Softphone Requested %1\n").arg(name));
    addNewSoftphone(name, status);
    if (statusDo_)
        statusDo_->sendSoftphoneInfo(name, status);
    handleData();
}

// Updates the entry with exactly this name, otherwise reuses an existing CounterPath entry,
// otherwise adds a new one. The list is then sorted again and counted.
void DeviceHub::addNewSoftphone(const QString& name, std::int32_t status) {
    const auto bria = [](const QString& n) {
        return n.contains(QLatin1String("Bria")) || n.contains(QLatin1String("X-Lite"));
    };
    bool exists = false;
    for (QXSoftphone& softphone : softPhoneList_) {
        if (softphone.name == name) {
            softphone.state = status;
            exists = true;
            break;
        }
    }
    // One CounterPath entry serves all its products. After "CounterPath Foo", stored with the name
    // "Foo", a push of "CounterPath Bria" changes that same entry and adds no second one.
    if (!exists && name.contains(kCounterPath)) {
        for (QXSoftphone& softphone : softPhoneList_) {
            if (!softphone.name.contains(kCounterPath) && !softphone.cpname.contains(kCounterPath))
                continue;
            hubTrace(kAppServiceCategory, 3,
                     QStringLiteral("addNewSoftphone QXSoftphone spname:%1 %2\n").arg(name, softphone.name));
            softphone.state = status;
            // Bria and X-Lite keep the full pushed name and an empty cpname; other products keep
            // the full name in cpname and a shortened one as their name.
            if (bria(name)) {
                softphone.cpname = QStringLiteral("");
                softphone.name = name;
            } else {
                softphone.cpname = name;
                // Cuts the 12 characters of the prefix, so "CounterPath Foo" becomes "Foo".
                softphone.name = name.mid(kCounterPath.size());
            }
            exists = true;
            break;
        }
    }
    if (exists) {
        hubTrace(kAppServiceCategory, 2, "Softphone Exists already \n");
    } else {
        QXSoftphone softphone(name, status);
        if (name.contains(kCounterPath) && !bria(name)) {
            softphone.cpname = name;
            softphone.name = name.mid(kCounterPath.size());
        }
        softPhoneList_.push_back(softphone);
        hubTrace(kAppServiceCategory, 3, QStringLiteral("New Softphone Added %1 \n").arg(name));
    }
    // The order matters to getPreferredSoftphone, which falls back to the first ready entry.
    // Changing an entry's name above can put it out of place, so the list is sorted after updates
    // too.
    std::stable_sort(softPhoneList_.begin(), softPhoneList_.end(),
                     [](const QXSoftphone& a, const QXSoftphone& b) { return a.name < b.name; });
    hubTrace(kAppServiceCategory, 2, QStringLiteral("addNewSoftphone EQATEC Check =  %1").arg(orvikDataCheck ? 1 : 0));
    if (orvikDataCheck)
        changeTrackFeatureForSoftPhone();
}

// Gives the preferred softphone if it is ready, otherwise the first ready one by name, otherwise a
// null string.
QString DeviceHub::getPreferredSoftphone() const {
    constexpr int ready = 9;
    const QString preferred = preference("orvikpreferredSP");
    for (const QXSoftphone& softphone : softPhoneList_) {
        if (softphone.name == preferred) {
            if (softphone.state == ready)
                return softphone.name;
            // The preferred one was found but is not ready, so the search ends and the fallback
            // below decides.
            break;
        }
    }
    for (const QXSoftphone& softphone : softPhoneList_) {
        if (softphone.state == ready)
            return softphone.name;
    }
    return {};
}

// Posts the complete softphone and device lists, not the differences, so a receiver can replace
// what it had.
void DeviceHub::handleData() {
    QVariantMap userInfo;
    QVariantList softphones;
    for (const QXSoftphone& softphone : softPhoneList_)
        softphones.push_back(softphone.toVariantMap());
    userInfo.insert(QStringLiteral("Softphone"), softphones);
    QVariantList devices;
    for (const Listed& listed : devices_) {
        if (isChildHeadset(listed.record)) {
            hubTrace(kAppServiceCategory, 6,
                     QStringLiteral("child device found -orvikExtDeviceList %1").arg(listed.record.name));
            continue;
        }
        devices.push_back(listed.record.toVariantMap());
    }
    userInfo.insert(QStringLiteral("DeviceList"), devices);
    // The key is left out when there is no list, which a receiver can tell apart from an empty
    // one.
    if (updatedCompListForAuto) {
        QVariantList reduced;
        for (const QVariant& entry : *updatedCompListForAuto) {
            // Works on a copy: the stored entries keep the vectors and languages that are left out
            // of the message.
            QVariantMap map = entry.toMap();
            map.remove(QStringLiteral("buildVectorInfo"));
            if (map.contains(QStringLiteral("languageInfo"))) {
                const auto languages = languagesOf(map.value(QStringLiteral("languageInfo")));
                QString selected = map.value(QStringLiteral("selectedLangKey")).toString();
                // An entry without a selected language is looked up as "1033".
                if (selected.isEmpty())
                    selected = QStringLiteral("1033");
                // The selected id is turned into a language name and back into an id, using the
                // entry's own language list. That is why the list is removed only afterwards.
                const QString languageName =
                    QXUtilities::getLangName(map.value(QStringLiteral("currentVersionKey")).toString(), selected,
                                             languages, map.value(QStringLiteral("ProdIdKey")).toString());
                const QString code = QXUtilities::getLangIdForLang(languageName, languages);
                // When the name has no id in the list, the entry keeps the selection it came with.
                if (!code.isNull())
                    map.insert(QStringLiteral("selectedLangKey"), code);
                map.remove(QStringLiteral("languageInfo"));
            }
            reduced.push_back(map);
        }
        userInfo.insert(QStringLiteral("AutoComponenKey"), reduced);
    }
    orvik::ipc::post(QStringLiteral("DeviceDataChanged"), QStringLiteral("com.orvik.lumadesk.NC"), userInfo);
}
