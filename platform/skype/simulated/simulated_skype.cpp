/*
 * Plays the Skype Desktop API from state kept in memory. Each Invoke call reaches handleMessage()
 * on the peer's own thread; it takes the reply from the fault switches or from answer(), sends it,
 * and then sends the notifications the command caused. The public methods run on the caller's
 * thread and work on the same state, so one mutex guards the call model, the switches and the
 * client's bus name. Construction moves the object to its thread, then registers the path, then
 * the name; destruction drops the connection before it stops the thread.
 */
#include "platform/skype/simulated/simulated_skype.h"

#include "platform/ipc/session_bus.h"
#include "platform/skype/client.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QThread>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace orvik::skype {

namespace {

// Qt finds connections by name within a process, so two peers need different names: the first
// becomes "orvik-simulated-skype-1". Atomic because peers may be made on different threads.
std::atomic<int> connectionCounter{0};

// The status is kept as the very word that follows "CALL <n> STATUS"; the id is the key in
// Impl::calls.
struct Call {
    QString partner;
    QString status;
};

}  // namespace

// Lives on a thread of its own, where the bus hands it the commands: a client in the same process may block
// its own thread on a command.
struct SimulatedSkype::Impl : QDBusVirtualObject {
    // A QThread destroyed while it still runs aborts the program, so the destructor of
    // SimulatedSkype waits for it before this member goes.
    std::unique_ptr<QThread> thread = std::make_unique<QThread>();
    QString connectionName = QStringLiteral("orvik-simulated-skype-%1").arg(++connectionCounter);
    // Opened from connectionName, so it has to stay declared after it: members are initialised in
    // the order they are declared.
    QDBusConnection connection = ipc::connectSessionBus(connectionName);
    // Not recursive: a function that locks it must not be called by one that holds it. Names
    // ending in "Locked", and answer(), expect it held.
    mutable std::mutex mutex;
    bool registered = false;
    // Cleared for good by die(). Every send that may follow a death checks it first, because the
    // connection is then only an empty handle.
    bool alive = true;
    AttachAnswer attachAnswer = AttachAnswer::allow;
    bool silent = false;
    bool quitInNextCommand = false;
    bool wrong = false;
    bool failing = false;
    QString audioIn = QStringLiteral("Same as System");
    QString audioOut = QStringLiteral("Same as System");
    QString version = QStringLiteral("8.98.0.407");
    QString userStatus = QStringLiteral("ONLINE");
    bool mute = false;
    // Shared by ring() and the CALL command, so incoming and outgoing calls never get the same id.
    // Calls are not erased either: a finished one can still be asked for.
    int nextCall = 40;
    std::map<int, Call> calls;
    QStringList received;
    std::function<void(const QString&)> heard;
    // Unique bus name of the attached client, empty when there is none. It decides both whose
    // commands are answered and where notifications go.
    QString client;
    QDBusMessage heldAttach;  // a "NAME" that AttachAnswer::later keeps unanswered

    QString introspect(const QString&) const override {
        return QStringLiteral(
                   "<interface name=\"%1\"><method name=\"Invoke\"><arg direction=\"in\" type=\"s\"/>"
                   "<arg direction=\"out\" type=\"s\"/></method></interface>\n")
            .arg(QLatin1String(kServiceInterface));
    }

