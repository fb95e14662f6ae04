/*
 * Finds players by their bus-name prefix and pauses the playing ones with two chained asynchronous
 * calls each, first the status and then the pause. The reply handlers of one run share a Batch
 * through a shared_ptr, which keeps it alive until the last of them is gone. Replies arrive
 * through Qt's event loop, so the calling thread has to run one.
 */
#include "platform/media/media_players.h"

#include "platform/ipc/session_bus.h"
#include "platform/logging/logging.h"

#include <spdlog/spdlog.h>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <memory>

namespace orvik::media {

namespace {

const QString kPlayerPrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString kPlayerPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

// The players asked by one pause, until each has been settled.
struct Batch {
    // Set to the full number of players before the first question goes out, since reaching zero is
    // what triggers done.
    int pending = 0;
    QStringList paused;
    std::function<void(const QStringList&)> done;

    // Has to run once per player on every path: a missed call means done never runs, a second one
    // makes it run too early.
    void settle() {
        if (--pending == 0 && done)
            done(paused);
    }
};

QDBusMessage playerCall(const QString& player, const QString& interface, const QString& member) {
    auto message = QDBusMessage::createMethodCall(player, kPlayerPath, interface, member);
    // Keeps the bus from starting a player that quit after its name was listed.
    message.setAutoStartService(false);
    return message;
}

// Runs `then` with the reply on the main loop, once it came or timed out; the watcher goes with it.
void whenAnswered(QDBusConnection& bus, const QDBusMessage& message, std::chrono::milliseconds timeout,
                  std::function<void(const QDBusMessage&)> then) {
    // The watcher has no parent, so the handler deletes it, and with deleteLater because it is
    // still emitting finished at that point.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, static_cast<int>(timeout.count())));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, then = std::move(then)] {
        then(watcher->reply());
        watcher->deleteLater();
    });
}

}  // namespace

QStringList players() {
    auto bus = ipc::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return {};
    QStringList found;
    for (const QString& name : bus.interface()->registeredServiceNames().value()) {
        if (name.startsWith(kPlayerPrefix))
            found.push_back(name);
    }
    return found;
}

int pausePlayingPlayers(std::function<void(const QStringList&)> done, std::chrono::milliseconds timeout) {
    auto bus = ipc::sessionBus();
    const QStringList names = players();
    auto batch = std::make_shared<Batch>();
    batch->pending = static_cast<int>(names.size());
    batch->done = std::move(done);
    // With no players no reply would ever settle the batch, so done runs here, before the function
    // returns.
    if (names.isEmpty()) {
        if (batch->done)
            batch->done({});
        return 0;
    }
    for (const QString& player : names) {
        auto status = playerCall(player, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        status.setArguments({kPlayerInterface, QStringLiteral("PlaybackStatus")});
        whenAnswered(bus, status, timeout, [bus, player, batch, timeout](const QDBusMessage& reply) mutable {
            // An error or a time-out is not a ReplyMessage and so counts as not playing.
            // Properties.Get wraps its value in a variant, hence the unwrapping before the
            // comparison.
            const bool playing =
                reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                qvariant_cast<QDBusVariant>(reply.arguments().front()).variant().toString() == QLatin1String("Playing");
            if (!playing) {
                batch->settle();
                return;
            }
            // The player stays pending until this second call is answered, so with a 2000 ms
            // time-out one player can hold back done for about 4 s.
            whenAnswered(bus, playerCall(player, kPlayerInterface, QStringLiteral("Pause")), timeout,
                         [player, batch](const QDBusMessage& pauseReply) {
                             if (pauseReply.type() == QDBusMessage::ReplyMessage) {
                                 batch->paused.push_back(player);
                             } else {
                                 logging::get("media")->warn("{} did not pause: {}", player.toStdString(),
                                                             pauseReply.errorMessage().toStdString());
                             }
                             batch->settle();
                         });
        });
    }
    return static_cast<int>(names.size());
}

}  // namespace orvik::media
