/*
 * Turns each report to the device service into one selector call over the session bus and sorts
 * the result into sent, absent or failed. The public operations pack their arguments and hand them
 * to send(), which checks them against the protocol table, makes the call and traces what went
 * wrong. Each operation then adds its own line for Sent or Absent; for Failed it adds none, as
 * send() has already written the reason. getPrefSoftphone() is the one operation that needs the
 * reply, so its call waits even inside another call's wait.
 */
#include "QXStatusAppDO.h"

#include "QXServiceProtocols.h"
#include "QXTrace.h"

#include "platform/ipc/names.h"
#include "platform/ipc/session_bus.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>

namespace {

constexpr int kCategory = 8;
constexpr int kSuccess = 6;
constexpr int kFailure = 2;

void trace(const QString& text, int severity) {
    QXTrace::writeLine(text, kCategory, severity);
}

// Made without asking the bus daemon, unlike getProxy(): a missing service shows up only in the
// kind of the call's reply.
orvik::ipc::Peer deviceService() {
    return orvik::ipc::Peer(QString::fromLatin1(QXServiceProtocols::kDeviceServiceName),
                            QString::fromLatin1(QXServiceProtocols::kApplicationServiceDelegate));
}

// Nobody to hear it: no bus, or nobody owns the name.
bool isAbsence(const orvik::ipc::Reply& reply) {
    return reply.kind == orvik::ipc::ReplyKind::noSuchService || reply.kind == orvik::ipc::ReplyKind::noBus;
}

}  // namespace

std::optional<orvik::ipc::Peer> QXStatusAppDO::getProxy(const QString& name) {
    auto bus = orvik::ipc::sessionBus();
    QDBusConnectionInterface* daemon = bus.isConnected() ? bus.interface() : nullptr;
    // Without a daemon the reply is made up as an error, so this one value carries three cases:
    // the daemon's query failed, there is no bus, or the daemon answered yes or no. The first is
    // traced with the daemon's own message; no bus and an unregistered name share the absence
    // line.
    const auto registered =
        daemon ? daemon->isServiceRegistered(orvik::ipc::busName(name))
               : QDBusReply<bool>(QDBusError(QDBusError::Disconnected, QStringLiteral("no session bus")));
    if (!registered.isValid() && daemon) {
        trace(QStringLiteral("getProxy: %1\n").arg(registered.error().message()), kFailure);
        return std::nullopt;
    }
    if (!registered.isValid() || !registered.value()) {
        trace(QStringLiteral("getProxy: Nobody out there to hear it.\n"), kFailure);
        return std::nullopt;
    }
    return orvik::ipc::Peer(name, QString::fromLatin1(QXServiceProtocols::kApplicationServiceDelegate));
}

QXStatusAppDO::Outcome QXStatusAppDO::send(const char* operation, const QString& selector,
                                           const QVariantList& arguments, orvik::ipc::Reply* reply) {
    // An unknown selector and arguments that do not fit both leave conformed empty, so either ends
    // as Failed before anything reaches the bus. From here on the conformed list is sent, not the
    // caller's.
    const auto* method = QXServiceProtocols::applicationServiceDelegate().find(selector);
    const auto conformed = method ? QXServiceProtocols::conformArguments(*method, arguments) : std::nullopt;
    if (!conformed) {
        trace(QStringLiteral("%1: Exception : arguments do not fit %2\n").arg(QLatin1String(operation), selector),
              kFailure);
        return Outcome::Failed;
    }
    // A push made while another call of this thread waits (a device callback served inside that wait) is
    // sent without waiting: a second wait could not serve the device service's call back into us, and
    // the two programs would wait for each other. Its outcome is traced when it comes.
    if (!reply && orvik::ipc::callWaiting()) {
        // The operation's name is copied into the callback, which runs after this function has
        // returned.
        deviceService().ask(
            selector, *conformed, orvik::ipc::kDefaultTimeout, nullptr,
            [operation = QString::fromLatin1(operation)](const orvik::ipc::Reply& answer) {
                if (isAbsence(answer))
                    trace(QStringLiteral("getProxy: Nobody out there to hear it.\n"), kFailure);
                else if (!answer)
                    trace(QStringLiteral("%1: Exception : %2 (%3)\n")
                              .arg(operation, QLatin1String(orvik::ipc::describe(answer.kind)), answer.error),
                          kFailure);
            });
        // Sent means handed over here, not answered. The caller writes its success line now, and a
        // failure that comes later adds its own line after it. A late absence gets the getProxy
        // line alone, since the operation has already finished.
        return Outcome::Sent;
    }
    // The call is the look-up: a name nobody owns is told apart from a call that failed once sent.
    auto answer = deviceService().call(selector, *conformed);
    if (isAbsence(answer)) {
        trace(QStringLiteral("getProxy: Nobody out there to hear it.\n"), kFailure);
        return Outcome::Absent;
    }
    if (!answer) {
        trace(QStringLiteral("%1: Exception : %2 (%3)\n")
                  .arg(QLatin1String(operation), QLatin1String(orvik::ipc::describe(answer.kind)), answer.error),
              kFailure);
        return Outcome::Failed;
    }
    // The caller's reply is written on success alone; after Absent or Failed it is still as the
    // caller made it. The answer is moved out, so nothing may read it after this.
    if (reply)
        *reply = std::move(answer);
    return Outcome::Sent;
}

