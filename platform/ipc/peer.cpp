#include "platform/ipc/peer.h"

#include "platform/ipc/names.h"
#include "platform/ipc/peer_registry.h"
#include "platform/ipc/session_bus.h"
#include "platform/ipc/values.h"
#include "platform/logging/logging.h"

#include <spdlog/spdlog.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDataStream>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QIODevice>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <deque>
#include <utility>
#include <vector>

namespace orvik::ipc {

namespace {

// After our time-out the call still listens this long for a late reply, which ends the peer's silence.
// The bus library's "no reply" therefore never comes before ours unless the peer left without answering.
constexpr std::chrono::milliseconds kLateReplyWindow{60000};
// A timer's own lateness: a "no reply" this close to our time-out is our time-out.
constexpr qint64 kTimerSlackMs = 50;

// Waits of call() running on this thread: a second one may not nest in the first.
thread_local int waitDepth = 0;

// Work held back until no call of this thread waits, in the order it came.
struct Deferred {
    QPointer<const QObject> context;
    std::function<void()> then;
};
thread_local std::deque<Deferred> deferredWork;

thread_local bool runningDeferredWork = false;

// Runs what was held back, one at a time, once the wait is over and before its call returns (as it ran
// inside the wait before). What comes during the call of one of them runs after it, in order.
void runDeferredWork() {
    if (runningDeferredWork)
        return;
    runningDeferredWork = true;
    while (waitDepth == 0 && !deferredWork.empty()) {
        Deferred work = std::move(deferredWork.front());
        deferredWork.pop_front();
        if (work.context)
            work.then();
    }
    runningDeferredWork = false;
}

Reply noAnswer(const Peer& peer, const QString& selector, ReplyKind kind, const QString& error, bool expected = false) {
    // A peer that does not run (yet) is the ordinary state of a suite whose programs start in any order and
    // come and go, as is a call cut short because this program quits: the caller handles it, and it is no
    // warning.
    const bool ordinary = expected || kind == ReplyKind::noSuchService;
    // A call not waited for is sent: only its failure, traced when it comes, is a fault.
    const auto level = ordinary                       ? spdlog::level::debug
                       : kind == ReplyKind::notWaited ? spdlog::level::info
                                                      : spdlog::level::warn;
    logging::get("ipc")->log(level, "no answer from {} to {} ({}: {})", peer.service().toStdString(),
                             selector.toStdString(), describe(kind), error.toStdString());
    return Reply{false, {}, error, kind};
}

QDBusMessage makeCall(const Peer& peer, const QString& selector, const QVariantList& arguments) {
    const QString destination = peer.owner().isEmpty() ? busName(peer.service()) : peer.owner();
    auto message = QDBusMessage::createMethodCall(destination, QString::fromLatin1(kObjectPath),
                                                  interfaceName(peer.protocol()), memberName(selector));
    // Our programs are started by the suite, never by the bus on demand.
    message.setAutoStartService(false);
    QVariantList wire;
    wire.reserve(arguments.size());
    for (const auto& argument : arguments)
        wire.push_back(toWire(argument));
    message.setArguments(wire);
    return message;
}

// Why the arguments cannot be sent; empty when they can.
QString refusedArguments(const QString& selector, const QVariantList& arguments) {
    if (arguments.size() != argumentCount(selector))
        return QStringLiteral("wrong number of arguments");
    for (qsizetype i = 0; i < arguments.size(); ++i)
        if (const auto type = nonValueType(arguments[i]); !type.isEmpty())
            return QStringLiteral("argument %1 holds a %2, which is not a value").arg(i + 1).arg(type);
    return {};
}

ReplyKind kindOf(const QDBusMessage& reply, bool timeIsUp) {
    // The bus answers a call to a name nobody owns with an error QtDBus has no type for.
    if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return ReplyKind::noSuchService;
    switch (QDBusError(reply).type()) {
        case QDBusError::ServiceUnknown:
            return ReplyKind::noSuchService;
        case QDBusError::UnknownMethod:
        case QDBusError::UnknownInterface:
        case QDBusError::UnknownObject:
            return ReplyKind::noSuchMethod;
        case QDBusError::InvalidArgs:
        case QDBusError::InvalidSignature:
            return ReplyKind::badArguments;
        case QDBusError::Disconnected:
            return ReplyKind::noBus;
        case QDBusError::NoReply:
        case QDBusError::Timeout:
        case QDBusError::TimedOut:
            return timeIsUp ? ReplyKind::timedOut : ReplyKind::failed;
        default:
            return ReplyKind::failed;
    }
}

enum class Wait { finished, timedOut, interrupted };

// Runs a local event loop until the reply is in or the time is up. The loop serves incoming calls (user
// input waits); its own timer bounds it whatever the bus library does.
Wait waitFor(QDBusPendingCall& pending, std::chrono::milliseconds timeout) {
    if (pending.isFinished())
        return Wait::finished;
    QDBusPendingCallWatcher watcher(pending);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeout);
    // The reply may have come in before the watcher was connected.
    if (!watcher.isFinished()) {
        ++waitDepth;
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        --waitDepth;
    }
    if (pending.isFinished())
        return Wait::finished;
    // The loop also ends when the program quits.
    return timer.isActive() ? Wait::interrupted : Wait::timedOut;
}

// Whether the message came from the peer itself rather than from the bus library or daemon.
bool spokenByPeer(const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    switch (QDBusError(reply).type()) {
        case QDBusError::NoReply:
        case QDBusError::Timeout:
        case QDBusError::TimedOut:
        case QDBusError::Disconnected:
        case QDBusError::ServiceUnknown:
            return false;
        default:
            return reply.type() == QDBusMessage::ErrorMessage &&
                   reply.errorName() != QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
    }
}

// Keeps listening for the late reply of a call we stopped waiting for: it ends the peer's silence.
void listenForLateReply(const QDBusPendingCall& pending) {
    auto* watcher = new QDBusPendingCallWatcher(pending, QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher] {
        const QDBusMessage reply = watcher->reply();
        if (spokenByPeer(reply))
            registry::heardFrom(reply.service());
        // Destroyed from its own signal: only once the signal has returned.
        watcher->deleteLater();
    });
}