    // Called on the peer's own thread.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        // False tells Qt that the call was not handled, and Qt then answers it with an error of
        // its own.
        if (message.type() != QDBusMessage::MethodCallMessage || message.member() != QLatin1String("Invoke"))
            return false;
        const auto arguments = message.arguments();
        if (arguments.size() != 1 || arguments[0].typeId() != QMetaType::QString) {
            connection.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("Invoke takes a text")));
            return true;
        }
        const auto command = arguments[0].toString();
        std::function<void(const QString&)> hearing;
        {
            std::lock_guard lock(mutex);
            // Copied here and called after the lock is released: a callback that uses a public
            // method would otherwise wait forever for the mutex this thread holds. It runs before
            // the command is recorded, so commands() does not list that command yet.
            hearing = heard;
        }
        if (hearing)
            hearing(command);
        QString reply;
        QStringList notifications;
        {
            std::lock_guard lock(mutex);
            // Recorded before a branch is chosen, so commands() also shows the ones that get no
            // reply.
            received.push_back(command);
            // Tested before the switches below, which is why an attach is still answered as set
            // while the peer is silent, failing or replying wrongly.
            if (command.startsWith(QLatin1String("NAME "))) {
                switch (attachAnswer) {
                    case AttachAnswer::allow:
                        // For a received message service() is the sender's unique name, which
                        // later commands are compared with.
                        client = message.service();
                        reply = QStringLiteral("OK");
                        break;
                    case AttachAnswer::refuse:
                        reply = QStringLiteral("ERROR 68");
                        break;
                    case AttachAnswer::silent:
                        // Handled, yet without a reply: Qt sends nothing either, and the caller
                        // waits until its own time-out.
                        return true;
                    case AttachAnswer::later:
                        heldAttach = message;
                        return true;
                    case AttachAnswer::wrong:
                        reply = QStringLiteral("CONNSTATUS OFFLINE");
                        break;
                }
            } else if (message.service() != client) {
                // Placed before the fault switches, so a command from a stranger does not use up
                // quitInNextCommand.
                reply = QStringLiteral("ERROR 9 Not attached");
            } else if (silent) {
                return true;
            } else if (std::exchange(quitInNextCommand, false)) {
                // The exchange has already cleared the flag, so one command triggers one quit.
                // While silent is set the branch above wins and the flag stays for later.
                quitLocked();
                return true;
            } else if (failing) {
                // The mutex was free while the callback ran, so die() may have come in between
                // from another thread.
                if (alive)
                    connection.send(message.createErrorReply(QDBusError::Failed, QStringLiteral("Skype failed")));
                return true;
            } else if (wrong) {
                // The model is not touched and a "#<id>" tag is not returned, so a tagged command
                // fails to match as well.
                reply = QStringLiteral("PONG");
            } else if (command.startsWith(QLatin1Char('#'))) {
                // "#7 GET MUTE" splits into the tag "#7" and the command "GET MUTE", and is
                // answered "#7 MUTE OFF". The notifications go out without the tag.
                const auto tag = command.section(QLatin1Char(' '), 0, 0);
                reply = tag + QLatin1Char(' ') + answer(command.section(QLatin1Char(' '), 1), notifications);
            } else {
                reply = answer(command, notifications);
            }
        }
        // The lock was given up after the answer was made, so death is checked again before
        // anything is sent.
        std::lock_guard lock(mutex);
        if (!alive)
            return true;
        // The reply goes first: messages from one connection to one receiver arrive in the order
        // sent, so the client reads its answer before the notifications that follow from it.
        connection.send(message.createReply(reply));
        for (const auto& text : notifications)
            sendNotificationLocked(text);
        return true;
    }

    // Mutex held.
    void quitLocked() {
        if (!registered)
            return;
        // Only the name is given up. The connection stays open, which lets quitThenNotify() still
        // send afterwards.
        connection.unregisterService(QLatin1String(kServiceName));
        registered = false;
        client.clear();
    }

    // The reply to one command; model changes add the notifications Skype would send. Mutex held.
    QString answer(const QString& command, QStringList& notifications) {
        const auto words = command.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // A word past the end reads as an empty text, so short commands fail the comparisons below
        // instead of reading out of range.
        auto word = [&](int i) { return i < words.size() ? words[i] : QString(); };
        const auto verb = word(0);
        if (verb == QLatin1String("PROTOCOL")) {
            // As Skype does once a client has said which protocol it speaks: where the user stands.
            notifications << QStringLiteral("CONNSTATUS ONLINE") << QStringLiteral("USERSTATUS ") + userStatus;
            // "PROTOCOL 8" answers "PROTOCOL 5" and "PROTOCOL 3" answers "PROTOCOL 3"; a missing
            // or unreadable number counts as 0.
            return QStringLiteral("PROTOCOL %1").arg(std::min(word(1).toInt(), 5));
        }
        if ((verb == QLatin1String("OPEN") && word(1) == QLatin1String("CONTACTS")) ||
            (verb == QLatin1String("FOCUS") && words.size() == 1))
            return command;
        if (verb == QLatin1String("CALL") && words.size() >= 2) {
            // The first call of a fresh peer gets 40. It stays at ROUTING until setCallStatus() or
            // a SET moves it on.
            const int id = nextCall++;
            calls[id] = Call{word(1), QStringLiteral("ROUTING")};
            return QStringLiteral("CALL %1 STATUS ROUTING").arg(id);
        }
        const bool get = verb == QLatin1String("GET");
        const bool set = verb == QLatin1String("SET");
        if (!get && !set)
            return QStringLiteral("ERROR 2 Unknown command");
        const auto object = word(1);
        if (object == QLatin1String("CALL")) {
            bool ok = false;
            const int id = word(2).toInt(&ok);
            auto it = calls.find(id);
            // A missing or unreadable id gets the same error as a number that no call has.
            if (!ok || it == calls.end())
                return QStringLiteral("ERROR 11 Invalid call id");
            const auto property = word(3);
            if (get && property == QLatin1String("STATUS"))
                return QStringLiteral("CALL %1 STATUS %2").arg(id).arg(it->second.status);
            if (get && property == QLatin1String("PARTNER_HANDLE"))
                return QStringLiteral("CALL %1 PARTNER_HANDLE %2").arg(id).arg(it->second.partner);
            if (get && property == QLatin1String("PARTNER_DISPNAME"))
                return QStringLiteral("CALL %1 PARTNER_DISPNAME %2").arg(id).arg(displayName(it->second.partner));
            // Exactly five words: "SET CALL 40 STATUS ONHOLD" stores LOCALHOLD, and both the reply
            // and the notification say "CALL 40 STATUS LOCALHOLD". Other status words are stored
            // as they come, unchecked.
            if (set && property == QLatin1String("STATUS") && words.size() == 5) {
                auto status = word(4);
                if (status == QLatin1String("ONHOLD"))
                    status = QStringLiteral("LOCALHOLD");
                it->second.status = status;
                const auto text = QStringLiteral("CALL %1 STATUS %2").arg(id).arg(status);
                notifications.push_back(text);
                return text;
            }
            return QStringLiteral("ERROR 12 Invalid call property");
        }
        if (object == QLatin1String("MUTE")) {
            if (set) {
                // Checked before the model changes, so a wrong or missing value leaves mute as it
                // was and notifies nobody.
                if (word(2) != QLatin1String("ON") && word(2) != QLatin1String("OFF"))
                    return QStringLiteral("ERROR 13 Invalid mute value");
                mute = word(2) == QLatin1String("ON");
                notifications.push_back(muteText());
            }
            return muteText();
        }
        if (object == QLatin1String("USERSTATUS")) {
            // Without a value nothing changes, and the answer is the present status.
            if (set && words.size() >= 3) {
                userStatus = word(2);
                notifications.push_back(QStringLiteral("USERSTATUS ") + userStatus);
            }
            return QStringLiteral("USERSTATUS ") + userStatus;
        }
        if (object == QLatin1String("AUDIO_IN") || object == QLatin1String("AUDIO_OUT")) {
            auto& name = object == QLatin1String("AUDIO_IN") ? audioIn : audioOut;
            if (set)
                name = command.section(QLatin1Char(' '), 2);
            return object + QLatin1Char(' ') + name;
        }
        if (get && object == QLatin1String("SKYPEVERSION"))
            return QStringLiteral("SKYPEVERSION ") + version;
        return QStringLiteral("ERROR 2 Unknown command");
    }

    // Differs from the handle on purpose of telling them apart: "alice" is shown as "alice
    // (simulated)".
    static QString displayName(const QString& partner) { return partner + QStringLiteral(" (simulated)"); }
    QString muteText() const { return QStringLiteral("MUTE ") + QLatin1String(mute ? "ON" : "OFF"); }

    // Takes the mutex itself; code that already holds it must call sendNotificationLocked().
    bool sendNotification(const QString& text) {
        std::lock_guard lock(mutex);
        return sendNotificationLocked(text);
    }

    bool sendNotificationLocked(const QString& text) {
        // Before its answer, Skype knows the client that asks to attach.
        const QString to = client.isEmpty() ? heldAttach.service() : client;
        if (!alive || to.isEmpty())
            return false;
        auto message = QDBusMessage::createMethodCall(to, QLatin1String(kClientPath), QLatin1String(kClientInterface),
                                                      QStringLiteral("Notify"));
        message << text;
        return connection.send(message);
    }
};

