/*
 * Gives the service one handler for each selector it answers. Every handler passes through
 * record() first, which logs the call, runs the test's hook and then fails or ends the process if
 * the test asked for that, so no list changes on a failed call. The device and softphone handlers
 * then convert their arguments with conformed() and update the lists, and getPreferredSoftphone is
 * answered from the softphone list.
 */
#include "simulated_device_service.h"

#include "QXServiceProtocols.h"

#include "platform/ipc/names.h"

#include <QDBusMetaType>

#include <cstdlib>
#include <stdexcept>

namespace {

const QString kProtocol = QString::fromLatin1(QXServiceProtocols::kApplicationServiceDelegate);

// The arguments as the method declares them; a call that does not fit the declaration is refused.
QVariantList conformed(const QString& selector, const QVariantList& arguments) {
    // An undeclared selector and unfitting arguments both end as an empty optional and a throw;
    // the handlers index the result relying on that.
    const auto* method = QXServiceProtocols::applicationServiceDelegate().find(selector);
    auto values = method ? QXServiceProtocols::conformArguments(*method, arguments) : std::nullopt;
    if (!values)
        throw std::invalid_argument("the arguments do not fit " + selector.toStdString());
    return *values;
}

}  // namespace

SimulatedDeviceService::SimulatedDeviceService()
    : service_(QString::fromLatin1(QXServiceProtocols::kDeviceServiceName)) {
    service_.handle(kProtocol, "resetDeviceSoftphoneInfo", [this](const QVariantList& arguments) {
        record(QStringLiteral("resetDeviceSoftphoneInfo"), arguments);
    });
    const QString deviceInfo =
        QStringLiteral("updateDeviceInfo:productID:locatonID:serialNumber:deviceState:headSetType:");
    service_.handle(kProtocol, deviceInfo, [this, deviceInfo](const QVariantList& received) {
        // The raw arguments are recorded, so calls() shows the types as they arrived, before any
        // conversion.
        record(deviceInfo, received);
        const QVariantList arguments = conformed(deviceInfo, received);
        const auto locationId = arguments[2].toULongLong();
        // State 0 adds a device and any other state removes every entry with that location id,
        // whatever its name or serial number.
        if (arguments[4].toInt() == 0) {
            devices_.push_back({arguments[0].toString(), arguments[1].toString(), arguments[3].toString(), locationId});
        } else {
            std::erase_if(devices_, [&](const Device& device) { return device.locationId == locationId; });
        }
    });
    service_.handle(kProtocol, "updateHeadsetBatteryInfo:", [this](const QVariantList& arguments) {
        record(QStringLiteral("updateHeadsetBatteryInfo:"), arguments);
    });
    const QString softphoneInfo = QStringLiteral("updateSoftphoneInfo:softphoneStatus:");
    service_.handle(kProtocol, softphoneInfo, [this, softphoneInfo](const QVariantList& received) {
        record(softphoneInfo, received);
        const QVariantList arguments = conformed(softphoneInfo, received);
        // A known name is updated in place and keeps its position, which decides the fallback in
        // preferredSoftphone().
        for (auto& softphone : softphones_) {
            if (softphone.first == arguments[0].toString()) {
                softphone.second = arguments[1].toInt();
                return;
            }
        }
        softphones_.emplace_back(arguments[0].toString(), arguments[1].toInt());
    });
    service_.handle(kProtocol, "getPreferredSoftphone", [this](const QVariantList& arguments) {
        record(QStringLiteral("getPreferredSoftphone"), arguments);
        return preferredSoftphone();
    });
}

void SimulatedDeviceService::record(const QString& selector, const QVariantList& arguments) {
    // _Exit leaves at once, so the caller gets no reply; DyingService::died() looks for this 3.
    if (dying_)
        std::_Exit(3);
    Call call{orvik::ipc::memberName(selector), {}, arguments};
    for (const QVariant& argument : arguments)
        call.signatures.push_back(QString::fromLatin1(QDBusMetaType::typeToSignature(argument.metaType())));
    calls_.push_back(std::move(call));
    if (beforeAnswer_)
        beforeAnswer_(calls_.back());
    if (failing_)
        throw std::runtime_error("the device service failed");
}

// The chosen softphone wins only while it is ready; otherwise the first ready one in order of
// first report, or an invalid QVariant.
QVariant SimulatedDeviceService::preferredSoftphone() const {
    constexpr int ready = 9;
    for (const auto& [name, status] : softphones_) {
        if (name == preferred_ && status == ready)
            return name;
    }
    for (const auto& [name, status] : softphones_) {
        if (status == ready)
            return name;
    }
    return {};
}
