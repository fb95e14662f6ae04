#pragma once
// A Skype of our own on the session bus, for tests and the demo: owns "com.Skype.API", answers the Desktop
// API's text commands from a small call model and sends notifications to the attached client.
//
// Commands: "NAME <app>" (allowed, refused, unanswered, answered wrongly or answered later, as set), "PROTOCOL <n>"
// (answers "PROTOCOL 5" at most, then notifies "CONNSTATUS ONLINE" and the user status), "#<id> <command>" (the reply
// carries the same "#<id> "), GET and SET of CALL <n> STATUS / PARTNER_HANDLE / PARTNER_DISPNAME, MUTE, USERSTATUS,
// AUDIO_IN, AUDIO_OUT, GET SKYPEVERSION, CALL <name>, OPEN CONTACTS, FOCUS; anything else answers "ERROR 2 Unknown
// command". A SET that changes the model also notifies the client, as Skype does. Notifications are sent without
// waiting for Notify's reply.
//
// Threads: the peer answers on a thread of its own, so a client may block its
// main thread on a command. Every public operation may be called from any thread. Faults: silence (no
// reply), wrong replies, bus errors, quitting (the name is given up) and death (the connection is dropped).
//
//     SimulatedSkype skype;                  // on the session bus now
//     int call = skype.ring("alice");        // "CALL <n> STATUS RINGING" notified once attached

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace orvik::skype {

class SimulatedSkype {
public:
    // silent never answers an attach; later keeps it until answerHeldAttach().
    enum class AttachAnswer { allow, refuse, silent, wrong, later };

    SimulatedSkype();  // see registered()
    ~SimulatedSkype();
    SimulatedSkype(const SimulatedSkype&) = delete;
    SimulatedSkype& operator=(const SimulatedSkype&) = delete;

    bool registered() const;
    void setAttachAnswer(AttachAnswer answer);
    // Answers the attach that AttachAnswer::later keeps (allow, refuse or wrong); false when none is kept.
    // Until then notify() reaches the client that asked, as Skype's notifications may reach it before
    // the answer they follow.
    bool answerHeldAttach(AttachAnswer answer);
    void setSilent(bool silent);       // commands (NAME excepted) get no reply at all
    void setWrongReplies(bool wrong);  // commands get a reply of another form
    void setFailing(bool failing);     // commands (NAME excepted) get a bus error for an answer
    void setAudioDevices(const QString& in, const QString& out);
    void setVersion(const QString& version);

    // The call model, notified to the attached client.
    int ring(const QString& partner);                       // an incoming call; its id
    void setCallStatus(int callId, const QString& status);  // "INPROGRESS", "FINISHED", ...
    std::optional<QString> callStatus(int callId) const;
    bool muted() const;
    // Any notification text, as Skype would send it; false when no client is attached or it could not be sent.
    bool notify(const QString& text);

    QStringList commands() const;  // every command received, in order
    // Called on the peer's thread with each command as it arrives, before it is answered (a benchmark's
    // timestamp of the hand-over). Empty to stop.
    void onCommand(std::function<void(const QString&)> heard);
    QString attachedClient() const;  // the client's unique bus name; empty before an allowed attach

    void quit();  // gives up "com.Skype.API", as Skype quitting does
    // Quits, then sends one last notification to the client it had: the client may read it only after
    // it has heard that Skype left. False when no client was attached.
    bool quitThenNotify(const QString& text);
    // The next command of the attached client (NAME excepted) gets no reply: Skype quits while it handles it.
    void quitInNextCommand();
    void die();  // drops the bus connection without a word

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace orvik::skype
