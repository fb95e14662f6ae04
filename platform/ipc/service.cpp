/*
 * Puts a named service on a session bus connection of its own and carries method calls to the
 * handlers added for them. A call enters at handleMessage, is queued to the dispatcher's own
 * thread, and there dispatch looks up its handler, unwraps the arguments and runs it with a
 * Responder. The handler answers before it returns or through a Responder it keeps; the state
 * behind it sends at most one reply. Add handlers before registerName: once the name is owned, a
 * call to a selector not yet added is turned away as unknown.
 */
#include "platform/ipc/service.h"

#include "platform/ipc/names.h"
#include "platform/ipc/peer_registry.h"
#include "platform/ipc/session_bus.h"
#include "platform/ipc/values.h"
#include "platform/logging/logging.h"

#include <spdlog/spdlog.h>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QMetaObject>
#include <atomic>
#include <exception>
#include <map>
#include <mutex>

namespace orvik::ipc {

struct Responder::State {
    // A call that wants no reply starts as done, so answer() returns early, the destructor sends
    // nothing and the registry never counts its caller as waiting.
    State(QDBusConnection connection, QDBusMessage message, QString selector)
        : connection(std::move(connection)),
          message(std::move(message)),
          selector(std::move(selector)),
          done(!this->message.isReplyRequired()) {
        // Its caller waits on us meanwhile: not silent when a call of ours to it is late (peer_registry.h).
        if (!done)
            registry::awaitsOurAnswer(this->message.service());
    }
    // Runs when the last Responder of the call goes. A handler that dropped it unanswered still
    // gives its caller an error now, rather than a wait until the time-out.
    ~State() {
        if (!done)
            send(message.createErrorReply(QDBusError::Failed, QStringLiteral("%1 gave no answer").arg(selector)));
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Callers check done first, so each awaitsOurAnswer is matched by one answered. done is set
    // even if sending fails: there is no second try, and the destructor stays quiet.
    void send(const QDBusMessage& reply) {
        done = true;
        registry::answered(message.service());
        if (!connection.send(reply))
            logging::get("ipc")->error("could not send the reply to {}", selector.toStdString());
    }

    // The order of these members matters: done is initialised from message, which must already be
    // built.
    QDBusConnection connection;
    QDBusMessage message;
    QString selector;
    bool done;
};

void Responder::answer(const QVariant& result) const {
    if (state_->done)
        return;
    // The bus cannot carry such a result: refused at once rather than leaving the caller to time out.
    if (const auto type = nonValueType(result); !type.isEmpty())
        return fail(QStringLiteral("%1 returned a %2, which is not a value").arg(state_->selector, type));
    // One argument in the reply, matching the single "av" that introspect declares as output.
    state_->send(state_->message.createReply(QVariantList{toWire(result)}));
}

// Traces even when the call is already answered, so a handler that throws after answering still
// leaves a line in the log, but no second reply goes out.
void Responder::fail(const QString& why) const {
    logging::get("ipc")->error("{}: {}", state_->selector.toStdString(), why.toStdString());
    if (!state_->done)
        state_->send(state_->message.createErrorReply(QDBusError::Failed, why));
}

bool Responder::isDone() const {
    return state_->done;
}

namespace {

// Keeps the selector as it was added, since the map key holds only its bus form, while argument
// counts and traces need the selector.
struct Method {
    QString selector;
    Service::LaterHandler handler;
};

// The object at "/" of one service's connection. The bus may hand it messages on its own thread; every
// call is carried over to the thread that owns the object, where the handlers run.
class Dispatcher : public QDBusVirtualObject {
public:
    explicit Dispatcher(QDBusConnection connection) : connection_(std::move(connection)) {}

    void add(const QString& protocol, const QString& selector, Service::LaterHandler handler) {
        std::lock_guard lock(mutex_);
        // Adding the same protocol and selector again replaces the earlier handler.
        methods_[{interfaceName(protocol), memberName(selector)}] = Method{selector, std::move(handler)};
    }

    // Calls queued before this point that still get to run find no entry in dispatch and end
    // there, so they do not reach handlers whose service is gone.
    void forget() {
        std::lock_guard lock(mutex_);
        methods_.clear();
    }

