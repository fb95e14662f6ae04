#include "platform/skype/client.h"

#include "platform/ipc/session_bus.h"
#include "platform/logging/logging.h"

#include <spdlog/spdlog.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVirtualObject>
#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace orvik::skype {

namespace {

auto trace() {
    return logging::get("skype");
}

std::atomic<int> connectionCounter{0};

// Skype not running (yet), or quitting with a command underway, as the bus tells it: a name nobody owns or a
// recipient that left. That is Skype's ordinary coming and going, no fault: the client attaches when the name
// appears and reports the departure when it goes.
bool skypeAbsent(const QString& errorName, const QString& message) {
    return errorName == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
           errorName == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
           (errorName == QLatin1String("org.freedesktop.DBus.Error.NoReply") &&
            message.contains(QLatin1String("disconnected")));
}

// The client's object at /com/Skype/Client. The bus may hand it messages on its own thread; Notify is
// carried over to the owning thread, and only when it comes from the present owner of Skype's name.
class NotifyObject : public QDBusVirtualObject {
public:
    explicit NotifyObject(std::function<void(const QString& sender, const QString& text)> received)
        : received_(std::move(received)) {}

    QString introspect(const QString&) const override {
        return QStringLiteral(
                   "<interface name=\"%1\"><method name=\"Notify\"><arg direction=\"in\" type=\"s\"/>"
                   "</method></interface>\n")
            .arg(QLatin1String(kClientInterface));
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.type() != QDBusMessage::MethodCallMessage || message.member() != QLatin1String("Notify") ||
            (!message.interface().isEmpty() && message.interface() != QLatin1String(kClientInterface)))
            return false;
        const auto arguments = message.arguments();
        if (arguments.size() != 1 || arguments[0].typeId() != QMetaType::QString) {
            QDBusConnection(connection)
                .send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("Notify takes one string")));
            return true;
        }
        if (message.isReplyRequired())
            QDBusConnection(connection).send(message.createReply());
        QMetaObject::invokeMethod(
            this, [this, sender = message.service(), text = arguments[0].toString()] { received_(sender, text); },
            Qt::QueuedConnection);
        return true;
    }

private:
    std::function<void(const QString&, const QString&)> received_;
};

}  // namespace

struct Client::Impl {
    ClientDelegate& delegate;
    std::chrono::milliseconds commandTimeout;
    QString connectionName = QStringLiteral("orvik-skype-client-%1").arg(++connectionCounter);
    QDBusConnection connection = ipc::connectSessionBus(connectionName);
    QObject context;  // parent of the call watchers: nothing calls back once it is gone
    // Not the context's child: the delegate may drop the client from inside the watcher's signal, which the
    // watcher goes on emitting, so it goes later.
    QDBusServiceWatcher* nameWatcher = nullptr;
    NotifyObject* notifyObject = nullptr;
    QString owner;        // unique name of the present owner of Skype's name; empty when Skype is not there
    QString formerOwner;  // the one that owned it last: unique names are never given again on a bus
    bool attaching = false;
    bool attached = false;
    // The owner the pending attach went to (empty: none known yet), and whether connect() was asked again
    // meanwhile. An attach sent before Skype's arrival was read can fail as "no such name" after it; the
    // connect() of that arrival found it pending, and without a second attach the client never attached.
    QString attachSentTo;
    bool attachAskedAgain = false;
    // Skype let a command time out: commands fail at once (so no poll piles blocked waits on another)
    // until it answers one probe sent without waiting. A notification is no answer: one sent before
    // the time-out is read only after the blocked command; it sends a probe instead.
    bool silent = false;
    bool probing = false;
    // Notifications read while the attach is pending, with their senders. Skype may notify right after its
    // answer, and a loaded client may read the notification first: they follow the answer when it allows
    // the attach, in order, and are dropped otherwise. Bounded, as a peer that floods an unanswered
    // attach must not fill memory.
    static constexpr std::size_t kHeldNotifications = 64;
    std::vector<std::pair<QString, QString>> held;

    void heard() {
        if (std::exchange(silent, false))
            trace()->info("Skype answers again");
    }

