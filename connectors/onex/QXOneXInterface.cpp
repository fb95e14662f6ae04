// The one-X link: registration with the softphone's headset interface, its notifications, the status
// tick, the audio check and the requests.

#include "QXOneXInterface.h"

#include "QXAvayaCallManager.h"
#include "QXCallManagerTrace.h"
#include "QXTrace.h"
#include "QXUtilities.h"
#include "onex_payloads.h"

namespace onex {

namespace {

constexpr int kCategory = 9;
const QString kName = QStringLiteral("Avaya one-X\u00ae Communicator");

void trace(const QString& text, int severity = 6) {
    QXTrace::writeLine(text, kCategory, severity);
}

QXAvayaCallManager* manager() {
    // Null when the shared call manager is missing or of another type, since the cast then fails;
    // each caller tests the result before using it.
    return dynamic_cast<QXAvayaCallManager*>(QXSoftPhoneCallManager::getSharedInstance());
}

QString busName() {
    return orvik::ipc::ownerOf(QString::fromLatin1(kServiceName)).value_or(QString());
}

// Each name here has a branch of its own in handleNotification, and the two must be changed
// together: a name added only here is observed but ends in the unknown branch, and a branch
// without its name here is never reached. The order has no effect.
const char* const kNotifications[] = {
    "kASCDidRegister",         "kASCDidUnRegister",          "kASCIncomingCallSession",
    "kASCOutgoingCallSession", "kASCEstablishedCallSession", "kASCCallEnded",
    "kASCCallUpdated",         "kASCCallHeldEvent",          "kASCCallUnheldEvent",
    "kASCPhoneMutedEvent",     "kASCPhoneUnmutedEvent",      "kASCSelectedAudioDevice",
};

}  // namespace

QXAvayaInterface::QXAvayaInterface()
    : QXAvayaSoftphoneStatus(kName, [] {
          return QXUtilities::getUtilitySoftphoneStatusBundleId(QStringLiteral("com.avaya.Spark"), kName,
                                                                QStringLiteral("2.0"));
      }) {
    trace(QStringLiteral("init called "));
}

QXAvayaInterface::~QXAvayaInterface() {
    // The tick captures this and the timer is held through a shared pointer, so it is stopped
    // explicitly rather than left to the release of our own reference. It is null if
    // initializeAvaya never ran.
    if (statusTimer)
        statusTimer->invalidate();
}

// ---- start-up, registration and status ----

void QXAvayaInterface::initializeAvaya() {
    // Runs once per link: a second run would add a second set of observers, and a notification
    // would then be handled twice. The status starts as not known; the registration, the audio
    // check and the first tick below fill it in.
    softphoneStatus = QXSoftphoneNotKnownYet;
    trace(QStringLiteral("Avaya Softphone init Called"));
    // Observing comes before registering, so that a kASCDidRegister posted while the registration
    // is still asking the softphone is deferred and not missed.
    for (const char* name : kNotifications) {
        observers.push_back(orvik::ipc::observe(
            QString::fromLatin1(name), [this](const orvik::ipc::Notification& n) { remoteASCNotificationHandler(n); }));
    }
    trace(QStringLiteral("registerForDistributedNotifications Notifications are registered successfully \n "));
    trace(QStringLiteral("Start creating connection with Avaya Server for communication "));
    registerWithAvayaProxy();
    trace(QStringLiteral("set softphone interface with Call Manager "));
    if (QXAvayaCallManager* m = manager())
        m->setSoftphoneInterface(this);
    trace(QStringLiteral("Update App Service about the softphone status "));
    tellStartUpStatus();
    statusTimer =
        orvik::time::MainLoopTimer::start(std::chrono::seconds(10), true, [this] { updateSoftphoneStatus(); });
    statusTimer->fire();
    trace(QStringLiteral("Avaya Softphone Init Successs "));
}

// Builds the link from nothing each time: the old proxy and watch go first, and a new proxy is
// kept only if the softphone answers yes to isAvayaOneXRegistered. It runs at start-up and again
// on kASCDidRegister, so an attempt made before the softphone is ready is repeated when it
// announces itself. After a failure headSetProxy stays empty and requests only trace.
void QXAvayaInterface::registerWithAvayaProxy() {
    trace(QStringLiteral("createAvayaHeadSetProxy called "));
    dropProxy();
    auto proxy = orvik::ipc::Peer::boundToOwner(QString::fromLatin1(kServiceName), QString::fromLatin1(kProtocol));
    if (!proxy) {
        trace(QStringLiteral("Proxy is NULL"));
        trace(QStringLiteral("Avaya is not resitered "));
    } else if (const auto answer = callSoftphone(*proxy, QStringLiteral("isAvayaOneXRegistered"));
               answer && answer.value.toBool()) {
        trace(QStringLiteral("Avaya is already resitered "));
        headSetProxy = std::move(proxy);
    } else {
        trace(QStringLiteral("Avaya is not resitered "));
    }
    trace(QStringLiteral("registerWithAvayaProxy proxy is :- %1").arg(headSetProxy ? headSetProxy->owner() : "0x0"));
    if (!headSetProxy) {
        trace(QStringLiteral("Could not establish connection with Avaya communicator \n "));
        if (utilityStatus() == QXSoftphoneRunning)
            updateAvayaStatus(QXSoftphoneNotLoggedIn);
        return;
    }
    callSoftphone(*headSetProxy, QStringLiteral("registerConnection"));
    proxyWatch = orvik::ipc::watchOwner(*headSetProxy, [this] { connectionDidDie(); });
    trace(QStringLiteral("Connection Registered With Name:- %1").arg(QLatin1String(kServiceName)));
    updateAudioStatus(getCurrentAudioSelected());
}

void QXAvayaInterface::dropProxy() {
    proxyWatch.reset();
    headSetProxy.reset();
}

// The softphone's program left the name: the same as its unregistering, so that no call stays with the
// headset ringing or off hook for a softphone that is gone.
void QXAvayaInterface::connectionDidDie() {
    trace(QStringLiteral("connectionDidDie - Connection Lost, %1").arg(QLatin1String(kServiceName)));
    trace(QStringLiteral("connection is not valid anymore"));
    // Dropped before the manager hears of the log-off: a command it sends in response then finds
    // isRegistered false and only traces, rather than calling a program that has left.
    dropProxy();
    if (QXAvayaCallManager* m = manager())
        m->fromSoftphoneLoggedOff();
    if (utilityStatus() == QXSoftphoneRunning)
        updateAvayaStatus(QXSoftphoneNotLoggedIn);
}

// Unlike the other two log-off paths, this one reports not logged in without asking whether the
// softphone runs. Once the proxy is dropped, notifications other than kASCDidRegister are ignored,
// so a new registration is what brings the link back.
void QXAvayaInterface::receiveSleepNotification() {
    if (QXAvayaCallManager* m = manager())
        m->fromSoftphoneLoggedOff();
    updateAvayaStatus(QXSoftphoneNotLoggedIn);
    dropProxy();
    QXTrace::writeLine(QStringLiteral("Sleep notification have called"), kCallManagerCategory, 6);
}

void QXAvayaInterface::updateSoftphoneStatus() {
    followUtilityStatus();
    if (const auto line = statusLineOnChange())
        trace(*line, 3);
}

// ---- notifications ----

void QXAvayaInterface::remoteASCNotificationHandler(const orvik::ipc::Notification& notification) {
    const QString& name = notification.name;
    // Only the program that owns the softphone's name speaks for it.
    const auto owner = orvik::ipc::processOf(busName());
    // Processes are compared instead of bus names, so a notification posted from another
    // connection of the owning program is still accepted. With no owner found, nothing is
    // accepted.
    if (!owner || orvik::ipc::processOf(notification.sender) != owner) {
        trace(QStringLiteral("Ignored %1 from %2: not the owner of %3")
                  .arg(name, notification.sender, QLatin1String(kServiceName)));
        return;
    }
    // The call manager changes a call's record after it sends a command: a notification acted on inside the
    // command could end the call and free the record under it, or be overwritten by it.
    if (callsInFlight > 0) {
        // The sender has been checked by now and is not checked again later. Whether the link is
        // registered is judged only on handling, since the proxy may be gone by then.
        deferred.push_back(notification);
        return;
    }
    handleNotification(notification);
}

// Stops as soon as a call is on: if the main loop runs this inside a newer call, nothing is
// handled and the release of that call queues another run. A surplus run finds the deque empty and
// does nothing.
void QXAvayaInterface::handleDeferredNotifications() {
    while (callsInFlight == 0 && !deferred.empty()) {
        // Taken out of the deque before it is handled, since handling can call the softphone, and
        // a nested run must not meet the same notification again.
        const orvik::ipc::Notification notification = std::move(deferred.front());
        deferred.pop_front();
        handleNotification(notification);
    }
}

void QXAvayaInterface::handleNotification(const orvik::ipc::Notification& notification) {
    const QString& name = notification.name;
    // kASCDidRegister is the one notification acted on without a link, because it is what makes
    // one. For the others the proxy must be valid at this moment, so deferred call events are
    // dropped if the link was lost in between.
    if (name != QLatin1String("kASCDidRegister") && !isRegistered()) {
        trace(QStringLiteral("Avaya is not registered"));
        return;
    }
    trace(QStringLiteral("Remote notification:-%1").arg(name));
    const QVariantMap& info = notification.userInfo;
    const std::int32_t callId = callIdOf(info);
    const std::optional<QString> callerId = callerIdOf(info);
    if (name != QLatin1String("kASCPhoneMutedEvent") && name != QLatin1String("kASCPhoneUnmutedEvent") &&
        name != QLatin1String("kASCSelectedAudioDevice")) {
        trace(QStringLiteral("\nAvaya Notification remoteCallID: %1\n").arg(callId));
        trace(QStringLiteral("\nAvaya Notification CallerId: %1\n").arg(callerId.value_or(QString())));
    }
    trace(QStringLiteral("\nAvaya Notification : %1\n").arg(name));
    QXAvayaCallManager* m = manager();
    if (!m)
        return;
    const auto callEvent = [&](const char* event) {
        trace(QStringLiteral("\nAvaya Notification %1 Call id: %2\n").arg(QLatin1String(event)).arg(callId));
    };
    if (name == QLatin1String("kASCDidRegister")) {
        trace(QStringLiteral("\nAvaya Notification kASCDidRegister \n"));
        registerWithAvayaProxy();
        m->setSoftphoneInterface(this);
    } else if (name == QLatin1String("kASCDidUnRegister")) {
        trace(QStringLiteral("\nAvaya Notification kASCDidUnRegister \n"));
        m->fromSoftphoneLoggedOff();
        if (utilityStatus() == QXSoftphoneRunning)
            updateAvayaStatus(QXSoftphoneNotLoggedIn);
        dropProxy();
    } else if (name == QLatin1String("kASCIncomingCallSession")) {
        if (!info.isEmpty())
            trace(QStringLiteral("Set Partner Display Name \n"));
        m->fromSoftphoneIncomingCall(callerId.value_or(QString()), callId);
    } else if (name == QLatin1String("kASCOutgoingCallSession")) {
        m->fromSoftphoneOutgoingCall(callId);
        if (!info.isEmpty()) {
            trace(QStringLiteral("Set Partner Display Name \n"));
            m->fromSoftphonePartnerHandle(callerId.value_or(QString()), callId);
        }
    } else if (name == QLatin1String("kASCEstablishedCallSession")) {
        callEvent("kASCEstablishedCallSession");
        m->fromSoftphoneCallInProgress(callId);
    } else if (name == QLatin1String("kASCCallEnded")) {
        callEvent("kASCCallEnded");
        m->fromSoftphoneCallEnded(callId);
    } else if (name == QLatin1String("kASCCallUpdated")) {
        callEvent("kASCCallUpdated");
    } else if (name == QLatin1String("kASCCallHeldEvent")) {
        callEvent("kASCCallHeldEvent");
        m->fromSoftphoneCallOnHold(callId);
    } else if (name == QLatin1String("kASCCallUnheldEvent")) {
        callEvent("kASCCallUnheldEvent");
        m->fromSoftphoneCallOnHold(callId);
    } else if (name == QLatin1String("kASCPhoneMutedEvent")) {
        trace(QStringLiteral("\nAvaya Notification kASCPhoneMutedEvent \n"));
        m->fromSoftphoneMicrophoneMute(true);
    } else if (name == QLatin1String("kASCPhoneUnmutedEvent")) {
        trace(QStringLiteral("\nAvaya Notification kASCPhoneUnmutedEvent \n"));
        m->fromSoftphoneMicrophoneMute(false);
    } else if (name == QLatin1String("kASCSelectedAudioDevice")) {
        // Its userInfo is never the device list the check reads: ask for the list afresh.
        updateAudioStatus(getCurrentAudioSelected());
    } else {
        trace(QStringLiteral("\nAvaya Notification unknown \n"));
    }
}

// The proxy is taken by value: the softphone leaving during the call drops the link's own proxy.
orvik::ipc::Reply QXAvayaInterface::callSoftphone(orvik::ipc::Peer proxy, const QString& selector,
                                                  const QVariantList& arguments) {
    return holdingNotifications([&] { return proxy.call(selector, arguments, callTimeout); });
}

// What arrived during the call follows from the main loop, in order, once the caller is done.
void QXAvayaInterface::notificationsReleased() {
    // Runs from a destructor in holdingNotifications, so the count is restored on each way out.
    // Calls can nest: if the audio report holds notifications (count 1) and a request is sent
    // within it (2), the end of the request gives 1 and releases nothing; the end of the report
    // gives 0 and queues the run. The run is tied to context, which is destroyed with the link, so
    // Qt discards a run still queued then.
    --callsInFlight;
    if (callsInFlight == 0 && !deferred.empty())
        QMetaObject::invokeMethod(
            context.get(), [this] { handleDeferredNotifications(); }, Qt::QueuedConnection);
}

// ---- the audio-device check ----

void QXAvayaInterface::updateAudioStatus(const std::optional<QVariantList>& devices) {
    // No list and a value that is not a list both end here, with the status unchanged and the
    // delegate not told. A list with missing entries goes on, with those names absent.
    const auto names = devices ? audioDeviceNames(QVariant(*devices)) : std::nullopt;
    if (!names) {
        trace(QStringLiteral("\nupdateAudioStatus:  deviceInfo is nil \n"));
        return;
    }
    // The link counts as up only if the softphone's program runs and a proxy is held. Without a
    // driver delegate the question whether a device is known is answered false.
    const std::int32_t result = audioVerdict(
        names->output, names->input, utilityStatus() == QXSoftphoneRunning && headSetProxy,
        {QStringLiteral("AppleHDAEngineOutput"), QStringLiteral("AppleHDAEngineInput")},
        [this](const QString& name) { return driverDelegate && driverDelegate->onSelectedDeviceFound(name); },
        [](const QString& line) { trace(line); });
    // The report waits for DeviceHub's answer: a call the softphone announces meanwhile must find the
    // headset chosen, not the state before it, where the call reads as gone.
    holdingNotifications([&] {
        updateAvayaStatus(result);
        if (driverDelegate)
            driverDelegate->onSelectedDevice(names->input.value_or(QString()));
    });
}

// ---- requests ----

std::optional<QVariant> QXAvayaInterface::request(const QString& selector, const QVariantList& arguments,
                                                  const char* failure) {
    // Checked here once for all commands, so that each may be sent at any time; without a link it
    // is traced and not queued for later. None stands both for that case and for a call that
    // brought no answer.
    if (!isRegistered()) {
        trace(QString::fromLatin1(failure));
        return std::nullopt;
    }
    const orvik::ipc::Reply reply = callSoftphone(*headSetProxy, selector, arguments);
    if (!reply)
        return std::nullopt;
    return reply.value;
}

void QXAvayaInterface::acceptIncomingCall(std::int32_t callId) {
    trace(QStringLiteral("acceptCall %1\n").arg(callId));
    request(QStringLiteral("answerCallWithAudio:"), {callId}, "acceptIncomingCall : headSetProxy is nil \n ");
}

void QXAvayaInterface::rejectIncomingCall(std::int32_t callId) {
    trace(QStringLiteral("rejectCall %1\n").arg(callId));
    request(QStringLiteral("endCallWithId:"), {callId}, "rejectIncomingCall : headSetProxy is nil \n ");
}

void QXAvayaInterface::endActiveCall(std::int32_t callId) {
    trace(QStringLiteral("endCall %1\n").arg(callId));
    request(QStringLiteral("endCallWithId:"), {callId}, "endActiveCall : headSetProxy is nil \n ");
}

void QXAvayaInterface::setMicrophoneMute(std::int32_t callId, bool muted) {
    trace(QStringLiteral("setMicrophoneMute \n"));
    trace(QStringLiteral("setMicrophoneMute %1\n").arg(muted));
    request(muted ? QStringLiteral("muteCallWithId:") : QStringLiteral("unMuteCallWithId:"), {callId},
            "setMicrophoneMute : headSetProxy is nil \n ");
}

void QXAvayaInterface::setActiveCallOnHold(std::int32_t callId) {
    trace(QStringLiteral("setCallOnHold %1\n").arg(callId));
    request(QStringLiteral("holdCallWithId:"), {callId}, "setActiveCallOnHold : headSetProxy is nil \n ");
}

void QXAvayaInterface::resumeHeldCall(std::int32_t callId) {
    trace(QStringLiteral("resumeHeldCall %1\n").arg(callId));
    request(QStringLiteral("resumeCallWithId:"), {callId}, "resumeHeldCall : headSetProxy is nil \n ");
}

// redial, dial and call send the same selector with the number and differ only in their traces, so
// redial too needs the number from its caller.
void QXAvayaInterface::redial(const QString& number) {
    trace(QStringLiteral("redial %1\n").arg(number));
    request(QStringLiteral("makeAudioCall:"), {number}, "redial : headSetProxy is nil \n ");
}

void QXAvayaInterface::dial(const QString& number) {
    trace(QStringLiteral("dial %1\n").arg(number));
    request(QStringLiteral("makeAudioCall:"), {number}, "dial : headSetProxy is nil \n ");
}

void QXAvayaInterface::call(const QString& number) {
    trace(QStringLiteral("call %1\n").arg(number));
    request(QStringLiteral("makeAudioCall:"), {number}, "call : headSetProxy is nil \n ");
}

std::optional<QVariantList> QXAvayaInterface::getCurrentAudioSelected() {
    trace(QStringLiteral("getCurrentAudioSelected : Entering \n"));
    const auto answer =
        request(QStringLiteral("selectedAudioDevices"), {}, "getCurrentAudioSelected : headSetProxy is nil \n ");
    // An answer of another type counts as no answer, so updateAudioStatus keeps the old status
    // instead of judging a malformed list.
    if (!answer || answer->typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return answer->toList();
}

std::optional<QVariantList> QXAvayaInterface::getCurrentStateFromSP() {
    trace(QStringLiteral("getCurrentStateFromSP : Entering \n"));
    const auto answer =
        request(QStringLiteral("findActiveCallIds"), {}, "getCurrentStateFromSP : headSetProxy is nil \n ");
    // An empty list means that the softphone named no active call; none means that it was not
    // asked, did not answer or answered with something else. A caller has to keep the two apart.
    return answer ? callList(*answer) : std::nullopt;
}

}  // namespace onex