void QXStatusAppDO::sendResetDeviceSoftphoneInfo() {
    const auto outcome = send("sendResetDeviceSoftphoneInfo", QStringLiteral("resetDeviceSoftphoneInfo"), {});
    if (outcome == Outcome::Sent)
        trace(QStringLiteral("Reset Sent.....\n"), kSuccess);
    else if (outcome == Outcome::Absent)
        trace(QStringLiteral("sendResetDeviceSoftphoneInfo: Nobody out there to hear it.\n"), kFailure);
}

void QXStatusAppDO::sendDeviceInfo(const QString& name, const QString& productID, std::uint64_t locationID,
                                   const QString& serialNumber, std::int32_t deviceState, std::int32_t headsetType) {
    // The selector is the key into the protocol table, so its spelling, locatonID included, has to
    // match the entry there: changed on one side only, the push ends as Failed. The location is
    // put in as qulonglong because std::uint64_t is unsigned long on some platforms, which Qt
    // treats as a different type.
    const auto outcome = send(
        "sendDeviceInfo", QStringLiteral("updateDeviceInfo:productID:locatonID:serialNumber:deviceState:headSetType:"),
        {name, productID, QVariant::fromValue<qulonglong>(locationID), serialNumber, deviceState, headsetType});
    if (outcome == Outcome::Sent)
        trace(QStringLiteral("Device Information Sent.....\n"), kSuccess);
    else if (outcome == Outcome::Absent)
        trace(QStringLiteral("sendDeviceInfo: Nobody out there to hear it.\n"), kFailure);
}

void QXStatusAppDO::sendHsBatteryInfo(const QVariantMap& battery) {
    // One value of the wrong kind drops the whole report, not just that entry. What goes out is
    // the typed copy, passed as a single dictionary argument.
    const auto typed = QXServiceProtocols::conformBatteryDictionary(battery);
    if (!typed) {
        trace(QStringLiteral("sendHeadsetBatteryStatus: Exception : the battery dictionary has a value of the wrong "
                             "kind\n"),
              kFailure);
        return;
    }
    const auto outcome = send("sendHeadsetBatteryStatus", QStringLiteral("updateHeadsetBatteryInfo:"), {*typed});
    if (outcome == Outcome::Sent)
        trace(QStringLiteral("sendHeadsetBatteryStatus : Device Information Sent.....\n"), kSuccess);
    else if (outcome == Outcome::Absent)
        trace(QStringLiteral("sendHeadsetBatteryStatus : Nobody out there to hear it.\n"), kFailure);
}

void QXStatusAppDO::sendSoftphoneInfo(const QString& softphoneName, std::int32_t softphoneStatus) {
    const auto outcome = send("sendSoftphoneInfo", QStringLiteral("updateSoftphoneInfo:softphoneStatus:"),
                              {softphoneName, softphoneStatus});
    if (outcome == Outcome::Sent)
        trace(QStringLiteral("Softphone info Sent.....\n"), kSuccess);
    else if (outcome == Outcome::Absent)
        trace(QStringLiteral("sendSoftphoneInfo: Nobody out there to hear it.\n"), kFailure);
}

bool QXStatusAppDO::getPrefSoftphone(const QString& softphoneName) {
    orvik::ipc::Reply reply;
    // Passing a reply also turns off the send-without-waiting path, which would return before
    // there was an answer to compare.
    const auto outcome = send("getPrefSoftphone", QStringLiteral("getPreferredSoftphone"), {}, &reply);
    // Failed stops here, while Absent goes on with the untouched reply, which holds no string, and
    // so ends as not preferred. Callers get false in both cases and cannot tell them from a
    // service that named another softphone.
    if (outcome == Outcome::Failed)
        return false;
    if (outcome == Outcome::Absent)
        trace(QStringLiteral("getPrefSoftphone: Nobody out there to hear it.\n"), kFailure);
    trace(QStringLiteral("Preffered softphone is %1.\n").arg(softphoneName), kSuccess);
    const QVariant& answer = reply.value;
    // The type is checked first because toString() would also turn a number into text that might
    // match. The comparison is exact and case-sensitive: an answer of "skype" does not match
    // "Skype".
    if (answer.metaType().id() == QMetaType::QString && answer.toString() == softphoneName) {
        trace(QStringLiteral("I am preffered one\n"), kSuccess);
        return true;
    }
    trace(QStringLiteral("I am not preffered one\n"), kSuccess);
    return false;
}