SimulatedSkype::SimulatedSkype() : impl_(std::make_shared<Impl>()) {
    auto& d = *impl_;
    d.thread->setObjectName(QStringLiteral("simulated Skype"));
    d.thread->start();
    // Has to come before the object is registered, since Qt delivers calls on the thread the
    // object lives in. Only the thread that owns an object may move it away, here the constructing
    // one.
    d.moveToThread(d.thread.get());
    if (!d.connection.isConnected())
        return;
    // The path is served before the name is owned: a client may call the moment the name appears.
    // A return here or above leaves registered at false.
    if (!d.connection.registerVirtualObject(QLatin1String(kServicePath), impl_.get(), QDBusConnection::SingleNode))
        return;
    // When another program owns the name this fails at once instead of queueing for it, and once
    // owned the name cannot be taken over.
    const auto reply = d.connection.interface()->registerService(QLatin1String(kServiceName),
                                                                 QDBusConnectionInterface::DontQueueService,
                                                                 QDBusConnectionInterface::DontAllowReplacement);
    d.registered = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
}

SimulatedSkype::~SimulatedSkype() {
    die();
    // die() has unregistered the object by now, so no new call arrives; wait() lets one in
    // progress finish before Impl is released.
    impl_->thread->quit();
    impl_->thread->wait();
}

bool SimulatedSkype::registered() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->registered;
}

void SimulatedSkype::setAttachAnswer(AttachAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->attachAnswer = answer;
}