    // A count, not a flag: a handler that waits in a local event loop can have another call
    // dispatched inside it, taking depth_ from 1 to 2 and back to 1 while the first still runs.
    bool dispatching() const { return depth_ > 0; }

    QString introspect(const QString&) const override {
        std::lock_guard lock(mutex_);
        QString xml;
        QString open;
        for (const auto& [key, method] : methods_) {
            // The map is sorted by interface, then member, so one interface's methods are
            // adjacent. Keys (A,x), (A,y), (B,z) open A once, close it when B appears, and B is
            // closed after the loop.
            if (key.first != open) {
                if (!open.isEmpty())
                    xml += QStringLiteral("</interface>\n");
                open = key.first;
                xml += QStringLiteral("<interface name=\"%1\">\n").arg(open);
            }
            xml += QStringLiteral("<method name=\"%1\">").arg(key.second);
            for (int i = 0; i < argumentCount(method.selector); ++i)
                xml += QStringLiteral("<arg direction=\"in\" type=\"av\"/>");
            xml += QStringLiteral("<arg direction=\"out\" type=\"av\"/></method>\n");
        }
        if (!open.isEmpty())
            xml += QStringLiteral("</interface>\n");
        return xml;
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        {
            std::lock_guard lock(mutex_);
            // Unknown methods (and introspection) are left to the bus library, which answers them itself.
            if (!methods_.contains({message.interface(), message.member()}))
                return false;
        }
        // Queued even when already on the right thread, so no handler runs inside the bus
        // library's delivery. With this as context, the call is dropped if the dispatcher is
        // destroyed first.
        QMetaObject::invokeMethod(
            this, [this, message] { dispatch(message); }, Qt::QueuedConnection);
        // Claims the message: the bus library sends no reply of its own, so answering is up to
        // dispatch.
        return true;
    }

private:
    void dispatch(const QDBusMessage& message) {
        // A handler may destroy its own service: nothing below the handler call touches this object.
        const QDBusConnection connection = connection_;
        // Copied under the lock and run without it. The handler may add handlers or destroy the
        // service, both of which take this mutex, and its captures must outlive a cleared map.
        Method method;
        {
            std::lock_guard lock(mutex_);
            auto it = methods_.find({message.interface(), message.member()});
            if (it == methods_.end())
                return;  // the service is going away
            method = it->second;
        }
        const auto received = message.arguments();
        if (received.size() != argumentCount(method.selector)) {
            // Sent directly, as no Responder exists yet and the caller is not counted as waiting.
            connection.send(message.createErrorReply(
                QDBusError::InvalidArgs,
                QStringLiteral("%1 takes %2 arguments").arg(method.selector).arg(argumentCount(method.selector))));
            return;
        }
        QVariantList arguments;
        for (const auto& argument : received) {
            // One unusable argument refuses the whole call; the handler never sees a partial list.
            auto value = fromWire(argument);
            if (!value) {
                connection.send(
                    message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("every argument travels as av")));
                return;
            }
            arguments.push_back(std::move(*value));
        }

        // A call is the caller speaking: it is no longer silent to us.
        registry::heardFrom(message.service());
        Responder reply(std::make_shared<Responder::State>(connection, message, method.selector));
        // Tells a ~Service run from inside the handler to defer deleting this dispatcher.
        ++depth_;
        try {
            method.handler(arguments, reply);
        } catch (const std::exception& e) {
            --depth_;
            logging::get("ipc")->error("{} failed: {}", method.selector.toStdString(), e.what());
            reply.fail(QString::fromUtf8(e.what()));
            return;
        }
        --depth_;
    }

    QDBusConnection connection_;
    // Guards methods_, which handleMessage may read on the bus's thread while handlers are added
    // or forgotten on another.
    mutable std::mutex mutex_;
    std::map<std::pair<QString, QString>, Method> methods_;
    std::atomic<int> depth_{0};
};

// Keeps connection names distinct when a process makes two services of one name: the first may get
// suffix -1, the next -2. With a shared name they would share a connection, and ending one would
// cut off the other.
std::atomic<int> connectionCounter{0};

}  // namespace

// Members are built in this order, each from those before it: name, connection name, connection,
// dispatcher. The dispatcher is a raw pointer because ~Service may have to leave its deletion to
// the event loop.
struct Service::Impl {
    QString name;
    QString connectionName;
    QDBusConnection connection;
    Dispatcher* dispatcher;
    // Can be true while registered is false: after a refused name the object stays in place, and
    // the next registerName only asks for the name again.
    bool objectRegistered = false;
    bool registered = false;

