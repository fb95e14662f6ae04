/*
 * Drives Skype through a command client and turns its texts into calls on the call manager, the
 * driver delegate and the device service. Commands go through SI_responseForSkypeCommand(), which
 * parses the reply into events and queues them to the main loop, while notifications are parsed
 * and applied at once; both end in apply(). Softphone status has its own path: a repeating timer
 * reads it, an audio poll refines it from the chosen devices, and updateSkypeStatus() records a
 * change and pushes it. The audio answers must come input first, then output, because the output
 * answer judges the pair and uses up the stored input name. The state has no lock, so all of this
 * has to stay on the main thread.
 */
#include "QXSkypeInterface.h"

#include "QXSoftPhoneCallManager.h"
#include "QXStatusAppDO.h"
#include "QXTrace.h"
#include "QXUtilities.h"

#include "platform/audio/default_devices.h"
#include "platform/time/clock.h"

#include <QList>
#include <QMetaObject>

#include <utility>

namespace {

constexpr int kSkypeCategory = 7;
constexpr auto kApplicationName = "SkypeBridge";

void trace(const QString& text, int severity = 6) {
    QXTrace::writeLine(text, kSkypeCategory, severity);
}

QXSoftPhoneCallManager* manager() {
    return QXSoftPhoneCallManager::getSharedInstance();
}

}  // namespace

QXSkypeInterface::QXSkypeInterface(std::chrono::milliseconds commandTimeout)
    : skype(std::make_unique<orvik::skype::Client>(*this, commandTimeout)) {
    // 12 stands for a status not read yet: getSoftphoneStatus() replaces it with a fresh query,
    // and updateSoftphoneStatus() lets an 8 take its place.
    softphoneStatus = 12;
    updateSPStatusTimer =
        orvik::time::MainLoopTimer::start(kStatusPollInterval, true, [this] { updateSoftphoneStatus(); });
    // The first poll runs as soon as the main loop does: after the start-up that made the link.
    QMetaObject::invokeMethod(
        context.get(), [this] { updateSPStatusTimer->fire(); }, Qt::QueuedConnection);
}

QXSkypeInterface::~QXSkypeInterface() {
    // Both repeating timers call back through a bare this, so they are stopped before the members
    // they use are gone.
    if (updateSPStatusTimer)
        updateSPStatusTimer->invalidate();
    if (audioDeviceTimer)
        audioDeviceTimer->invalidate();
    // The call manager outlives the link: it must not keep a link that is gone.
    manager()->setSoftphoneInterface(nullptr);
}

int QXSkypeInterface::statusQuery() {
    return QXUtilities::getUtilitySoftphoneStatusBundleId(QStringLiteral("com.skype.skype"), QStringLiteral("Skype"),
                                                          QStringLiteral("5.8.0.945"));
}

// ---- status ----

void QXSkypeInterface::updateSoftphoneStatus() {
    // An 8 is taken only from 7 or 12. The audio poll replaces 8 with a finer result of 0, 1 or 9,
    // and this timer must not undo that: with softphoneStatus at 9, a query of 8 changes nothing,
    // while a query of 6 is passed on.
    const int status = statusQuery();
    if (status == 8) {
        if (softphoneStatus == 7 || softphoneStatus == 12)
            updateSkypeStatus(8);
    } else if (status != softphoneStatus) {
        updateSkypeStatus(status);
    }
}

void QXSkypeInterface::updateSkypeStatus(std::int32_t status) {
    // An unchanged status ends here, so the timers can report as often as they like without a push
    // to the device service each time.
    if (status == softphoneStatus)
        return;
    // The audio poll lives on only through 0, 1 and 9, the results evaluateAudioOut() itself
    // passes in. Any other new status, such as the 5 of a refused attach, stops it; a later
    // ConnectionStatus event can start it again.
    if (status != 0 && status != 1 && status != 9 && audioDeviceTimer) {
        audioDeviceTimer->invalidate();
        audioDeviceTimer.reset();
    }
    trace(QStringLiteral("Skype status is changed : state %1\n").arg(softphoneStatus), 3);
    // Stored before the push, because the push may wait and serve other events meanwhile. One of
    // those reporting the same status then finds it already set and does not push it a second
    // time.
    softphoneStatus = status;
    trace(QStringLiteral("updateSkypeStatus : DO Object is found \n"));
    QXStatusAppDO().sendSoftphoneInfo(QStringLiteral("Skype"), status);
}