bool SimulatedSkype::answerHeldAttach(AttachAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    auto& d = *impl_;
    // A default-made QDBusMessage is not a method call, which is how "nothing held" is recognised.
    // The answers later and silent are turned down and leave the attach held.
    if (d.heldAttach.type() != QDBusMessage::MethodCallMessage || !d.alive || answer == AttachAnswer::later ||
        answer == AttachAnswer::silent)
        return false;
    // Emptied so that an attach is answered once, and so that after a refusal notifications no
    // longer go to the client that asked.
    const QDBusMessage asked = std::exchange(d.heldAttach, QDBusMessage());
    if (answer == AttachAnswer::allow)
        d.client = asked.service();
    const char* reply = answer == AttachAnswer::allow    ? "OK"
                        : answer == AttachAnswer::refuse ? "ERROR 68"
                                                         : "CONNSTATUS OFFLINE";
    return d.connection.send(asked.createReply(QString::fromLatin1(reply)));
}

void SimulatedSkype::setSilent(bool silent) {
    std::lock_guard lock(impl_->mutex);
    impl_->silent = silent;
}

void SimulatedSkype::setWrongReplies(bool wrong) {
    std::lock_guard lock(impl_->mutex);
    impl_->wrong = wrong;
}

void SimulatedSkype::setFailing(bool failing) {
    std::lock_guard lock(impl_->mutex);
    impl_->failing = failing;
}

void SimulatedSkype::setAudioDevices(const QString& in, const QString& out) {
    std::lock_guard lock(impl_->mutex);
    impl_->audioIn = in;
    impl_->audioOut = out;
}

void SimulatedSkype::setVersion(const QString& version) {
    std::lock_guard lock(impl_->mutex);
    impl_->version = version;
}

int SimulatedSkype::ring(const QString& partner) {
    int id = 0;
    {
        std::lock_guard lock(impl_->mutex);
        id = impl_->nextCall++;
        impl_->calls[id] = Call{partner, QStringLiteral("RINGING")};
    }
    // Sent outside the block above because it locks the mutex itself. Without a client the
    // notification is dropped, but the call exists and its id is valid.
    impl_->sendNotification(QStringLiteral("CALL %1 STATUS RINGING").arg(id));
    return id;
}

void SimulatedSkype::setCallStatus(int callId, const QString& status) {
    {
        std::lock_guard lock(impl_->mutex);
        auto it = impl_->calls.find(callId);
        // An unknown id changes nothing and notifies nobody. The status is otherwise passed on
        // unchanged, without the ONHOLD translation that a SET gets.
        if (it == impl_->calls.end())
            return;
        it->second.status = status;
    }
    impl_->sendNotification(QStringLiteral("CALL %1 STATUS %2").arg(callId).arg(status));
}

std::optional<QString> SimulatedSkype::callStatus(int callId) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->calls.find(callId);
    if (it == impl_->calls.end())
        return std::nullopt;
    return it->second.status;
}

bool SimulatedSkype::muted() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->mute;
}

bool SimulatedSkype::notify(const QString& text) {
    return impl_->sendNotification(text);
}

void SimulatedSkype::onCommand(std::function<void(const QString&)> heard) {
    std::lock_guard lock(impl_->mutex);
    // A command being handled at this moment may still call the previous function, since
    // handleMessage() works on its own copy.
    impl_->heard = std::move(heard);
}

QStringList SimulatedSkype::commands() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

QString SimulatedSkype::attachedClient() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->client;
}

void SimulatedSkype::quit() {
    std::lock_guard lock(impl_->mutex);
    impl_->quitLocked();
}

bool SimulatedSkype::quitThenNotify(const QString& text) {
    std::lock_guard lock(impl_->mutex);
    const QString client = impl_->client;
    impl_->quitLocked();
    // quitLocked() forgot the client, so its name is put back for this one send and cleared again.
    // One lock spans all of it, so no command is answered in between.
    impl_->client = client;
    const bool sent = impl_->sendNotificationLocked(text);
    impl_->client.clear();
    return sent;
}

void SimulatedSkype::quitInNextCommand() {
    std::lock_guard lock(impl_->mutex);
    impl_->quitInNextCommand = true;
}

void SimulatedSkype::die() {
    std::lock_guard lock(impl_->mutex);
    // Makes a second call harmless, as when a test calls die() and the destructor does so again.
    if (!impl_->alive)
        return;
    impl_->alive = false;
    impl_->registered = false;
    impl_->client.clear();
    impl_->connection.unregisterObject(QLatin1String(kServicePath));
    // The bus drops the name only once the last handle on the connection is gone.
    QDBusConnection::disconnectFromBus(impl_->connectionName);
    // Nothing was ever connected under this name, so the member becomes a disconnected handle and
    // releases the real connection.
    impl_->connection = QDBusConnection(QStringLiteral("orvik-simulated-skype-gone"));
}

}  // namespace orvik::skype
