// DeviceHub and the real SkypeBridge calling each other at the same moment, a thousand times each way, on a
// private bus. SkypeBridge calls when its headset is pulled out or plugged in: it tells DeviceHub and waits
// for the answer, and for a plug DeviceHub asks it back for the firmware information before it answers.
// Every other plug bounces, so that SkypeBridge hears of the headset again while it waits on DeviceHub.
// DeviceHub calls when a user interface asks it a pairing question, which it hands on to SkypeBridge; one
// goes out with every move of the headset. A bus monitor times every call between the two programs from
// the bus's side, so neither program is changed to be timed; none may take a second.

#include "skype_bridge_fixture.h"

#include "platform/ipc/names.h"

#include <QDBusConnection>
#include <QDateTime>
#include <QElapsedTimer>
#include <QStandardPaths>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

ORVIK_USE_PRIVATE_BUS();

namespace {

// Under the sanitizers each call costs several times as much, and the machine is shared with other builds:
// one call of two thousand took 7.9 s there at ctest -j8 on a loaded machine. The bound there is the round's,
// still well below the 25 s time-out two programs waiting on each other wait out.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kBoundSeconds = 10.0;
#else
constexpr double kBoundSeconds = 1.0;
#endif

// A round is some 40 ms; a crossing that waits out a time-out takes 25 s.
constexpr auto kRoundBound = 10s;

// One method call as the bus carried it, with the time its reply (or error) passed.
struct BusCall {
    QString sender, destination, member;
    double sent = 0;
    double ended = -1;  // none while no reply passed
    bool failed = false;
};

// dbus-monitor in its profile form on the test's bus: one tab-separated line per message, with the time
// the monitor received it; every call paired with its reply.
class BusMonitor {
public:
    bool start() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-monitor"));
        if (program.isEmpty())
            return false;
        process_.start(program, {QStringLiteral("--address"), qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                 QStringLiteral("--profile")});
        // Its own name going is the first message it sees as a monitor: from then on it sees every one.
        return orvik::testing::waitUntil(
            [&] {
                output_ += process_.readAllStandardOutput();
                return output_.contains("\tNameLost");
            },
            10s);
    }
    // Blocks (this thread's loop stands still, so DeviceHub in this process answers nothing meanwhile) until
    // `count` calls of `member` have passed since the last mark, or the time is up.
    void mark() {
        output_ += process_.readAllStandardOutput();
        marked_ = output_.size();
    }
    bool waitForCalls(const QByteArray& member, int count, std::chrono::milliseconds timeout) {
        QElapsedTimer clock;
        clock.start();
        const QByteArray ending = '\t' + member + '\n';
        while (output_.mid(marked_).count(ending) < count) {
            const auto left = timeout.count() - clock.elapsed();
            if (left <= 0 || !process_.waitForReadyRead(static_cast<int>(left)))
                return false;
            output_ += process_.readAllStandardOutput();
        }
        return true;
    }
    // The bus delivers in order: once the monitor has printed the answer to a call made now, it has printed
    // every answer delivered before. Stopping it without this counted an answer still in its output as missing.
    bool drain() {
        const auto from = output_.size();
        auto bus = QDBusConnection::sessionBus();
        const QByteArray self = bus.baseService().toUtf8();
        bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                QStringLiteral("/org/freedesktop/DBus"),
                                                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")),
                 QDBus::Block, 5000);
        return orvik::testing::waitUntil(
            [&] {
                output_ += process_.readAllStandardOutput();
                QByteArray serial;
                for (const QByteArray& line : output_.mid(from).split('\n')) {
                    const QList<QByteArray> field = line.split('\t');
                    if (field.size() >= 8 && field[0] == "mc" && field[3] == self && field[7] == "GetId")
                        serial = field[2];
                    else if (!serial.isEmpty() && field.size() >= 6 && (field[0] == "mr" || field[0] == "err") &&
                             field[4] == self && field[5] == serial)
                        return true;
                }
                return false;
            },
            10s);
    }
    std::vector<BusCall> stop() {
        process_.terminate();
        process_.waitForFinished(5000);
        output_ += process_.readAllStandardOutput();
        std::vector<BusCall> calls;
        std::map<std::pair<QString, QString>, std::size_t> bySerial;  // (sender, serial) -> call
        for (const QByteArray& line : output_.split('\n')) {
            const QList<QByteArray> field = line.split('\t');
            if (field.size() >= 8 && field[0] == "mc") {
                bySerial[{QString::fromUtf8(field[3]), QString::fromUtf8(field[2])}] = calls.size();
                calls.push_back(BusCall{QString::fromUtf8(field[3]), QString::fromUtf8(field[4]),
                                        QString::fromUtf8(field[7]), field[1].toDouble()});
            } else if (field.size() >= 6 && (field[0] == "mr" || field[0] == "err")) {
                const auto call = bySerial.find({QString::fromUtf8(field[4]), QString::fromUtf8(field[5])});
                if (call == bySerial.end())
                    continue;
                calls[call->second].ended = field[1].toDouble();
                calls[call->second].failed = field[0] == "err";
            }
        }
        return calls;
    }
    ~BusMonitor() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