    void probe() {
        if (probing)
            return;
        probing = true;
        auto* watcher = new QDBusPendingCallWatcher(
            connection.asyncCall(invokeMessage(QStringLiteral("PING")), static_cast<int>(commandTimeout.count())),
            &context);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context, [this, watcher] {
            probing = false;
            if (watcher->reply().type() == QDBusMessage::ReplyMessage)
                heard();
            // Destroyed from its own signal: only once the signal has returned.
            watcher->deleteLater();
        });
    }

    Impl(ClientDelegate& d, std::chrono::milliseconds timeout) : delegate(d), commandTimeout(timeout) {}

    void ownerChanged(const QString& newOwner) {
        if (newOwner == owner)
            return;
        const bool wasThere = !owner.isEmpty();
        if (wasThere)
            formerOwner = owner;
        owner = newOwner;
        attached = false;
        silent = false;
        held.clear();
        // The delegate may drop this client when Skype leaves: nothing of it is read after that.
        ClientDelegate& told = delegate;
        const QString present = newOwner;
        if (wasThere) {
            trace()->info("Skype left the bus");
            told.skypeBecameUnavailable();
        }
        if (!present.isEmpty()) {
            trace()->info("Skype is on the bus as {}", present.toStdString());
            told.skypeBecameAvailable();
        }
    }

    void notified(const QString& sender, const QString& text) {
        // Skype's last words as it quits may be read after the bus said it left: late, not a stranger's.
        if (sender != owner && sender == formerOwner) {
            trace()->debug("notification from Skype after it left the bus: ignored");
            return;
        }
        // Before the answer an unknown owner is not yet a stranger: the answer names who Skype is.
        if (attaching && !attached && (owner.isEmpty() || sender == owner)) {
            if (held.size() < kHeldNotifications)
                held.emplace_back(sender, text);
            else
                trace()->warn("notification while the attach is pending, beyond {} held: ignored", kHeldNotifications);
            return;
        }
        if (sender != owner || owner.isEmpty()) {
            trace()->warn("notification from {}, who is not Skype: ignored", sender.toStdString());
            return;
        }
        if (silent)
            probe();
        if (!attached) {
            trace()->debug("notification while not attached: ignored");
            return;
        }
        delegate.skypeNotificationReceived(text);
    }

    void attach() {
        if (attaching || attached) {
            attachAskedAgain = attaching;
            trace()->debug("attach already under way or done");
            return;
        }
        if (!connection.isConnected()) {
            delegate.skypeAttachResponse(attachUnanswered);
            return;
        }
        attaching = true;
        attachSentTo = owner;
        const auto name = delegate.clientApplicationName();
        auto pending = connection.asyncCall(invokeMessage(QStringLiteral("NAME ") + name),
                                            static_cast<int>(kAttachTimeout.count()));
        auto* watcher = new QDBusPendingCallWatcher(pending, &context);
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context,
                         [this](QDBusPendingCallWatcher* w) { attachAnswered(w); });
    }

    void attachAnswered(QDBusPendingCallWatcher* w) {
        w->deleteLater();
        attaching = false;
        QDBusPendingReply<QString> reply = *w;
        unsigned code = attachUnanswered;
        if (reply.isError()) {
            trace()->log(
                skypeAbsent(reply.error().name(), reply.error().message()) ? spdlog::level::debug : spdlog::level::warn,
                "attach not answered: {}", reply.error().message().toStdString());
        } else if (reply.value() == QLatin1String("OK")) {
            // The answer counts only when it comes from the one that owns Skype's name now.
            const auto from = reply.reply().service();
            if (from == owner || owner.isEmpty()) {
                owner = from;
                attached = true;
                code = attachSucceeded;
            }
        } else if (reply.value().startsWith(QLatin1String("ERROR"))) {
            code = attachRefused;
        } else {
            trace()->warn("unexpected attach answer {}", reply.value().toStdString());
        }
        if (std::exchange(attachAskedAgain, false) && code != attachSucceeded && !owner.isEmpty() &&
            owner != attachSentTo) {
            trace()->info("the attach went to {} before Skype came as {}: attaching again",
                          attachSentTo.isEmpty() ? "no one" : attachSentTo.toStdString(), owner.toStdString());
            held.clear();
            attach();
            return;
        }
        const auto kept = std::exchange(held, {});
        // The delegate may drop this client from its answer: nothing of it is read once the context is gone.
        const QPointer<QObject> alive(&context);
        delegate.skypeAttachResponse(code);
        for (const auto& [sender, text] : kept) {
            if (!alive || !attached)
                return;
            if (sender == owner)
                delegate.skypeNotificationReceived(text);
        }
    }

    QDBusMessage invokeMessage(const QString& command) const {
        auto message = QDBusMessage::createMethodCall(QLatin1String(kServiceName), QLatin1String(kServicePath),
                                                      QLatin1String(kServiceInterface), QStringLiteral("Invoke"));
        message << command;
        return message;
    }
};

