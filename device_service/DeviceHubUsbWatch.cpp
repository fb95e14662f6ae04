/*
 * Turns USB arrivals and departures into updateDeviceInfo calls, with state 0 for attached and 1
 * for removed. startUsbWatch creates the adapter and begins the listing five seconds later;
 * arrivals are filtered in the adapter, departures are looked up in devices_.
 */
#include "DeviceHubUsbWatch.h"

#include "DeviceHub.h"
#include "DeviceHubProducts.h"
#include "DeviceHubTrace.h"
#include "QXFwuLog.h"

#include <algorithm>

namespace {

int severityOf(QXFwuLog::Level level) {
    switch (level) {
        case QXFwuLog::Level::critical:
        case QXFwuLog::Level::error:
            return 2;
        case QXFwuLog::Level::warning:
            return 3;
        default:
            return 6;
    }
}

}  // namespace

DeviceHubUsbWatchAdapter::DeviceHubUsbWatchAdapter(DeviceHub& hub) : hub_(hub), usb_(this) {
    QXFwuLog::setSink([](const std::string&, QXFwuLog::Level level, const std::string& text) {
        hubTrace(kAppServiceCategory, severityOf(level), QString::fromStdString(text));
    });
}

DeviceHubUsbWatchAdapter::~DeviceHubUsbWatchAdapter() {
    // Stopped before the sink is cleared, so that lines logged while stopping still reach the
    // trace.
    usb_.stopWatch();
    QXFwuLog::setSink({});
}

void DeviceHubUsbWatchAdapter::QXDFUDeviceAdded(QXFwuUSBInterface*, std::shared_ptr<QXDFUDevice> device) {
    if (!device || !usb_.isDeviceInRawDeviceMode(device->deviceDescr))
        return;
    bool ok = false;
    const int productId = QString::fromStdString(device->productId).toInt(&ok);
    // A product id that is not a decimal number leaves ok false, and the device is then reported
    // without this check.
    if (ok && std::find(kUpdateInProgressProductIds.begin(), kUpdateInProgressProductIds.end(), productId) !=
                  kUpdateInProgressProductIds.end())
        return;
    const QString name = QString::fromStdString(device->deviceName.value_or(std::string()));
    hubTrace(kAppServiceCategory, 3, QStringLiteral("QXDFUDeviceAdded : %1 \n").arg(name));
    hub_.usbDeviceAdded(name, QString::fromStdString(device->productId), device->locationId);
}

void DeviceHubUsbWatchAdapter::QXDFUDeviceRemovedEx(std::uint64_t locationId) {
    hub_.usbDeviceRemoved(locationId);
}

void DeviceHub::startUsbWatch() {
    usbWatch_ = std::make_unique<DeviceHubUsbWatchAdapter>(*this);
    usbListing_ = orvik::time::MainLoopTimer::start(std::chrono::seconds(5), false, [this] {
        if (usbWatch_)
            usbWatch_->listConnectedDFUDevices();
    });
}

void DeviceHub::usbDeviceAdded(const QString& name, const QString& decimalProductId, std::uint64_t locationId) {
    updateDeviceInfo(name, decimalProductId, locationId, QString(), 0, 0);
}

// A location that is not in devices_ is ignored.
void DeviceHub::usbDeviceRemoved(std::uint64_t locationId) {
    for (const Listed& listed : devices_) {
        if (listed.record.lid != locationId)
            continue;
        // Copied because listed refers into devices_; with the return after the call, nothing here
        // relies on what updateDeviceInfo does to that list.
        const QString name = listed.record.name;
        const QString productId = listed.record.productID;
        updateDeviceInfo(name, productId, locationId, QString(), 1, 0);
        return;
    }
}