QXStatusSoftphone QXSkypeInterface::getSoftphoneStatus() {
    // The first ask fills in the status and hands it to the caller without a push. A poll that
    // later reads the same number sees no change and pushes nothing either.
    if (softphoneStatus == 12)
        softphoneStatus = statusQuery();
    trace(QStringLiteral("getSoftphoneStatus : state %1\n").arg(softphoneStatus));
    return QXStatusSoftphone(QStringLiteral("Skype"), softphoneStatus);
}

// ---- attach and availability ----

void QXSkypeInterface::connectToSkype() {
    trace(QStringLiteral("connectToSkype"));
    skype->connect();
}

void QXSkypeInterface::disconnectFromSkype() {
    trace(QStringLiteral("disconnectFromSkype"));
    skype->disconnect();
}

QString QXSkypeInterface::clientApplicationName() {
    trace(QStringLiteral("Skype Delegate called : %1").arg(QLatin1String(kApplicationName)));
    return QString::fromLatin1(kApplicationName);
}

void QXSkypeInterface::skypeAttachResponse(unsigned code) {
    trace(QStringLiteral("Responce CODE: %1").arg(code));
    if (code == orvik::skype::attachSucceeded) {
        trace(QStringLiteral("Successfully connected to Skype"));
        // The manager gets the link only once Skype has accepted the attach, and before the
        // opening commands whose replies will report to it.
        manager()->setSoftphoneInterface(this);
        // The order counts: the protocol is set before anything is asked, and AUDIO_IN comes
        // before AUDIO_OUT so that the input name is stored when the output answer is judged. The
        // replies' events are queued, so they are applied after this function has returned.
        for (const char* command : {"PROTOCOL 5", "GET AUDIO_IN", "GET AUDIO_OUT", "#INIT_COMPLETE GET SKYPEVERSION"})
            SI_responseForSkypeCommand(QString::fromLatin1(command));
    } else if (code == orvik::skype::attachRefused) {
        // A refusal becomes a status only while Skype is marked as available; otherwise it is just
        // traced.
        if (isSkypeAvailable)
            updateSkypeStatus(5);
        trace(QStringLiteral("Failed to connect"));
    } else {
        trace(QStringLiteral("Unknown response from Skype"));
    }
}

void QXSkypeInterface::skypeBecameAvailable() {
    trace(QStringLiteral("skypeBecameAvailable : Skype"));
    // Cancels a check still pending from skypeBecameUnavailable(). If Skype left and came back
    // half a second later, that check would otherwise run at the full second and mark Skype as
    // unavailable again.
    if (skypeGoneTimer)
        skypeGoneTimer->invalidate();
    connectToSkype();
    isSkypeAvailable = true;
}

void QXSkypeInterface::skypeBecameUnavailable() {
    trace(QStringLiteral("skypeBecameUnavailable : Skype"));
    manager()->fromSoftphoneLoggedOff();
    // Skype's process may still be on its way out: its status is read a second later, from the loop, which
    // meanwhile serves everything else (a quit too).
    skypeGoneTimer = orvik::time::MainLoopTimer::start(std::chrono::seconds(1), false, [this] {
        updateSkypeStatus(statusQuery());
        isSkypeAvailable = false;
    });
}

// ---- commands ----

void QXSkypeInterface::SI_responseForSkypeCommand(const QString& command) {
    trace(QStringLiteral("SI_responseForSkypeCommand : %1\n").arg(command));
    const auto reply = skype->sendCommand(command);
    // No reply, or a reply of fewer than two words, carries nothing to act on. Empty parts are
    // skipped, so extra spaces do not count as words: "MUTE ON" passes, a lone "MUTE" does not.
    if (!reply || reply->split(QLatin1Char(' '), Qt::SkipEmptyParts).size() < 2)
        return;
    trace(QStringLiteral("Response from skype : %1\n").arg(*reply));
    const auto words = reply->split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // The command is traced for replies of three words or more, except duration reports: "CALL 42
    // DURATION 10" writes no such line.
    if (words.size() >= 3 && words[2] != QLatin1String("DURATION"))
        trace(QStringLiteral("\nACTUAL COMMAND : %1\n").arg(command));
    // The call manager changes a call's record after it sends a command: a reply acted on inside the command
    // could end the call and free the record under it. The reply's events follow from the main loop, in order.
    QMetaObject::invokeMethod(
        context.get(),
        [this, events = skypeReplyEvents(*reply, command), text = *reply] {
            // The events were parsed when the reply came and are held by value, so nothing here
            // depends on the reply or the command, both gone by now.
            for (const auto& event : events) {
                // Mute replies get their own wording, and audio device replies get no line at all;
                // the audio poll asks for both devices on every tick.
                if (event.kind == QXSkypeEvent::MicrophoneMute)
                    trace(QStringLiteral("\nSkype Mute Response : %1\n").arg(text));
                else if (event.kind != QXSkypeEvent::AudioIn && event.kind != QXSkypeEvent::AudioOut)
                    trace(QStringLiteral("\nSkype Response : %1\n").arg(text));
                apply(event);
            }
        },
        Qt::QueuedConnection);
}