// The reply a finished call gives its caller.
Reply replyFrom(const Peer& peer, const QString& selector, const QDBusMessage& reply, bool timeIsUp) {
    if (reply.type() != QDBusMessage::ReplyMessage) {
        auto kind = kindOf(reply, timeIsUp);
        // A program that ends gives up its name, then takes down its object; a call already on its way
        // finds no object. That program has left, which is no fault of its contract.
        if (kind == ReplyKind::noSuchMethod && ownerOf(peer.service()) != reply.service())
            kind = ReplyKind::noSuchService;
        return noAnswer(peer, selector, kind, reply.errorName() + QStringLiteral(": ") + reply.errorMessage());
    }
    const auto results = reply.arguments();
    if (results.isEmpty())
        return Reply{true, {}, {}, ReplyKind::ok};
    auto value = results.size() == 1 ? fromWire(results.front()) : std::nullopt;
    if (!value)
        return noAnswer(peer, selector, ReplyKind::failed, QStringLiteral("malformed reply"));
    return Reply{true, *value, {}, ReplyKind::ok};
}

// The connection that let a call time out, now known silent.
void markTimedOut(const Peer& peer) {
    registry::markSilent(peer.owner().isEmpty() ? ownerOf(peer.service()).value_or(QString()) : peer.owner());
}

Reply knownSilent(const Peer& peer, const QString& selector, const QString& connection) {
    return noAnswer(peer, selector, ReplyKind::timedOut,
                    QStringLiteral("%1 is silent since an earlier call timed out").arg(connection));
}

// One ask under way, and every caller waiting for it.
struct Waiter {
    QPointer<const QObject> context;
    bool guarded = false;
    Peer::ReplyHandler done;
};

class AskInFlight : public QObject {
public:
    // Made a child of the application, so that calls still listening when the program ends go with it.
    AskInFlight(Peer peer, QString selector, QString key, QString destination)
        : QObject(QCoreApplication::instance()),
          peer_(std::move(peer)),
          selector_(std::move(selector)),
          key_(std::move(key)),
          destination_(std::move(destination)) {}
    ~AskInFlight() override { forget(); }

    void start(const QDBusPendingCall& pending, std::chrono::milliseconds timeout);
    void join(Waiter waiter) { waiters_.push_back(std::move(waiter)); }
    const QString& destination() const { return destination_; }

private:
    void finish(const Reply& reply);
    void forget();

    Peer peer_;
    QString selector_;
    QString key_;
    QString destination_;
    std::vector<Waiter> waiters_;
    QTimer timer_;
    QElapsedTimer waited_;
    std::chrono::milliseconds timeout_{};
    bool done_ = false;
};

