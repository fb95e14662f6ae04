#include "platform/ipc/peer.h"

#include "platform/ipc/names.h"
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
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <utility>

namespace orvik::ipc {

namespace {

// The bus library's own time-out comes this much after ours, so a "no reply" from it before ours has
// passed means the peer left without answering.
constexpr std::chrono::milliseconds kLibraryMargin{1000};

Reply noAnswer(const Peer& peer, const QString& selector, ReplyKind kind, const QString& error, bool expected = false) {
    // A peer that does not run (yet) is the ordinary state of a suite whose programs start in any order and
    // come and go, as is a call cut short because this program quits: the caller handles it, and it is no
    // warning.
    const bool ordinary = expected || kind == ReplyKind::noSuchService;
    const auto level = ordinary ? spdlog::level::debug : spdlog::level::warn;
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
// input waits), so peers may call back in the middle; its own timer bounds it whatever the bus library does.
Wait waitFor(QDBusPendingCall& pending, std::chrono::milliseconds timeout) {
    if (pending.isFinished())
        return Wait::finished;
    // Without an application there is no loop to serve: block, bounded by the bus library's time-out.
    if (!QCoreApplication::instance()) {
        pending.waitForFinished();
        return Wait::finished;
    }
    QDBusPendingCallWatcher watcher(pending);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeout);
    // The reply may have come in before the watcher was connected.
    if (!watcher.isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (pending.isFinished())
        return Wait::finished;
    // The loop also ends when the program quits.
    return timer.isActive() ? Wait::interrupted : Wait::timedOut;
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
    }
    return "failed";
}

Peer::Peer(QString service, QString protocol) : service_(std::move(service)), protocol_(std::move(protocol)) {}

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

Reply Peer::call(const QString& selector, const QVariantList& arguments, std::chrono::milliseconds timeout) const {
    if (const auto refused = refusedArguments(selector, arguments); !refused.isEmpty())
        return noAnswer(*this, selector, ReplyKind::badArguments, refused);
    auto bus = sessionBus();
    if (!bus.isConnected())
        return noAnswer(*this, selector, ReplyKind::noBus, QStringLiteral("no session bus"));

    timeout = std::clamp(timeout, std::chrono::milliseconds(0), std::chrono::milliseconds(INT_MAX / 2));
    QElapsedTimer waited;
    waited.start();
    QDBusPendingCall pending =
        bus.asyncCall(makeCall(*this, selector, arguments), static_cast<int>((timeout + kLibraryMargin).count()));
    switch (waitFor(pending, timeout)) {
        case Wait::finished:
            break;
        case Wait::timedOut:
            return noAnswer(*this, selector, ReplyKind::timedOut,
                            QStringLiteral("no reply within %1 ms").arg(timeout.count()));
        case Wait::interrupted:
            return noAnswer(*this, selector, ReplyKind::failed, QStringLiteral("the program is quitting"), true);
    }
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return noAnswer(*this, selector, kindOf(reply, waited.hasExpired(timeout.count())),
                        reply.errorName() + QStringLiteral(": ") + reply.errorMessage());
    }
    const auto results = reply.arguments();
    if (results.isEmpty())
        return Reply{true, {}, {}, ReplyKind::ok};
    auto value = results.size() == 1 ? fromWire(results.front()) : std::nullopt;
    if (!value)
        return noAnswer(*this, selector, ReplyKind::failed, QStringLiteral("malformed reply"));
    return Reply{true, *value, {}, ReplyKind::ok};
}

bool Peer::send(const QString& selector, const QVariantList& arguments) const {
    if (const auto refused = refusedArguments(selector, arguments); !refused.isEmpty()) {
        noAnswer(*this, selector, ReplyKind::badArguments, refused);
        return false;
    }
    auto bus = sessionBus();
    // A method call sent with send() carries the no-reply flag: the peer does not answer it.
    if (bus.isConnected() && bus.send(makeCall(*this, selector, arguments)))
        return true;
    noAnswer(*this, selector, bus.isConnected() ? ReplyKind::failed : ReplyKind::noBus,
             QStringLiteral("could not send"));
    return false;
}

}  // namespace orvik::ipc