// Accepting and resuming send Skype the same text, as do rejecting and ending. For call 42 this is
// "SET CALL 42 STATUS INPROGRESS"; which of the two it means follows from the state the call is
// in.
void QXSkypeInterface::acceptIncomingCall(std::int32_t callId) {
    trace(QStringLiteral("acceptIncomingCall : %1").arg(callId));
    SI_responseForSkypeCommand(QStringLiteral("SET CALL %1 STATUS INPROGRESS").arg(callId));
}

void QXSkypeInterface::rejectIncomingCall(std::int32_t callId) {
    trace(QStringLiteral("rejectIncomingCall : %1").arg(callId));
    SI_responseForSkypeCommand(QStringLiteral("SET CALL %1 STATUS FINISHED").arg(callId));
}

void QXSkypeInterface::endActiveCall(std::int32_t callId) {
    trace(QStringLiteral("endActiveCall : %1").arg(callId));
    SI_responseForSkypeCommand(QStringLiteral("SET CALL %1 STATUS FINISHED").arg(callId));
}

void QXSkypeInterface::setActiveCallOnHold(std::int32_t callId) {
    trace(QStringLiteral("setActiveCallOnHold : %1").arg(callId));
    SI_responseForSkypeCommand(QStringLiteral("SET CALL %1 STATUS ONHOLD").arg(callId));
}

void QXSkypeInterface::resumeHeldCall(std::int32_t callId) {
    trace(QStringLiteral("resumeHeldCall : %1").arg(callId));
    SI_responseForSkypeCommand(QStringLiteral("SET CALL %1 STATUS INPROGRESS").arg(callId));
}

void QXSkypeInterface::setMicrophoneMute(bool mute) {
    trace(QStringLiteral("setMicrophoneMute : %1").arg(mute));
    SI_responseForSkypeCommand(mute ? QStringLiteral("SET MUTE ON") : QStringLiteral("SET MUTE OFF"));
}

void QXSkypeInterface::call(const QString& number) {
    trace(QStringLiteral("call : %1").arg(number));
    SI_responseForSkypeCommand(QStringLiteral("CALL %1").arg(number));
}

// The call manager places a redialled call itself with call(); these two only tell Skype of the redial, in a
// form that places no second call.
void QXSkypeInterface::dial(const QString& number) {
    trace(QStringLiteral("dial : %1").arg(number));
    // The number appears in the trace only; the command does not carry it.
    SI_responseForSkypeCommand(QStringLiteral("RedialRequest"));
}

void QXSkypeInterface::redial(const QString& number) {
    trace(QStringLiteral("redial : %1").arg(number));
    SI_responseForSkypeCommand(QStringLiteral("RedialRequest"));
}

void QXSkypeInterface::openContacts() {
    trace(QStringLiteral("openContacts"));
    SI_responseForSkypeCommand(QStringLiteral("OPEN CONTACTS"));
}

// Nothing is returned to the caller: the answer reaches the call manager later, as an event
// through apply(), together with the call's id.
void QXSkypeInterface::partnerHandleForCallID(std::int32_t callId) {
    trace(QStringLiteral("partnerHandleForCallID : %1").arg(callId));
    SI_responseForSkypeCommand(QStringLiteral("GET CALL %1 PARTNER_HANDLE").arg(callId));
}

void QXSkypeInterface::partnerDisplayNameForCallID(std::int32_t callId) {
    trace(QStringLiteral("partnerDisplayNameForCallID : %1").arg(callId));
    SI_responseForSkypeCommand(QStringLiteral("GET CALL %1 PARTNER_DISPNAME").arg(callId));
}