    explicit Impl(QString serviceName)
        : name(std::move(serviceName)),
          connectionName(QStringLiteral("orvik-ipc-%1-%2").arg(name).arg(++connectionCounter)),
          connection(connectSessionBus(connectionName)),
          dispatcher(new Dispatcher(connection)) {}
};

Service::Service(QString name) : impl_(std::make_unique<Impl>(std::move(name))) {}

Service::~Service() {
    auto& d = *impl_;
    // The name goes first, so that no new caller finds the service, then the object, as the bus
    // library must not keep a pointer to a deleted dispatcher.
    if (d.registered) {
        d.connection.unregisterService(busName(d.name));
        registry::removeLocalService(d.name);
    }
    if (d.objectRegistered)
        d.connection.unregisterObject(QString::fromLatin1(kObjectPath));
    d.dispatcher->forget();
    // Destroyed from inside one of its own handlers: the object goes once that call has unwound.
    if (d.dispatcher->dispatching())
        d.dispatcher->deleteLater();
    else
        delete d.dispatcher;
    // Only drops the name of the connection. A Responder still held has its own reference, so it
    // can answer after the service is gone.
    QDBusConnection::disconnectFromBus(d.connectionName);
}

void Service::addHandler(const QString& protocol, const QString& selector, Handler handler) {
    impl_->dispatcher->add(protocol, selector,
                           [handler = std::move(handler)](const QVariantList& arguments, const Responder& reply) {
                               // An exception from the handler passes through here to dispatch,
                               // which turns it into an error reply.
                               reply.answer(handler(arguments));
                           });
}

void Service::handleLater(const QString& protocol, const QString& selector, LaterHandler handler) {
    impl_->dispatcher->add(protocol, selector, std::move(handler));
}

// May be called again after a refusal, for instance to retry a taken name. The parameter changes
// only how loudly a taken name is traced, not the result.
Registration Service::registerName(TakenName taken) {
    auto& d = *impl_;
    if (d.registered)
        return Registration{RegistrationKind::ok, {}};
    auto refuse = [&](RegistrationKind kind, const QString& error) {
        if (kind == RegistrationKind::taken && taken == TakenName::expected)
            logging::get("ipc")->debug("{} is taken: {}", d.name.toStdString(), error.toStdString());
        else
            logging::get("ipc")->warn("cannot register {}: {}", d.name.toStdString(), error.toStdString());
        return Registration{kind, error};
    };
    if (!d.connection.isConnected())
        return refuse(RegistrationKind::noBus, QStringLiteral("no session bus"));
    // The object comes before the name, since calls can arrive as soon as the name is owned.
    if (!d.objectRegistered) {
        d.objectRegistered = d.connection.registerVirtualObject(QString::fromLatin1(kObjectPath), d.dispatcher,
                                                                QDBusConnection::SingleNode);
        if (!d.objectRegistered)
            return refuse(RegistrationKind::refused, QStringLiteral("object path taken"));
    }
    // Without queueing, the answer is final: the name is ours now or counts as taken. Without
    // replacement, no other program can take it over while we hold it.
    const auto reply = d.connection.interface()->registerService(
        busName(d.name), QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid()) {
        d.registered = reply.value() == QDBusConnectionInterface::ServiceRegistered;
        if (d.registered)
            registry::addLocalService(d.name);
        return d.registered ? Registration{RegistrationKind::ok, {}}
                            : refuse(RegistrationKind::taken, QStringLiteral("the name is taken"));
    }
    // Errors that mean the bus went away or did not answer become noBus; others, such as a denied
    // or malformed name, become refused.
    switch (reply.error().type()) {
        case QDBusError::Disconnected:
        case QDBusError::NoReply:
        case QDBusError::Timeout:
        case QDBusError::TimedOut:
            return refuse(RegistrationKind::noBus, reply.error().message());
        default:
            return refuse(RegistrationKind::refused, reply.error().message());
    }
}

bool Service::isRegistered() const {
    return impl_->registered;
}

const QString& Service::name() const {
    return impl_->name;
}

}  // namespace orvik::ipc