Client::Client(ClientDelegate& delegate, std::chrono::milliseconds commandTimeout)
    : impl_(std::make_unique<Impl>(delegate, commandTimeout)) {
    auto& d = *impl_;
    if (!d.connection.isConnected()) {
        trace()->error("no session bus: Skype cannot be reached");
        return;
    }
    d.notifyObject = new NotifyObject([&d](const QString& sender, const QString& text) { d.notified(sender, text); });
    if (!d.connection.registerVirtualObject(QLatin1String(kClientPath), d.notifyObject, QDBusConnection::SingleNode))
        trace()->error("cannot offer {} for notifications", kClientPath);
    d.nameWatcher =
        new QDBusServiceWatcher(QLatin1String(kServiceName), d.connection, QDBusServiceWatcher::WatchForOwnerChange);
    QObject::connect(d.nameWatcher, &QDBusServiceWatcher::serviceOwnerChanged, &d.context,
                     [&d](const QString&, const QString&, const QString& newOwner) { d.ownerChanged(newOwner); });
    // Skype may already be there: availability is told once the caller's event loop runs.
    const auto present = d.connection.interface()->serviceOwner(QLatin1String(kServiceName));
    if (present.isValid() && !present.value().isEmpty())
        QMetaObject::invokeMethod(
            &d.context, [&d, name = present.value()] { d.ownerChanged(name); }, Qt::QueuedConnection);
}

Client::~Client() {
    auto& d = *impl_;
    // Its signal's connection goes with the context.
    if (d.nameWatcher)
        d.nameWatcher->deleteLater();
    if (d.notifyObject) {
        d.connection.unregisterObject(QLatin1String(kClientPath));
        delete d.notifyObject;
    }
    QDBusConnection::disconnectFromBus(d.connectionName);
}

void Client::connect() {
    impl_->attach();
}

void Client::disconnect() {
    impl_->attached = false;
    impl_->held.clear();
}

std::optional<QString> Client::sendCommand(const QString& command) {
    auto& d = *impl_;
    if (!d.attached) {
        trace()->debug("not attached: {} not sent", command.toStdString());
        return std::nullopt;
    }
    if (d.silent) {
        trace()->warn("{} not sent: Skype is silent since a command timed out", command.toStdString());
        d.probe();
        return std::nullopt;
    }
    // Block, not BlockWithGui: no other handler may run while Skype answers.
    const auto reply =
        d.connection.call(d.invokeMessage(command), QDBus::Block, static_cast<int>(d.commandTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        // Skype that left the bus with the command unanswered is gone, not silent: nothing waits for it to speak.
        const bool absent = skypeAbsent(reply.errorName(), reply.errorMessage());
        trace()->log(absent ? spdlog::level::debug : spdlog::level::warn, "{} not answered: {}", command.toStdString(),
                     reply.errorMessage().toStdString());
        const auto error = QDBusError(reply).type();
        if (!absent && (error == QDBusError::NoReply || error == QDBusError::Timeout || error == QDBusError::TimedOut))
            d.silent = true;
        return std::nullopt;
    }
    const auto arguments = reply.arguments();
    if (arguments.size() != 1 || arguments[0].typeId() != QMetaType::QString) {
        trace()->warn("{}: the reply is not one text", command.toStdString());
        return std::nullopt;
    }
    return arguments[0].toString();
}

bool Client::isAvailable() const {
    return !impl_->owner.isEmpty();
}

bool Client::isAttached() const {
    return impl_->attached;
}

}  // namespace orvik::skype