void QXSkypeInterface::setUserStatus(const QString& status) {
    trace(QStringLiteral("setUserStatus : %1").arg(status));
    SI_responseForSkypeCommand(QStringLiteral("SET USERSTATUS %1").arg(status));
}

void QXSkypeInterface::sendToSkype(const QString& command) {
    trace(QStringLiteral("sendToSkype called"), 4);
    SI_responseForSkypeCommand(command);
}

// ---- notifications ----

void QXSkypeInterface::skypeNotificationReceived(const QString& notification) {
    trace(QStringLiteral("skypeNotificationReceived : %1").arg(notification));
    SI_skypeMessageReceiver(notification);
}

// Unlike replies, notifications are applied on the spot. One that arrives while a reply's events
// are still queued therefore takes effect before them, and handlers must not count on the order in
// which Skype sent the two.
void QXSkypeInterface::SI_skypeMessageReceiver(const QString& notification) {
    trace(QStringLiteral("SI_skypeMessageReceiver : %1\n").arg(notification), 4);
    for (const auto& event : skypeNotificationEvents(notification))
        apply(event);
}

void QXSkypeInterface::apply(const QXSkypeEvent& event) {
    auto* calls = manager();
    switch (event.kind) {
        case QXSkypeEvent::OutgoingCall:
            calls->fromSoftphoneOutgoingCall(event.callId);
            break;
        case QXSkypeEvent::IncomingCall:
            calls->fromSoftphoneIncomingCall(event.callId);
            break;
        case QXSkypeEvent::CallInProgress:
            calls->fromSoftphoneCallInProgress(event.callId);
            break;
        case QXSkypeEvent::CallEnded:
            calls->fromSoftphoneCallEnded(event.callId);
            break;
        case QXSkypeEvent::CallOnHold:
            calls->fromSoftphoneCallOnHold(event.callId);
            break;
        case QXSkypeEvent::CallOnRemoteHold:
            calls->fromSoftphoneCallOnRemoteHold(event.callId);
            break;
        case QXSkypeEvent::PartnerHandle:
            calls->fromSoftphonePartnerHandle(event.text, event.callId);
            break;
        case QXSkypeEvent::PartnerDisplayName:
            calls->fromSoftphonePartnerDisplayName(event.text, event.callId);
            break;
        case QXSkypeEvent::CallIsConference:
            calls->fromSoftphoneCallIsConference(event.callId, event.conferenceId);
            break;
        case QXSkypeEvent::PresenceChanged:
            calls->fromSkypePresenceChanged(event.text);
            break;
        case QXSkypeEvent::MicrophoneMute:
            calls->fromSoftphoneMicrophoneMute(event.flag);
            break;
        // The flag is inverted to toggle the microphone: true sends SET MUTE OFF, false sends SET
        // MUTE ON.
        case QXSkypeEvent::MuteButtonPressed:
            // Sent as is: the reply is not read.
            skype->sendCommand(event.flag ? QStringLiteral("SET MUTE OFF") : QStringLiteral("SET MUTE ON"));
            break;
        case QXSkypeEvent::AudioIn:
            evaluateAudioIn(event.text);
            break;
        case QXSkypeEvent::AudioOut:
            evaluateAudioOut(event.text);
            break;
        case QXSkypeEvent::SkypeVersion:
            skypeVersionRef = event.text;
            break;
        case QXSkypeEvent::LoggedOut:
            trace(QStringLiteral("LOGOUT_RESPONSE \n"));
            break;
        case QXSkypeEvent::ConnectionStatus: {
            // Skype's event is only a prompt to look: the status is read afresh, not taken from
            // the event.
            const int status = statusQuery();
            if (status == 8) {
                // Set directly, without a push, since the audio poll is about to find the finer
                // status. It also makes that result count as a change: from 9, this sets 8, and a
                // poll that finds 9 again pushes it anew.
                softphoneStatus = 8;
                if (!audioPollRunning())
                    startAudioPoll();
            } else {
                updateSkypeStatus(status);
            }
            break;
        }
        case QXSkypeEvent::Error:
            trace(QStringLiteral("\nSkype Response : %1\n").arg(event.text), 2);
            break;
        case QXSkypeEvent::Invalid:
            trace(QStringLiteral("Invalid Response \n"), 2);
            break;
    }
}

// ---- audio devices ----

