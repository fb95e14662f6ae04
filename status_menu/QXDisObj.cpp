#include "status_menu/QXDisObj.h"

#include "Common/QXServiceProtocols.h"
#include "Common/QXTrace.h"
#include "platform/ipc/names.h"
#include "platform/ipc/peer.h"
#include "platform/ipc/session_bus.h"

#include <QDBusConnectionInterface>

#include <chrono>

namespace {

constexpr int kIpcCategory = 22;

const QString kService = QString::fromLatin1(QXServiceProtocols::kDeviceServiceName);

// The trace lines of one operation; a null entry or after-call line is not written.
struct Lines {
    const char* entry;
    const char* failure;  // "%1" stands for the service name that was passed
    const char* after = " Data Received From App service.\n";
    bool listGetter = false;  // "Receiving data from Drivers...\n" instead of the connected line
};

constexpr char kUnable[] = "Unable to connect with Server\n";
// DeviceHub gives a command it passes to a connector up at the connectors' time-out and then answers
// an error: the wait leaves it the room to, so its error comes in rather than our own time-out.
constexpr auto kDeviceHubTimeout = orvik::ipc::kDefaultTimeout + std::chrono::seconds(5);

void trace(const QString& text, int severity) {
    QXTrace::writeLine(text, kIpcCategory, severity);
}

bool serviceIsRegistered() {
    auto bus = orvik::ipc::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    auto reply = bus.interface()->isServiceRegistered(orvik::ipc::busName(kService));
    return reply.isValid() && reply.value();
}

// One call of the device service, or none when it could not be made or gave no usable answer (each
// such end traced). A nil answer is an answer: the service had nothing to give.
std::optional<QVariant> ask(const char* selector, const QVariantList& arguments, const Lines& lines,
                            const QString* serviceName = nullptr) {
    if (lines.entry)
        trace(QString::fromLatin1(lines.entry), 2);
    const auto fail = [&] {
        trace(QString::fromLatin1(lines.failure).replace(QLatin1String("%1"), serviceName ? *serviceName : kService),
              2);
        return std::nullopt;
    };
    if (serviceName && *serviceName != kService)
        return fail();
    const auto* method = QXServiceProtocols::applicationDelegate().find(QString::fromLatin1(selector));
    const auto conformed = method ? QXServiceProtocols::conformArguments(*method, arguments) : std::nullopt;
    if (!conformed) {
        trace(QStringLiteral("%1: arguments do not fit the protocol\n").arg(QLatin1String(selector)), 2);
        return std::nullopt;
    }
    if (!serviceIsRegistered())
        return fail();
    if (lines.listGetter)
        trace(QStringLiteral("Receiving data from Drivers...\n"), 3);
    else
        trace(QStringLiteral("Successfully connected with Server : %1\n").arg(kService), 6);

    const orvik::ipc::Peer peer(kService, QString::fromLatin1(QXServiceProtocols::kApplicationDelegate));
    QVariant value;
    if (method->oneway) {
        if (!peer.send(method->selector, *conformed)) {
            trace(QStringLiteral("%1: the request could not be sent\n").arg(method->selector), 2);
            return std::nullopt;
        }
    } else {
        const auto reply = peer.call(method->selector, *conformed, kDeviceHubTimeout);
        if (!reply) {
            trace(QStringLiteral("%1: no answer (%2): %3\n")
                      .arg(method->selector, QLatin1String(orvik::ipc::describe(reply.kind)), reply.error),
                  2);
            return std::nullopt;
        }
        const auto typed = QXServiceProtocols::conform(method->result, reply.value);
        if (!typed) {
            trace(QStringLiteral("%1: the answer is not of the protocol's type\n").arg(method->selector), 2);
            return std::nullopt;
        }
        value = *typed;
    }
    if (lines.after)
        trace(QString::fromLatin1(lines.after), 3);
    return value;
}

template <class T>
std::optional<T> answer(const std::optional<QVariant>& value) {
    if (!value || !value->isValid())
        return std::nullopt;
    return value->value<T>();
}

QVariantList device(const QString& productId, std::int64_t locationId) {
    return {productId, QVariant::fromValue<qlonglong>(locationId)};
}

Lines named(const char* entry, const char* failure, const char* after = " Data Received From App service.\n") {
    return {entry, failure, after};
}

}  // namespace

std::optional<QVariantList> QXDisObj::getDeviceInfoFromApplicationService(const QString& serviceName) const {
    const Lines lines{nullptr, "getDeviceInfoFromApplicationService : No one is listening there.\n",
                      " Data Received From Driver.\n", true};
    return answer<QVariantList>(ask("getDeviceInfoFromAppService", {}, lines, &serviceName));
}

std::optional<QVariantList> QXDisObj::getSoftphoneInfoFromApplicationService(const QString& serviceName) const {
    const Lines lines{nullptr, "getSoftphoneInfoFromApplicationService : No one is listening there.\n",
                      " Data Received From Driver.\n", true};
    return answer<QVariantList>(ask("getSoftphoneInfoFromAppService", {}, lines, &serviceName));
}

bool QXDisObj::manualCheckForUpdateFromApplicationService(const QString& serviceName) const {
    return ask("requestForManualCheckForUpdate", {},
               named("manualCheckForUpdateFromApplicationService : ", "Unable to connect with Server : %1\n",
                     "Data Received From  From App service.\n"),
               &serviceName)
        .has_value();
}