private:
    QProcess process_;
    QByteArray output_;
    qsizetype marked_ = 0;
};

// The calls of one program to the other from `since` on (seconds since the epoch, as the monitor tells time). A program
// calls from one connection and owns its service's name on another: each is told by its process, and the other is
// called by its name or its name's owner.
std::vector<BusCall> callsBetween(const std::vector<BusCall>& all, double since, std::uint32_t from,
                                  const QString& to) {
    const QStringList names{orvik::ipc::busName(to), orvik::ipc::ownerOf(to).value_or(QString())};
    std::map<QString, std::optional<std::uint32_t>> processes;
    std::vector<BusCall> found;
    std::copy_if(all.begin(), all.end(), std::back_inserter(found), [&](const BusCall& call) {
        if (call.sent < since || !names.contains(call.destination))
            return false;
        if (!processes.count(call.sender))
            processes[call.sender] = orvik::ipc::processOf(call.sender);
        return processes[call.sender] == from;
    });
    return found;
}

// The calls of `calls` that a call of `other` overlapped: the two programs called each other at once.
int crossed(const std::vector<BusCall>& calls, const std::vector<BusCall>& other) {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const BusCall& call) {
        return std::any_of(other.begin(), other.end(), [&](const BusCall& crossing) {
            return crossing.sent <= call.ended && crossing.ended >= call.sent;
        });
    }));
}

struct Figures {
    double slowest = 0;
    QString slowestMember;
    int unanswered = 0, failed = 0, overBound = 0;
    std::set<QString> failedMembers;
};

Figures figuresOf(const std::vector<BusCall>& calls) {
    Figures figures;
    for (const BusCall& call : calls) {
        if (call.ended < 0) {
            ++figures.unanswered;
            continue;
        }
        if (call.failed) {
            ++figures.failed;
            figures.failedMembers.insert(call.member);
        }
        const double took = call.ended - call.sent;
        figures.overBound += took >= kBoundSeconds ? 1 : 0;
        if (took > figures.slowest) {
            figures.slowest = took;
            figures.slowestMember = call.member;
        }
    }
    return figures;
}

}  // namespace

class CallingEachOther : public WithSkypeBridge {
protected:
    // The headset just plugged in bounces while SkypeBridge waits on DeviceHub for its plug: DeviceHub, in
    // this process, is held back until SkypeBridge has told it of the plug and, inside that wait, of the
    // pull and the plug that follow (each told once the one before was). Briefly, as a busy loop would:
    // the plug's own call is timed with the rest. True when all three were told inside that wait.
    bool bounce(BusMonitor& monitor) {
        static const QByteArray kPush = "updateDeviceInfo_productID_locatonID_serialNumber_deviceState_headSetType";
        constexpr auto kHeldAtMost = 100ms;
        bridge->waitForBytesWritten(1000);
        // The moves go on all the same when a loaded machine is slower: the headset always ends plugged in.
        bool inside = true;
        for (int told = 1; told <= 2; ++told) {
            inside = monitor.waitForCalls(kPush, told, kHeldAtMost) && inside;
            bridge->write(told == 1 ? "unplug\n" : "plug\n");
            bridge->waitForBytesWritten(1000);
        }
        return monitor.waitForCalls(kPush, 3, kHeldAtMost) && inside;
    }
};