// Set once the thread's table is gone: a program that ends with asks still in flight destroys them with its
// application, after the thread's own objects, and they must not touch the table then.
thread_local bool asksGone = false;
struct AsksOfThread {
    QHash<QString, AskInFlight*> byKey;
    QHash<QString, int> perDestination;
    QHash<QString, QString> lastKeyOf;  // per destination: the ask sent last
    ~AsksOfThread() { asksGone = true; }
};
thread_local AsksOfThread asks;

void deliver(std::vector<Waiter> waiters, const Reply& reply) {
    for (auto& waiter : waiters) {
        if (!waiter.guarded || waiter.context)
            waiter.done(reply);
    }
}

// Runs `done` on the loop, never inside the ask itself, so callers see one order whatever the outcome.
void deliverLater(Waiter waiter, Reply reply) {
    QTimer::singleShot(
        0, [waiter = std::move(waiter), reply = std::move(reply)]() mutable { deliver({std::move(waiter)}, reply); });
}

void AskInFlight::start(const QDBusPendingCall& pending, std::chrono::milliseconds timeout) {
    timeout_ = timeout;
    waited_.start();
    asks.byKey.insert(key_, this);
    ++asks.perDestination[destination_];
    auto* watcher = new QDBusPendingCallWatcher(pending, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        const QDBusMessage message = watcher->reply();
        if (spokenByPeer(message))
            registry::heardFrom(message.service());
        if (!done_)
            finish(replyFrom(peer_, selector_, message, waited_.elapsed() + kTimerSlackMs >= timeout_.count()));
        // Destroyed from its watcher's signal: only once the signal has returned.
        deleteLater();
    });
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] {
        markTimedOut(peer_);
        finish(noAnswer(peer_, selector_, ReplyKind::timedOut,
                        QStringLiteral("no reply within %1 ms").arg(timeout_.count())));
        // The call stays to hear a late reply (see kLateReplyWindow); the bus library ends it.
    });
    timer_.start(timeout);
}

void AskInFlight::forget() {
    if (std::exchange(done_, true))
        return;
    timer_.stop();
    if (asksGone)
        return;
    if (asks.byKey.value(key_) == this)
        asks.byKey.remove(key_);
    if (auto it = asks.perDestination.find(destination_); it != asks.perDestination.end() && --it.value() <= 0) {
        asks.perDestination.erase(it);
        asks.lastKeyOf.remove(destination_);
    }
}

void AskInFlight::finish(const Reply& reply) {
    forget();
    // A waiter may ask again, or destroy what made this ask: the list leaves the object first.
    deliver(std::exchange(waiters_, {}), reply);
}

// A call or one-way message went to the destination: an ask in flight there may no longer take in a later
// identical one, which the peer must see after this message (a device plugged in again after its removal).
void sentOtherThanAsk(const QString& destination) {
    if (asks.perDestination.contains(destination))
        asks.lastKeyOf.insert(destination, QString());
}

// Identical asks (same destination, method and arguments) share one call.
QString askKey(const QDBusMessage& message, const QVariantList& arguments) {
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << message.service() << message.interface() << message.member() << arguments;
    return QString::fromLatin1(bytes.toBase64());
}

Reply tooManyAsks(const Peer& peer, const QString& selector) {
    return noAnswer(peer, selector, ReplyKind::failed,
                    QStringLiteral("%1 calls already wait for this peer").arg(kMaxAsksInFlight));
}

// Sends an ask whose arguments, bus and peer were checked; false when too many asks wait on the peer already.
bool sendAsk(const Peer& peer, const QString& selector, const QVariantList& arguments,
             std::chrono::milliseconds timeout, Waiter& waiter) {
    const QDBusMessage message = makeCall(peer, selector, arguments);
    const QString key = askKey(message, arguments);
    // Joined only when nothing was sent to the peer since, so the peer sees the calls in their order.
    if (AskInFlight* same = asks.byKey.value(key); same && asks.lastKeyOf.value(message.service()) == key) {
        same->join(std::move(waiter));
        return true;
    }
    if (asks.perDestination.value(message.service()) >= kMaxAsksInFlight)
        return false;
    // Owned by the thread's asks until its call ends; it deletes itself then.
    asks.lastKeyOf.insert(message.service(), key);
    auto* inFlight = new AskInFlight(peer, selector, key, message.service());
    inFlight->join(std::move(waiter));
    inFlight->start(sessionBus().asyncCall(message, static_cast<int>((timeout + kLateReplyWindow).count())), timeout);
    return true;
}

}  // namespace