void QXDisObj::AutoCheckForUpdateFromApplicationService(const QString& serviceName) const {
    ask("requestForAutoCheckForUpdate", {},
        named("AutoCheckForUpdateFromApplicationService : ", "Unable to connect with Server : %1\n",
              "Data Received From  From App service.\n"),
        &serviceName);
}

void QXDisObj::saveLastCheckPackageVersion() const {
    ask("saveLastCheckedPkgVersion", {}, named("saveLastCheckPackageVersion : ", kUnable));
}

std::optional<QString> QXDisObj::getUpdateAvailableInfoFromAppService() const {
    return answer<QString>(
        ask("getFwUpdateAvailableInfo", {}, named("getUpdateAvailableInfoFromAppService : ", kUnable)));
}

std::optional<QVariantList> QXDisObj::getUpdateURLInfoFromAppService() const {
    return answer<QVariantList>(
        ask("getFwUpdateComponentList", {}, named("getUpdateURLInfoFromAppService : ", kUnable)));
}

std::optional<QVariantMap> QXDisObj::getPanicTraceInfoFromAppService(const QString& productId,
                                                                     std::int64_t locationId) const {
    return answer<QVariantMap>(ask("getPanicTraceInfo:locationId:", device(productId, locationId),
                                   named("getPanicTraceInfoFromAppService : ", kUnable)));
}

void QXDisObj::resetPanicTraceFromAppService(const QString& productId, std::int64_t locationId) const {
    ask("resetDevFromPanicTrace:locId:", device(productId, locationId),
        named("resetPanicTraceFromAppService : ", kUnable));
}

void QXDisObj::setQXHIDForConnectedDevices(std::int32_t value) const {
    ask("setQXHIDForConnectedDevices:", {QVariant::fromValue<int>(value)},
        named("setQXHIDForConnectedDevices : ", kUnable));
}

void QXDisObj::logZQSSettingsToServer() const {
    ask("logZQSSettingsToServer", {}, named("logZQSSettingsToServer : ", "logZQSSettingsToServer proxy is nil\n"));
}

void QXDisObj::bluetoothConnect(const QString& productId, std::int64_t locationId) const {
    ask("bluetoothConnect:locationId:", device(productId, locationId),
        named("bluetoothConnect : ", "bluetoothConnect proxy is nil\n"));
}

void QXDisObj::bluetoothConnectAddr(const QString& productId, std::int64_t locationId, const QByteArray& address,
                                    bool connectMode) const {
    ask("bluetoothConnectAddr:locationId:btAddr:connectMode:",
        device(productId, locationId) + QVariantList{address, connectMode},
        named("bluetoothConnectAddr : ", "bluetoothConnectAddr proxy is nil\n"));
}

void QXDisObj::bluetoothDisconnect(const QString& productId, std::int64_t locationId) const {
    ask("bluetoothDisconnect:locationId:", device(productId, locationId),
        named("bluetoothDisconnect : ", "bluetoothDisconnect proxy is nil\n"));
}

void QXDisObj::bluetoothDisconnectAddr(const QString& productId, std::int64_t locationId,
                                       const QByteArray& address) const {
    ask("bluetoothDisconnectAddr:locationId:btAddr:", device(productId, locationId) + QVariantList{address},
        named("bluetoothDisconnectAddr : ", "bluetoothDisconnectAddr proxy is nil\n"));
}

void QXDisObj::enableAutoPairing(const QString& productId, std::int64_t locationId, std::uint8_t value) const {
    ask("enableAutoPairing:locationId:withValue:",
        device(productId, locationId) + QVariantList{QVariant::fromValue<uchar>(value)},
        named("enableAutoPairing : ", "enableAutoPairing proxy is nil\n"));
}

std::uint8_t QXDisObj::getAutoPairingValue(const QString& productId, std::int64_t locationId) const {
    return readAutoPairingValue(productId, locationId).value_or(0);
}

std::optional<std::uint8_t> QXDisObj::readAutoPairingValue(const QString& productId, std::int64_t locationId) const {
    auto value = ask("getAutoPairingValue:locationId:", device(productId, locationId),
                     named("getAutoPairingValue : ", "getAutoPairingValue proxy is nil\n", nullptr));
    if (!value || !value->isValid())
        return std::nullopt;
    return value->value<uchar>();
}

void QXDisObj::clearPairingList(const QString& productId, std::int64_t locationId) const {
    ask("clearPairingList:locationId:", device(productId, locationId),
        named("clearPairingList : ", "clearPairingList proxy is nil\n"));
}

void QXDisObj::setInPairingMode(const QString& productId, std::int64_t locationId) const {
    ask("setInPairingMode:locationId:", device(productId, locationId),
        named("setInPairingMode : ", "setInPairingMode proxy is nil\n"));
}

std::optional<QVariantList> QXDisObj::getDBrecord(const QString& productId, std::int64_t locationId) const {
    return answer<QVariantList>(ask("getDBrecord:locationId:", device(productId, locationId),
                                    named("getDBrecord : ", "getDBrecord proxy is nil\n", nullptr)));
}

std::optional<QVariantList> QXDisObj::getSearchList(const QString& productId, std::int64_t locationId) const {
    return answer<QVariantList>(ask("getSearchList:locationId:", device(productId, locationId),
                                    named("getSearchList : ", "getSearchList proxy is nil\n", nullptr)));
}

std::optional<QVariantList> QXDisObj::getPairingList(const QString& productId, std::int64_t locationId) const {
    return answer<QVariantList>(ask("getPairingList:locationId:", device(productId, locationId),
                                    named("getPairingList : ", "getPairingList proxy is nil\n", nullptr)));
}
