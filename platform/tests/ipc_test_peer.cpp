// Another program on the test bus: owns the service named by its argument and answers the test protocol.
// It prints "registered", "taken", "no bus" or "refused" once it knows whether it got the name.

#include "platform/ipc/notifications.h"
#include "platform/ipc/peer.h"
#include "platform/ipc/service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMap>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

using namespace orvik;
using namespace std::chrono_literals;

namespace {

// Generous: the hammer runs many sanitized programs at once, often beside a build, and a call back that
// times out there says nothing about the calls. A lost or mixed-up answer still fails, only later.
constexpr auto kCallBackTimeout = 20s;

// Ends the program when a call is still waiting well past its time-out: a caller stuck in its wait never
// gets back to say so itself.
class Watchdog {
public:
    explicit Watchdog(std::chrono::milliseconds limit) : limit_(limit) {
        std::thread([this] { watch(); }).detach();
    }
    void started(int call) {
        call_ = call;
        since_ = now();
    }
    void finished() { since_ = kIdle; }

private:
    static constexpr long long kIdle = -1;
    static long long now() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    [[noreturn]] void watch() {
        for (;;) {
            std::this_thread::sleep_for(50ms);
            const long long since = since_;
            if (since != kIdle && now() - since > limit_.count()) {
                std::printf("hung at call %d\n", call_.load());
                std::fflush(stdout);
                std::_Exit(4);
            }
        }
    }
    std::chrono::milliseconds limit_;
    std::atomic<int> call_{0};
    std::atomic<long long> since_{kIdle};
};

// How this program's crossing calls went: those its timer made, and those its handler made back to the
// caller from inside the handler (inside its own wait, when the calls crossed).
struct Crossing {
    QString partner;
    int rounds = 0;
    int calls = 0;
    QMap<QString, int> callEnds;  // by how they ended
    qint64 slowestCall = 0;
    int callsOverOneSecond = 0;
    QMap<QString, int> callBackEnds;
    qint64 slowestCallBack = 0;
    bool sentInsideAWait = false;  // the last call was made inside a wait
};

QString howItEnded(const ipc::Reply& reply) {
    return reply ? QStringLiteral("answered") : QString::fromLatin1(ipc::describe(reply.kind));
}

QVariantMap counts(const QMap<QString, int>& byKind) {
    QVariantMap map;
    for (auto it = byKind.cbegin(); it != byKind.cend(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

void timed(const std::function<ipc::Reply()>& call, ipc::Reply* reply, qint64* slowest, int* overOneSecond) {
    QElapsedTimer clock;
    clock.start();
    *reply = call();
    const qint64 ms = clock.elapsed();
    *slowest = std::max(*slowest, ms);
    if (overOneSecond && ms > 1000)
        ++*overOneSecond;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 2)
        return 2;
    // Never outlive a test that forgot us: quit at a minute's tick that finds no hammer running and no call
    // back since the last tick. A fixed minute from the start cut hammers short that a loaded machine had
    // stretched past it; quitting once our own hammer was done left a slower partner, still calling us
    // back, with a name that had no owner.
    int hammering = 0;
    bool calledBack = false;
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (hammering == 0 && !calledBack)
            application.quit();
        calledBack = false;
    });
    guard.start(std::chrono::seconds(60));

    const QString protocol = QStringLiteral("ipc_test_protocol");
    ipc::Service service(QString::fromLocal8Bit(argv[1]));
    service.handle(protocol, "echo:", [](const QVariantList& args) { return args[0]; });
    // Calls the asking program back before answering it; as a service never waits inside a handler, it
    // answers later, once the call back has its answer.
    service.handleLater(protocol, "askBack:withText:", [&](const QVariantList& args, ipc::Responder reply) {
        calledBack = true;
        ipc::Peer(args[0].toString(), protocol)
            .ask("answer:", {args[1]}, kCallBackTimeout, nullptr, [reply](const ipc::Reply& answer) {
                reply.answer(answer ? QStringLiteral("peer got ") + answer.value.toString()
                                    : QStringLiteral("no answer"));
            });
    });
    service.handle(protocol, "hang",
                   [](const QVariantList&) { std::this_thread::sleep_for(std::chrono::seconds(30)); });
    // Answers later, after this many milliseconds, its loop free meanwhile; counts the calls it got.
    int delayedCalls = 0;
    service.handleLater(protocol, "answerAfter:", [&](const QVariantList& args, ipc::Responder reply) {
        ++delayedCalls;
        QTimer::singleShot(args[0].toInt(), [reply, args] { reply.answer(args[0]); });
    });
    service.handle(protocol, "delayedCalls", [&](const QVariantList&) { return QVariant(delayedCalls); });
    service.handle(protocol, "die", [](const QVariantList&) { std::_Exit(3); });
    service.handle(protocol, "post:object:", [](const QVariantList& args) {
        ipc::post(args[0].toString(), args[1].toString(), {{"poster", "peer"}});
    });
    // Takes its time, then tells the sender it was here.
    service.handle(protocol, "ping:", [&](const QVariantList& args) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ipc::Peer(args[0].toString(), protocol).call("pinged:", {QStringLiteral("pong")});
    });
    service.handle(protocol, "answer:", [](const QVariantList& args) { return args[0]; });
    // Calls the partner's askBack this many times, so the partner calls this program back in the middle of
    // each call while other programs call this one; prints how it ended.
    service.handle(protocol, "hammer:rounds:", [&](const QVariantList& args) {
        constexpr auto timeout = kCallBackTimeout + 10s;
        static Watchdog watchdog(timeout + kCallBackTimeout + 2s);
        const ipc::Peer partner(args[0].toString(), protocol);
        const int rounds = args[1].toInt();
        ++hammering;
        const std::shared_ptr<void> done(nullptr, [&](void*) { --hammering; });
        for (int call = 0; call < rounds; ++call) {
            const auto text = QString::number(call);
            watchdog.started(call);
            const auto reply = partner.call("askBack:withText:", {service.name(), text}, timeout);
            watchdog.finished();
            if (!reply || reply.value.toString() != QStringLiteral("peer got ") + text) {
                std::printf("wrong answer at call %d: %s%s\n", call, qPrintable(reply.value.toString()),
                            qPrintable(reply.error));
                std::fflush(stdout);
                return;
            }
        }
        std::printf("hammered %d\n", rounds);
        std::fflush(stdout);
    });
    // Calls its partner again and again from a timer, waiting for each call, while the partner does the same
    // to it (or to the next program round a ring); each call's handler calls its caller back, waiting too.
    Crossing crossing;
    QTimer crossingTimer;
    crossingTimer.setSingleShot(true);
    QObject::connect(&crossingTimer, &QTimer::timeout, [&] {
        const bool insideAWait = ipc::callWaiting();
        // A call made inside a wait returns at once, and is answered later: one is sent per wait, the next
        // once that wait is over, so a wait a loaded machine makes long does not send the partner a burst
        // (beyond the asks a peer may have waiting, which are refused, rightly).
        if (insideAWait && crossing.sentInsideAWait) {
            crossingTimer.start(1);
            return;
        }
        crossing.sentInsideAWait = insideAWait;
        ipc::Reply reply;
        timed(
            [&] {
                return ipc::Peer(crossing.partner, protocol)
                    .call("callBack:withText:", {service.name(), crossing.calls});
            },
            &reply, &crossing.slowestCall, &crossing.callsOverOneSecond);
        ++crossing.callEnds[howItEnded(reply)];
        if (++crossing.calls < crossing.rounds) {
            crossingTimer.start(insideAWait ? 1 : 0);
            return;
        }
        --hammering;
        std::printf("crossed %d\n", crossing.calls);
        std::fflush(stdout);
    });
    service.handle(protocol, "cross:rounds:", [&](const QVariantList& args) {
        ++hammering;
        crossing.partner = args[0].toString();
        crossing.rounds = args[1].toInt();
        crossingTimer.start(0);
    });
    service.handle(protocol, "callBack:withText:", [&](const QVariantList& args) {
        calledBack = true;
        ipc::Reply reply;
        timed([&] { return ipc::Peer(args[0].toString(), protocol).call("answer:", {args[1]}); }, &reply,
              &crossing.slowestCallBack, nullptr);
        ++crossing.callBackEnds[howItEnded(reply)];
        return args[1];
    });
    // How the crossing went, and whether the partner still answers a call that waits.
    service.handle(protocol, "crossing", [&](const QVariantList&) {
        const auto afterwards = ipc::Peer(crossing.partner, protocol).call("echo:", {QStringLiteral("after")});
        return QVariant(QVariantMap{{"calls", counts(crossing.callEnds)},
                                    {"slowestCall", crossing.slowestCall},
                                    {"callsOverOneSecond", crossing.callsOverOneSecond},
                                    {"callsBack", counts(crossing.callBackEnds)},
                                    {"slowestCallBack", crossing.slowestCallBack},
                                    {"afterwards", howItEnded(afterwards)}});
    });
    service.handle(protocol, "quit",
                   [&](const QVariantList&) { QTimer::singleShot(0, &application, &QCoreApplication::quit); });

    const auto registration = service.registerName();
    switch (registration.kind) {
        case ipc::RegistrationKind::ok:
            std::puts("registered");
            break;
        case ipc::RegistrationKind::taken:
            std::puts("taken");
            break;
        case ipc::RegistrationKind::noBus:
            std::puts("no bus");
            break;
        case ipc::RegistrationKind::refused:
            std::puts("refused");
            break;
    }
    std::fflush(stdout);
    return application.exec();
}