const char* describe(ReplyKind kind) {
    switch (kind) {
        case ReplyKind::ok:
            return "ok";
        case ReplyKind::noBus:
            return "no bus";
        case ReplyKind::noSuchService:
            return "no such service";
        case ReplyKind::noSuchMethod:
            return "no such method";
        case ReplyKind::badArguments:
            return "bad arguments";
        case ReplyKind::timedOut:
            return "timed out";
        case ReplyKind::failed:
            return "failed";
        case ReplyKind::notWaited:
            return "not waited for";
    }
    return "failed";
}

Peer::Peer(QString service, QString protocol) : service_(std::move(service)), protocol_(std::move(protocol)) {}

bool callWaiting() {
    return waitDepth > 0;
}

void whenNoCallWaits(const QObject* context, std::function<void()> then) {
    if (waitDepth == 0 && deferredWork.empty())
        return then();
    deferredWork.push_back(Deferred{context, std::move(then)});
}

std::optional<Peer> Peer::boundToOwner(QString service, QString protocol) {
    auto owner = ownerOf(service);
    if (!owner)
        return std::nullopt;
    Peer peer(std::move(service), std::move(protocol));
    peer.owner_ = *owner;
    return peer;
}

bool Peer::isValid() const {
    const auto owner = ownerOf(service_);
    return owner && (owner_.isEmpty() || *owner == owner_);
}

std::optional<QString> ownerOf(const QString& service) {
    auto bus = sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return std::nullopt;
    const QDBusReply<QString> owner = bus.interface()->serviceOwner(busName(service));
    if (!owner.isValid() || owner.value().isEmpty())
        return std::nullopt;
    return owner.value();
}

std::optional<std::uint32_t> processOf(const QString& name) {
    auto bus = sessionBus();
    if (!bus.isConnected() || !bus.interface() || name.isEmpty())
        return std::nullopt;
    const QDBusReply<uint> pid = bus.interface()->servicePid(name);
    if (!pid.isValid() || pid.value() == 0)
        return std::nullopt;
    return pid.value();
}

namespace {

class BusOwnerWatch : public OwnerWatch {
public:
    BusOwnerWatch(const Peer& bound, std::function<void()> left)
        : owner_(bound.owner()),
          watcher_(new QDBusServiceWatcher(busName(bound.service()), sessionBus(),
                                           QDBusServiceWatcher::WatchForOwnerChange)),
          left_(std::move(left)) {
        connection_ = QObject::connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged,
                                       [this](const QString&, const QString& oldOwner, const QString&) {
                                           if (oldOwner == owner_ && left_)
                                               std::exchange(left_, nullptr)();
                                       });
    }
    // `left` commonly drops the watch, inside the watcher's own signal, which the watcher goes on emitting
    // (serviceUnregistered follows serviceOwnerChanged): the watcher goes once that emission is over.
    // Only our own connection goes: the bus library's own, to the watcher's destroyed(), stays.
    ~BusOwnerWatch() override {
        QObject::disconnect(connection_);
        watcher_->deleteLater();
    }
    BusOwnerWatch(const BusOwnerWatch&) = delete;
    BusOwnerWatch& operator=(const BusOwnerWatch&) = delete;

private:
    QString owner_;
    QDBusServiceWatcher* watcher_;
    std::function<void()> left_;
    QMetaObject::Connection connection_;
};

}  // namespace

std::unique_ptr<OwnerWatch> watchOwner(const Peer& bound, std::function<void()> left) {
    return std::make_unique<BusOwnerWatch>(bound, std::move(left));
}

QString Peer::silenceKey() const {
    if (!owner_.isEmpty())
        return owner_;
    if (!registry::anySilent())
        return {};
    return ownerOf(service_).value_or(QString());
}