void QXSkypeInterface::startAudioPoll() {
    // Assigning here replaces the timer without invalidating the old one, so the caller checks
    // audioPollRunning() first.
    audioDeviceTimer =
        orvik::time::MainLoopTimer::start(kAudioPollInterval, true, [this] { getAudioDeviceNameFromSkype(); });
    // A repeating timer first fires after a full interval; this asks for the devices right away.
    audioDeviceTimer->fire();
}

void QXSkypeInterface::getAudioDeviceNameFromSkype() {
    SI_responseForSkypeCommand(QStringLiteral("GET AUDIO_IN"));
    SI_responseForSkypeCommand(QStringLiteral("GET AUDIO_OUT"));
    SI_responseForSkypeCommand(QStringLiteral("GET USERSTATUS"));
    trace(QStringLiteral("getAudioDeviceNameFromSkype : Get the call status\n"));
    // A reply may end a call and take it out of the list: walk a copy of the ids.
    QList<std::pair<std::int32_t, std::int32_t>> calls;
    for (const auto* call : manager()->allCalls())
        calls.push_back({call->Id(), call->state()});
    // The state is the one copied before the status was asked, so GET MUTE follows for a call that
    // was in state 2 when the poll began, even if it has changed since.
    for (const auto& [id, state] : calls) {
        SI_responseForSkypeCommand(QStringLiteral("GET CALL %1 STATUS").arg(id));
        if (state == 2)
            SI_responseForSkypeCommand(QStringLiteral("GET MUTE"));
    }
}

// "Same as System" is replaced by the name of the system's default input, so that it can be
// compared with a real output name. If the system gives no name, the phrase itself stays stored.
void QXSkypeInterface::evaluateAudioIn(const QString& name) {
    audioINDevice = name;
    if (name == QLatin1String("Same as System")) {
        trace(QStringLiteral("Calling getInputAudioDeviceNameFromOS API to get Audio device name "));
        trace(QStringLiteral("getInputAudioDeviceNameFromOS : "));
        const auto system = orvik::audio::defaultDeviceName(orvik::audio::Direction::input);
        if (system) {
            trace(QStringLiteral("getInputAudioDeviceNameFromOS: Input Device Name :%1 ").arg(*system));
            audioINDevice = *system;
        } else {
            trace(QStringLiteral(" getInputAudioDeviceNameFromOS API returns nil "));
        }
    }
}

void QXSkypeInterface::evaluateAudioOut(const QString& received) {
    // Leaves before the stored input name is touched, so it is still there for a later output
    // answer.
    if (statusQuery() == 6)
        return;
    QString name = received;
    if (name == QLatin1String("Same as System")) {
        trace(QStringLiteral("getInputAudioDeviceNameFromOS : "));
        const auto system = orvik::audio::defaultDeviceName(orvik::audio::Direction::output);
        // Without a system output there is nothing to compare: the status stays as it is, the
        // delegate is not told, and the input name is kept.
        if (!system) {
            trace(QStringLiteral(" getOutputAudioDeviceNameFromOS API returns nil "));
            return;
        }
        trace(QStringLiteral("getInputAudioDeviceNameFromOS: Input Device Name :%1 ").arg(*system));
        name = *system;
    }
    // The pair is judged from this copy: the status push below may wait for the device service, and
    // a poll served in that wait judges a pair of its own and clears the member.
    const QString input = std::exchange(audioINDevice, QString());
    // 1 is the result when input and output do not belong together. If both are "Headset A", the
    // result is 9 when the delegate finds that device attached and 0 when it does not or no
    // delegate is set. "Built-in Output" with "Built-in Microphone" gives 0, though the names
    // differ; "Built-in Output" with "Headset A" stays 1. An output answer with no input answer
    // since the last one is compared with an empty name and so normally gives 1.
    int status = 1;
    if (name == input)
        status = driverDelegate && driverDelegate->onSelectedDeviceFound(name) ? 9 : 0;
    else if (name.startsWith(QLatin1String("Built-in")) && input.startsWith(QLatin1String("Built-in")))
        status = 0;
    // The headset is chosen before the status goes out: the push's wait serves Skype's notifications, and a
    // call ringing in it found no headset and never rang.
    if (driverDelegate)
        driverDelegate->onSelectedDevice(input);
    // While the devices stay the same, each poll ends here without a push, though the delegate has
    // been told the input name again.
    updateSkypeStatus(status);
}
