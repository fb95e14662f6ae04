// The user interfaces' commands passed to a connector, and the panic trace completed from the list.

#include "DeviceHub.h"

#include "DeviceHubTrace.h"
#include "QXUtilities.h"

namespace {

// Hands commands to a connector through statusDo_ and returns the answer by callback. Without
// statusDo_, the functions that take a callback run it at once with an empty result, so a caller
// is not left waiting. The panic trace is the one answer changed on the way: it is completed from
// the matching device record before the caller gets it. The selector's beginning only picks the
// trace text here; the selector itself is passed on unchanged.
const char* firstTraceOf(const QString& selector) {
    if (selector.startsWith(QLatin1String("clearPairingList")))
        return "Inside clearPairingList";
    if (selector.startsWith(QLatin1String("setInPairingMode")) || selector.startsWith(QLatin1String("getDBrecord")))
        return "Inside setInPairingMode";
    return "Inside setQXHIDForConnectedDevices";
}

}  // namespace

// The callback must be set: it is called without a test, while setQXHIDForConnectedDevices accepts
// an empty one.
void DeviceHub::forwardCommand(const QString& selector, const QVariantList& arguments, Forwarded then) {
    hubTrace(kAppServiceCategory, 6, firstTraceOf(selector));
    if (!statusDo_) {
        then(QVariant());
        return;
    }
    statusDo_->forwardToFirstConnector(selector, arguments, std::move(then));
}

void DeviceHub::setPreferredSPForDevice(qint64 locationId) {
    hubTrace(kAppServiceCategory, 6, "Inside setQXHIDForConnectedDevices");
    if (statusDo_)
        statusDo_->forwardToFirstConnector(QStringLiteral("setPreferredSoftphone:ForDevice:"),
                                           {QXUtilities::getPreferredSoftphoneID(), locationId});
}

void DeviceHub::setQXHIDForConnectedDevices(std::int32_t softphoneId, Forwarded then) {
    hubTrace(kAppServiceCategory, 2, QStringLiteral("setQXHIDForConnectedDevices: %1").arg(softphoneId));
    if (!statusDo_) {
        if (then)
            then(QVariant());
        return;
    }
    statusDo_->setQXHIDForConnectedDevices(softphoneId, std::move(then));
}

void DeviceHub::resetDevFromPanicTrace(const QString& productId, qint64 locationId, std::function<void()> then) {
    if (!statusDo_) {
        if (then)
            then();
        return;
    }
    // The result is ignored, so the callback runs whichever value comes back.
    statusDo_->resetDevFromPanicTrace(productId, locationId, [then](bool) {
        if (then)
            then();
    });
}

void DeviceHub::getPanicTraceInfo(const QString& productId, qint64 locationId,
                                  std::function<void(std::optional<QVariantMap>)> then) {
    if (!statusDo_) {
        hubTrace(kAppServiceCategory, 3, "self.statusDo is null");
        then(std::nullopt);
        return;
    }
    // The answer's handler captures this, so the hub has to be alive when it arrives.
    statusDo_->getDevPanicTraceInfo(productId, locationId,
                                    [this, productId, locationId, then](std::optional<QVariantMap> trace) {
                                        // Completion comes first because the trace is moved into
                                        // the callback; an absent trace is passed on as it is.
                                        if (trace)
                                            completePanicTrace(productId, locationId, *trace);
                                        then(std::move(trace));
                                    });
}

void DeviceHub::completePanicTrace(const QString& productId, qint64 locationId, QVariantMap& trace) {
    for (Listed& listed : devices_) {
        QXDevice& record = listed.record;
        if (record.productID != productId || record.lid != static_cast<std::uint64_t>(locationId))
            continue;
        // Without stored versions the trace goes back without "firmwareverkey".
        if (!record.subCompFwVersions)
            break;
        // This is the record's own map, so the edits stay in the device list after the trace is
        // delivered.
        QVariantMap& versions = *record.subCompFwVersions;
        // The stored headset entry follows the trace: one left from an earlier headset is removed
        // when this trace has none.
        if (trace.contains(QStringLiteral("HEADSET")))
            versions.insert(QStringLiteral("HEADSET"), trace.value(QStringLiteral("HEADSET")));
        else
            versions.remove(QStringLiteral("HEADSET"));
        // The value of "CHILDADDRESS2" goes under "btfwverkey" when docked headsets are supported,
        // and under "usbprocfwverkey" otherwise.
        const bool docked = versions.value(QStringLiteral("SupportedDockedHS")).toString() == QLatin1String("TRUE");
        versions.insert(docked ? QStringLiteral("btfwverkey") : QStringLiteral("usbprocfwverkey"),
                        versions.value(QStringLiteral("CHILDADDRESS2")));
        // The map is copied into the trace, so it goes in after the edits above.
        trace.insert(QStringLiteral("firmwareverkey"), versions);
        break;
    }
}

int DeviceHub::callsInFlight() const {
    return statusDo_ ? statusDo_->callsInFlight() : 0;
}