Reply Peer::call(const QString& selector, const QVariantList& arguments, std::chrono::milliseconds timeout) const {
    const struct AfterTheWait {
        ~AfterTheWait() { runDeferredWork(); }
    } afterTheWait;
    if (const auto refused = refusedArguments(selector, arguments); !refused.isEmpty())
        return noAnswer(*this, selector, ReplyKind::badArguments, refused);
    auto bus = sessionBus();
    if (!bus.isConnected())
        return noAnswer(*this, selector, ReplyKind::noBus, QStringLiteral("no session bus"));
    if (const auto connection = silenceKey(); registry::isSilent(connection))
        return knownSilent(*this, selector, connection);

    timeout = std::clamp(timeout, std::chrono::milliseconds(0), std::chrono::milliseconds(INT_MAX / 4));
    if (waitDepth > 0) {
        // Inside another wait: a second one would nest, and blocking would leave this program deaf to a
        // peer that may be waiting on it (two programs calling each other at once would both wait out
        // their time-outs). Sent without waiting; the caller goes on at once.
        Waiter nobody{nullptr, false, [](const Reply&) {}};
        if (!sendAsk(*this, selector, arguments, timeout, nobody))
            return tooManyAsks(*this, selector);
        return noAnswer(*this, selector, ReplyKind::notWaited,
                        QStringLiteral("sent while another call of this program waits"));
    }
    QElapsedTimer waited;
    waited.start();
    const QDBusMessage message = makeCall(*this, selector, arguments);
    sentOtherThanAsk(message.service());
    if (!QCoreApplication::instance()) {
        // No loop to wait in (before the program has its application): block, bounded by the time-out.
        // This program's own service could not answer meanwhile.
        if (registry::isLocalService(service_))
            return noAnswer(*this, selector, ReplyKind::failed,
                            QStringLiteral("this program's own service cannot answer without an event loop"));
        const QDBusMessage reply = bus.call(message, QDBus::Block, static_cast<int>(timeout.count()));
        const bool timeIsUp = waited.elapsed() + kTimerSlackMs >= timeout.count();
        const Reply result = replyFrom(*this, selector, reply, timeIsUp);
        if (result.kind == ReplyKind::timedOut)
            markTimedOut(*this);
        else if (spokenByPeer(reply))
            registry::heardFrom(reply.service());
        return result;
    }
    QDBusPendingCall pending = bus.asyncCall(message, static_cast<int>((timeout + kLateReplyWindow).count()));
    switch (waitFor(pending, timeout)) {
        case Wait::finished:
            break;
        case Wait::timedOut:
            markTimedOut(*this);
            listenForLateReply(pending);
            return noAnswer(*this, selector, ReplyKind::timedOut,
                            QStringLiteral("no reply within %1 ms").arg(timeout.count()));
        case Wait::interrupted:
            return noAnswer(*this, selector, ReplyKind::failed, QStringLiteral("the program is quitting"), true);
    }
    const QDBusMessage reply = pending.reply();
    if (spokenByPeer(reply))
        registry::heardFrom(reply.service());
    return replyFrom(*this, selector, reply, waited.elapsed() + kTimerSlackMs >= timeout.count());
}

void Peer::ask(const QString& selector, const QVariantList& arguments, std::chrono::milliseconds timeout,
               const QObject* context, ReplyHandler done) const {
    Waiter waiter{context, context != nullptr, std::move(done)};
    if (const auto refused = refusedArguments(selector, arguments); !refused.isEmpty())
        return deliverLater(std::move(waiter), noAnswer(*this, selector, ReplyKind::badArguments, refused));
    auto bus = sessionBus();
    if (!bus.isConnected())
        return deliverLater(std::move(waiter),
                            noAnswer(*this, selector, ReplyKind::noBus, QStringLiteral("no session bus")));
    if (const auto connection = silenceKey(); registry::isSilent(connection))
        return deliverLater(std::move(waiter), knownSilent(*this, selector, connection));
    timeout = std::clamp(timeout, std::chrono::milliseconds(0), std::chrono::milliseconds(INT_MAX / 4));
    if (!sendAsk(*this, selector, arguments, timeout, waiter))
        deliverLater(std::move(waiter), tooManyAsks(*this, selector));
}

bool Peer::send(const QString& selector, const QVariantList& arguments) const {
    if (const auto refused = refusedArguments(selector, arguments); !refused.isEmpty()) {
        noAnswer(*this, selector, ReplyKind::badArguments, refused);
        return false;
    }
    auto bus = sessionBus();
    // A method call sent with send() carries the no-reply flag: the peer does not answer it.
    const QDBusMessage message = makeCall(*this, selector, arguments);
    sentOtherThanAsk(message.service());
    if (bus.isConnected() && bus.send(message))
        return true;
    noAnswer(*this, selector, bus.isConnected() ? ReplyKind::failed : ReplyKind::noBus,
             QStringLiteral("could not send"));
    return false;
}

}  // namespace orvik::ipc