TEST_F(CallingEachOther, DeviceHubAndSkypeBridgeAnswerEachOtherAtOnce) {
    constexpr int kRounds = 1000;
    BusMonitor monitor;
    ASSERT_TRUE(monitor.start()) << "dbus-monitor (package dbus-bin) could not watch the test's bus";
    ASSERT_TRUE(listenAsMenuAndPane());
    // The product's time-out: two programs waiting on each other would wait it out, which the rounds' bound
    // below tells at once.
    DeviceHub::Options options = bridgeOptions();
    options.timeout = orvik::ipc::kDefaultTimeout;
    DeviceHub hub(options);
    ASSERT_TRUE(hub.start());
    ASSERT_TRUE(startSkypeAndBridge(hub));
    const QXDevice headset = hub.orvikDeviceList()[0];
    const auto bridgeProcess = orvik::ipc::processOf(orvik::ipc::busName("SkypeAgentServer"));
    ASSERT_TRUE(bridgeProcess.has_value());

    // From here on: DeviceHub's pulls at its start, before SkypeBridge was there, are no crossing.
    const double since = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000;
    int answered = 0, refused = 0, bounces = 0, toldInsideTheWait = 0;
    for (int round = 0; round < kRounds; ++round) {
        const bool plugged = round % 2 == 1;
        // Both at the same moment: SkypeBridge hears of the headset while DeviceHub hears the question.
        monitor.mark();
        bridge->write(plugged ? "plug\n" : "unplug\n");
        sendCommand(0, "getAutoPairingValue:locationId:",
                    {headset.productID, QVariant::fromValue<qlonglong>(static_cast<qlonglong>(headset.lid))},
                    [&](const QDBusMessage& reply) {
                        ++answered;
                        refused += reply.type() == QDBusMessage::ErrorMessage ? 1 : 0;
                    });
        if (round % 4 == 3) {
            ++bounces;
            toldInsideTheWait += bounce(monitor) ? 1 : 0;
        }
        ASSERT_TRUE(orvik::testing::waitUntil(
            [&] {
                return answered == round + 1 && hub.orvikDeviceList().size() == (plugged ? 1u : 0u) &&
                       hub.callsInFlight() == 0;
            },
            kRoundBound))
            << "round " << round << ": " << answered << " answers, " << hub.orvikDeviceList().size()
            << " devices listed, " << hub.callsInFlight() << " calls of DeviceHub wait";
    }
    EXPECT_EQ(refused, 0);

    EXPECT_TRUE(monitor.drain()) << "the monitor never printed the answer to a call of our own";
    const auto all = monitor.stop();
    // DeviceHub runs in this process, beside the user interface asking it: the interface calls DeviceHub only.
    const auto hubCalls = callsBetween(all, since, static_cast<std::uint32_t>(::getpid()), "SkypeAgentServer");
    const auto bridgeCalls = callsBetween(all, since, *bridgeProcess, "OrvikDeviceService");
    const Figures hubFigures = figuresOf(hubCalls), bridgeFigures = figuresOf(bridgeCalls);
    for (const auto& [direction, calls, figures] :
         {std::tuple{"DeviceHub -> SkypeBridge", &hubCalls, hubFigures},
          std::tuple{"SkypeBridge -> DeviceHub", &bridgeCalls, bridgeFigures}}) {
        std::printf("[ crossing ] %s: %zu calls, slowest %.1f ms (%s), %d over %.0f s, %d failed, %d unanswered\n",
                    direction, calls->size(), figures.slowest * 1000, qPrintable(figures.slowestMember),
                    figures.overBound, kBoundSeconds, figures.failed, figures.unanswered);
        SCOPED_TRACE(direction);
        EXPECT_GE(calls->size(), static_cast<std::size_t>(kRounds));
        EXPECT_EQ(figures.overBound, 0) << "slowest " << figures.slowest << " s";
        EXPECT_EQ(figures.failed, 0) << qPrintable(
            QStringList(figures.failedMembers.begin(), figures.failedMembers.end()).join(' '));
        EXPECT_EQ(figures.unanswered, 0);
    }
    // Each plug crosses by design (DeviceHub asks back while SkypeBridge waits); the questions add to it.
    const int bridgeCallsCrossed = crossed(bridgeCalls, hubCalls);
    std::printf(
        "[ crossing ] %d of SkypeBridge's calls and %d of DeviceHub's crossed a call of the other; %d of "
        "%d bounces told inside SkypeBridge's wait\n",
        bridgeCallsCrossed, crossed(hubCalls, bridgeCalls), toldInsideTheWait, bounces);
    EXPECT_GE(bridgeCallsCrossed, kRounds / 2);
}
