/*
 * Sends the application's requests to the device service over the session bus and hands back the
 * answers as typed optionals. The public operations choose a selector, arguments and trace lines;
 * ask then waits for the outcome, while askLater returns and calls back from the event loop. Both
 * go through prepare first, which can end a request before anything is sent, and both check a
 * reply in received. Getters finally pass through answer, where a failure and a nil answer become
 * the same none. No operation here touches a member of the object, and whenServiceAppears only
 * sets up a watcher for the service's name.
 */
#include "status_menu/QXDisObj.h"

#include "Common/QXServiceProtocols.h"
#include "Common/QXTrace.h"
#include "platform/ipc/names.h"
#include "platform/ipc/peer.h"
#include "platform/ipc/session_bus.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QTimer>

#include <chrono>

namespace {

constexpr int kIpcCategory = 22;

// prepare accepts only this name from a caller. The registration check and the watcher use its
// busName form instead.
const QString kService = QString::fromLatin1(QXServiceProtocols::kDeviceServiceName);

// The trace lines of one operation; a null entry or after-call line is not written.
struct Lines {
    const char* entry;
    const char* failure;  // "%1" stands for the service name that was passed
    // Written only on success: after a one-way request was sent, or after a reply passed the type
    // check.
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

// Asks the bus anew each time and waits for its reply, so even askLater blocks briefly here. No
// connection, no interface and an invalid reply all count as not registered.
bool serviceIsRegistered() {
    auto bus = orvik::ipc::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    auto reply = bus.interface()->isServiceRegistered(orvik::ipc::busName(kService));
    return reply.isValid() && reply.value();
}

// What one operation sends, once it passed the checks that need no call.
struct Request {
    // Points to the protocol's own description of the method and is not owned. prepare never
    // returns a Request with a null one. askLater keeps a copy of the Request until the reply, so
    // the description has to live that long.
    const QXServiceProtocols::Method* method = nullptr;
    // The list as conformArguments returned it, not the one the caller passed.
    QVariantList arguments;
};

// The checks and traces before a call: none when nothing is to be sent (each such end traced).
std::optional<Request> prepare(const char* selector, const QVariantList& arguments, const Lines& lines,
                               const QString* serviceName) {
    if (lines.entry)
        trace(QString::fromLatin1(lines.entry), 2);
    const auto fail = [&] {
        // replace leaves a text without "%1" as it is, which arg would complain about; several
        // failure lines have no such mark.
        trace(QString::fromLatin1(lines.failure).replace(QLatin1String("%1"), serviceName ? *serviceName : kService),
              2);
        return std::nullopt;
    };
    // A null pointer means the operation takes no service name and skips this test. A wrong name
    // ends with the same trace line as an absent service.
    if (serviceName && *serviceName != kService)
        return fail();
    const auto* method = QXServiceProtocols::applicationDelegate().find(QString::fromLatin1(selector));
    // An unknown selector also leaves this empty, so it shares the trace line for arguments that
    // do not fit.
    const auto conformed = method ? QXServiceProtocols::conformArguments(*method, arguments) : std::nullopt;
    if (!conformed) {
        trace(QStringLiteral("%1: arguments do not fit the protocol\n").arg(QLatin1String(selector)), 2);
        return std::nullopt;
    }
    // Comes last because it is the one check that needs the bus. Its result can be out of date by
    // the time the call is made, so received still has to deal with a failed reply.
    if (!serviceIsRegistered())
        return fail();
    if (lines.listGetter)
        trace(QStringLiteral("Receiving data from Drivers...\n"), 3);
    else
        trace(QStringLiteral("Successfully connected with Server : %1\n").arg(kService), 6);
    return Request{method, *conformed};
}

// Built anew for each request and gone at the end of the statement that uses it, so no caller may
// count on it still being there when a reply arrives.
orvik::ipc::Peer deviceService() {
    return orvik::ipc::Peer(kService, QString::fromLatin1(QXServiceProtocols::kApplicationDelegate));
}

// The value of a reply, or none when it gave no usable answer (traced). A nil answer is an answer.
std::optional<QVariant> received(const Request& request, const orvik::ipc::Reply& reply, const Lines& lines) {
    const QString& selector = request.method->selector;
    if (!reply) {
        trace(QStringLiteral("%1: no answer (%2): %3\n")
                  .arg(selector, QLatin1String(orvik::ipc::describe(reply.kind)), reply.error),
              2);
        return std::nullopt;
    }
    // The conformed value goes on to the caller, not the raw reply, so answer can read it as the
    // type the protocol declares.
    const auto typed = QXServiceProtocols::conform(request.method->result, reply.value);
    if (!typed) {
        trace(QStringLiteral("%1: the answer is not of the protocol's type\n").arg(selector), 2);
        return std::nullopt;
    }
    if (lines.after)
        trace(QString::fromLatin1(lines.after), 3);
    return *typed;
}

// One call of the device service, waited for; none when it could not be made or gave no usable answer.
std::optional<QVariant> ask(const char* selector, const QVariantList& arguments, const Lines& lines,
                            const QString* serviceName = nullptr) {
    const auto request = prepare(selector, arguments, lines, serviceName);
    if (!request)
        return std::nullopt;
    // A one-way method has no reply to check. Success is an optional that holds an invalid
    // QVariant: has_value() then says that the request was sent, not that it was carried out, and
    // answer turns it into none.
    if (request->method->oneway) {
        if (!deviceService().send(request->method->selector, request->arguments)) {
            trace(QStringLiteral("%1: the request could not be sent\n").arg(request->method->selector), 2);
            return std::nullopt;
        }
        if (lines.after)
            trace(QString::fromLatin1(lines.after), 3);
        return QVariant();
    }
    return received(*request, deviceService().call(request->method->selector, request->arguments, kDeviceHubTimeout),
                    lines);
}

// The same call, not waited for: `done` runs later on the loop with what `ask` would have returned, unless
// `context` is gone by then.
void askLater(const char* selector, const QVariantList& arguments, const Lines& lines, const QString* serviceName,
              const QObject* context, std::function<void(std::optional<QVariant>)> done) {
    // Runs before askLater returns, so the entry line and any failure found here are traced at
    // once, in the order of the calls.
    const auto request = prepare(selector, arguments, lines, serviceName);
    if (!request) {
        // Even a failure known at once is reported through the event loop, so `done` does not run
        // inside askLater and the caller can finish its own setup first. Without a context the
        // application object stands in as the receiver.
        QTimer::singleShot(0, context ? context : QCoreApplication::instance(),
                           [done = std::move(done)] { done(std::nullopt); });
        return;
    }
    // The request and the trace lines are copied into the callback because callers such as
    // setQXHIDForConnectedDevices pass a local Lines that is gone when the reply comes. The texts
    // it points to are string literals and stay valid.
    deviceService().ask(request->method->selector, request->arguments, kDeviceHubTimeout, context,
                        [request = *request, lines, done = std::move(done)](const orvik::ipc::Reply& reply) {
                            done(received(request, reply, lines));
                        });
}

// None covers both a request that failed and a nil answer, which arrives as an invalid QVariant.
// An empty list is a valid value and comes through as an empty list, so callers can tell "nothing
// there" from "no answer".
template <class T>
std::optional<T> answer(const std::optional<QVariant>& value) {
    if (!value || !value->isValid())
        return std::nullopt;
    return value->value<T>();
}

// Wraps a typed callback in the untyped form that askLater takes. The callback is moved into the
// closure, so it outlives the operation that passed it, and it is called with none on failure.
template <class T>
std::function<void(std::optional<QVariant>)> answerTo(QXDisObj::Then<T> then) {
    return [then = std::move(then)](const std::optional<QVariant>& value) { then(answer<T>(value)); };
}

// A command nothing waits for: its failure is only traced.
void ignore(const std::optional<QVariant>&) {}

// The leading pair of arguments for every per-device selector, in protocol order. std::int64_t may
// be plain long, which QVariant treats as a different type, so the id is stored explicitly as
// qlonglong.
QVariantList device(const QString& productId, std::int64_t locationId) {
    return {productId, QVariant::fromValue<qlonglong>(locationId)};
}

// Leaves listGetter false, so these operations trace the connected line. Passing a null `after`
// drops the line written on success.
Lines named(const char* entry, const char* failure, const char* after = " Data Received From App service.\n") {
    return {entry, failure, after};
}

// The waiting and the later form of a getter share one Lines, so both leave the same trace. The
// null entry means nothing is written until the checks have failed or passed.
const Lines kDeviceListLines{nullptr, "getDeviceInfoFromApplicationService : No one is listening there.\n",
                             " Data Received From Driver.\n", true};
const Lines kSoftphoneListLines{nullptr, "getSoftphoneInfoFromApplicationService : No one is listening there.\n",
                                " Data Received From Driver.\n", true};
const Lines kUpdateAvailableLines = named("getUpdateAvailableInfoFromAppService : ", kUnable);
const Lines kUpdateListLines = named("getUpdateURLInfoFromAppService : ", kUnable);

}  // namespace

// None for a wrong service name, an absent service, an unusable reply or a nil answer; the trace
// tells these failures apart, the result does not.
std::optional<QVariantList> QXDisObj::getDeviceInfoFromApplicationService(const QString& serviceName) const {
    return answer<QVariantList>(ask("getDeviceInfoFromAppService", {}, kDeviceListLines, &serviceName));
}

// `serviceName` is read only before this returns, so the caller's string may go away afterwards.
// `then` runs later, and not at all if `context` has been destroyed.
void QXDisObj::getDeviceInfoFromApplicationService(const QString& serviceName, const QObject* context,
                                                   Then<QVariantList> then) const {
    askLater("getDeviceInfoFromAppService", {}, kDeviceListLines, &serviceName, context, answerTo(std::move(then)));
}

std::optional<QVariantList> QXDisObj::getSoftphoneInfoFromApplicationService(const QString& serviceName) const {
    return answer<QVariantList>(ask("getSoftphoneInfoFromAppService", {}, kSoftphoneListLines, &serviceName));
}

void QXDisObj::getSoftphoneInfoFromApplicationService(const QString& serviceName, const QObject* context,
                                                      Then<QVariantList> then) const {
    askLater("getSoftphoneInfoFromAppService", {}, kSoftphoneListLines, &serviceName, context,
             answerTo(std::move(then)));
}

// True means that the request got through, even with a nil answer. It says nothing about whether
// an update was found.
bool QXDisObj::manualCheckForUpdateFromApplicationService(const QString& serviceName) const {
    return ask("requestForManualCheckForUpdate", {},
               named("manualCheckForUpdateFromApplicationService : ", "Unable to connect with Server : %1\n",
                     "Data Received From  From App service.\n"),
               &serviceName)
        .has_value();
}

// The outcome is dropped, so a failure shows only in the trace, but the call goes through ask and
// can hold the caller just as the manual check does.
void QXDisObj::AutoCheckForUpdateFromApplicationService(const QString& serviceName) const {
    ask("requestForAutoCheckForUpdate", {},
        named("AutoCheckForUpdateFromApplicationService : ", "Unable to connect with Server : %1\n",
              "Data Received From  From App service.\n"),
        &serviceName);
}

void QXDisObj::saveLastCheckPackageVersion() const {
    ask("saveLastCheckedPkgVersion", {}, named("saveLastCheckPackageVersion : ", kUnable));
}

// A service that answers nil and one that cannot be reached both give none here.
std::optional<QString> QXDisObj::getUpdateAvailableInfoFromAppService() const {
    return answer<QString>(ask("getFwUpdateAvailableInfo", {}, kUpdateAvailableLines));
}

void QXDisObj::getUpdateAvailableInfoFromAppService(const QObject* context, Then<QString> then) const {
    askLater("getFwUpdateAvailableInfo", {}, kUpdateAvailableLines, nullptr, context, answerTo(std::move(then)));
}

std::optional<QVariantList> QXDisObj::getUpdateURLInfoFromAppService() const {
    return answer<QVariantList>(ask("getFwUpdateComponentList", {}, kUpdateListLines));
}

void QXDisObj::getUpdateURLInfoFromAppService(const QObject* context, Then<QVariantList> then) const {
    askLater("getFwUpdateComponentList", {}, kUpdateListLines, nullptr, context, answerTo(std::move(then)));
}

// For product "QX0B20" at location 6 the arguments sent are the list {"QX0B20", 6}, matching the
// two parts of the selector.
std::optional<QVariantMap> QXDisObj::getPanicTraceInfoFromAppService(const QString& productId,
                                                                     std::int64_t locationId) const {
    return answer<QVariantMap>(ask("getPanicTraceInfo:locationId:", device(productId, locationId),
                                   named("getPanicTraceInfoFromAppService : ", kUnable)));
}

void QXDisObj::resetPanicTraceFromAppService(const QString& productId, std::int64_t locationId) const {
    ask("resetDevFromPanicTrace:locId:", device(productId, locationId),
        named("resetPanicTraceFromAppService : ", kUnable));
}

// Returns without waiting for the service. With no context to cancel it and `ignore` as its
// callback, a failure leaves only a trace line.
void QXDisObj::setQXHIDForConnectedDevices(std::int32_t value) const {
    const Lines lines = named("setQXHIDForConnectedDevices : ", kUnable);
    askLater("setQXHIDForConnectedDevices:", {QVariant::fromValue<int>(value)}, lines, nullptr, nullptr, ignore);
}

void QXDisObj::logZQSSettingsToServer() const {
    const Lines lines = named("logZQSSettingsToServer : ", "logZQSSettingsToServer proxy is nil\n");
    askLater("logZQSSettingsToServer", {}, lines, nullptr, nullptr, ignore);
}

// Reports nothing back: a caller that needs to know whether the request got through finds it only
// in the trace.
void QXDisObj::bluetoothConnect(const QString& productId, std::int64_t locationId) const {
    ask("bluetoothConnect:locationId:", device(productId, locationId),
        named("bluetoothConnect : ", "bluetoothConnect proxy is nil\n"));
}

// The added list must keep the selector's order, address before connect mode, because the
// arguments are matched by position and not by name.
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

// Stored explicitly as uchar, since a plain std::uint8_t would be promoted to int on its way into
// a QVariant.
void QXDisObj::enableAutoPairing(const QString& productId, std::int64_t locationId, std::uint8_t value) const {
    ask("enableAutoPairing:locationId:withValue:",
        device(productId, locationId) + QVariantList{QVariant::fromValue<uchar>(value)},
        named("enableAutoPairing : ", "enableAutoPairing proxy is nil\n"));
}

// Zero stands both for a stored value of 0 and for no answer. Use readAutoPairingValue where the
// difference matters.
std::uint8_t QXDisObj::getAutoPairingValue(const QString& productId, std::int64_t locationId) const {
    return readAutoPairingValue(productId, locationId).value_or(0);
}

// The null `after` line keeps a successful read from writing a received line; failures are still
// traced.
std::optional<std::uint8_t> QXDisObj::readAutoPairingValue(const QString& productId, std::int64_t locationId) const {
    auto value = ask("getAutoPairingValue:locationId:", device(productId, locationId),
                     named("getAutoPairingValue : ", "getAutoPairingValue proxy is nil\n", nullptr));
    if (!value || !value->isValid())
        return std::nullopt;
    return value->value<uchar>();
}

// Returns no outcome, so reading the list again with getPairingList is the way to see the effect
// from here.
void QXDisObj::clearPairingList(const QString& productId, std::int64_t locationId) const {
    ask("clearPairingList:locationId:", device(productId, locationId),
        named("clearPairingList : ", "clearPairingList proxy is nil\n"));
}

void QXDisObj::setInPairingMode(const QString& productId, std::int64_t locationId) const {
    ask("setInPairingMode:locationId:", device(productId, locationId),
        named("setInPairingMode : ", "setInPairingMode proxy is nil\n"));
}

// None means no usable answer, while an empty list means the service answered with no records.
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

// Reports only later changes of the name's owner. A service that is already registered when this
// is called does not trigger `appeared`, so a caller has to query it separately.
void QXDisObj::whenServiceAppears(QObject* context, std::function<void()> appeared) {
    // `context` is the watcher's parent and also the receiver of the connection, so destroying it
    // ends both the watch and the callback. It therefore has to live as long as the notice is
    // wanted.
    auto* watcher = new QDBusServiceWatcher(orvik::ipc::busName(kService), orvik::ipc::sessionBus(),
                                            QDBusServiceWatcher::WatchForOwnerChange, context);
    QObject::connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, context,
                     [appeared = std::move(appeared)](const QString&, const QString&, const QString& newOwner) {
                         // The new owner is empty when the service leaves the bus, and that change
                         // is skipped. `appeared` runs on each registration, so again after a
                         // restart, and also when the name passes directly from one owner to
                         // another.
                         if (!newOwner.isEmpty())
                             appeared();
                     });
}
