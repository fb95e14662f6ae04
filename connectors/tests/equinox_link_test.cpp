// The Equinox link against a simulated Equinox SDK on its local socket, with the Avaya call manager on
// a virtual headset and the device service on a private bus, in virtual time for the status tick.

#include "QXAvayaCallManager.h"
#include "QXEquinoxInterface.h"
#include "connector_test_support.h"
#include "simulated_device_service.h"
#include "simulated_equinox.h"
#include "support/avaya_link_support.h"

#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstring>

using namespace std::chrono_literals;

ORVIK_USE_PRIVATE_BUS();

namespace {

using connectortest::Outputs;
using Calls = std::vector<std::pair<int, int>>;

class EquinoxLink : public connectortest::AvayaLinkBus<equinox::QXAvayaInterface> {
protected:
    void SetUp() override {
        HeadsetBus::SetUp();
        ASSERT_TRUE(orvik::testing::installPrivateBus());
        // A socket folder of this test's own: tests of other processes listen at the same login's path.
        savedDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dataHome.path().string()));
        ASSERT_NO_FATAL_FAILURE(installManager(QXAvayaCallManager::Form::Equinox));
        m->setHeadset(spy.get());
        makeLink();
        sdk.playbackDevice = sdk.recordingDevice = QStringLiteral("Solenne 20");
    }
    void TearDown() override {
        AvayaLinkBus::TearDown();
        qputenv("XDG_DATA_HOME", savedDataHome);
    }

    // The softphone runs and listens, and the link has connected and registered.
    void startConnected() {
        running = true;
        ASSERT_TRUE(sdk.listen());
        link->initializeAvaya();
        ASSERT_TRUE(link->isConnected());
        ASSERT_TRUE(waitFor([&] { return sdk.requests.size() >= 2 && audio.selected.size() >= 1; }));
    }
    // Runs the loop until the condition holds. The bound is generous because only a failing test reaches it:
    // on a busy machine reading the mebibyte of an endless text alone took more than two seconds.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = 20s) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < bound.count()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            settle();
        }
        return done();
    }
    QList<int> reported() const {
        QList<int> statuses;
        for (const auto& call : service.calls())
            if (call.arguments.size() == 2 && call.arguments[0].toString() == "Avaya Equinox")
                statuses << call.arguments[1].toInt();
        return statuses;
    }

    orvik::testing::TempDir dataHome;
    QByteArray savedDataHome;
    SimulatedEquinox sdk;
};

TEST_F(EquinoxLink, FollowsTheSoftphoneStartingAndQuitting) {
    link->initializeAvaya();
    EXPECT_FALSE(link->isConnected());
    EXPECT_EQ(reported(), QList<int>{7});
    EXPECT_EQ(link->getSoftphoneStatus().state, 7);

    running = true;
    ASSERT_TRUE(sdk.listen());
    elapse(7s);
    EXPECT_TRUE(link->isConnected());
    ASSERT_TRUE(waitFor([&] { return reported().size() == 4; }));
    EXPECT_EQ(reported(), (QList<int>{7, 8, 9, 9})) << "running, connected, and the softphone uses our headset";
    EXPECT_EQ(sdk.requestKinds(), (QStringList{"RegisterRequest", "call.ActiveAudioDeviceRequest"}));
    EXPECT_EQ(audio.selected, QStringList{"Solenne 20"});

    sdk.push(SimulatedEquinox::updatedEvent(4, "alerting", "Ada"));
    ASSERT_TRUE(waitFor([&] { return ringing(); }));
    running = false;
    sdk.close();
    ASSERT_TRUE(waitFor([&] { return !link->isConnected(); }));
    EXPECT_EQ(reported().back(), 10);
    EXPECT_EQ(registry(), Calls{}) << "logged off";
    EXPECT_FALSE(ringing());
    elapse(7s);
    EXPECT_EQ(reported().back(), 7);
}

TEST_F(EquinoxLink, ARingingCallIsAnsweredAndEndedFromTheHeadset) {
    startConnected();
    sdk.push(SimulatedEquinox::updatedEvent(4, "alerting", "Ada"));
    ASSERT_TRUE(waitFor([&] { return ringing(); }));
    EXPECT_EQ(spy->written.filter("callerId"), QStringList{"callerId Ada"});

    sdk.requests.clear();
    m->fromHeadsetHookSwitch(true);
    ASSERT_TRUE(waitFor([&] { return !sdk.requests.isEmpty(); }));
    EXPECT_EQ(sdk.requestKinds(), QStringList{"call.AcceptRequest"});
    EXPECT_TRUE(sdk.requests[0].contains(R"("callId": "4")"));
    sdk.push(SimulatedEquinox::updatedEvent(4, "established", "Ada", {}, true));
    ASSERT_TRUE(waitFor([&] { return registry() == Calls{{4, 2}}; }));
    EXPECT_TRUE(Outputs::of(*headset).hook);
    EXPECT_FALSE(ringing());
    EXPECT_TRUE(m->isMuted()) << "the established call's muted field";

    sdk.requests.clear();
    m->fromHeadsetHookSwitch(false);
    ASSERT_TRUE(waitFor([&] { return sdk.requestKinds().contains("call.TerminateRequest"); }));
    sdk.push(SimulatedEquinox::updatedEvent(4, "ended"));
    ASSERT_TRUE(waitFor([&] { return registry().empty(); }));
    EXPECT_FALSE(spy->real.isHeadSetlockedBy(nullptr));
}

TEST_F(EquinoxLink, RepliesReachTheCallManager) {
    startConnected();
    // An outgoing call: its number becomes the redial number.
    sdk.push(SimulatedEquinox::updatedEvent(1, "initiating", "Bo", "5551"));
    ASSERT_TRUE(waitFor([&] { return registry() == Calls{{1, 0}}; }));
    EXPECT_EQ(m->redialNumber(), "5551");
    sdk.push(SimulatedEquinox::updatedEvent(1, "ended"));

    // An ignored call that the headset answers is connected by the accept response.
    sdk.acceptedState = "ignored";
    sdk.push(SimulatedEquinox::updatedEvent(2, "alerting", "Cy"));
    sdk.push(SimulatedEquinox::updatedEvent(2, "ignored", "Cy"));
    ASSERT_TRUE(waitFor([&] { return registry() == Calls{{2, 8}}; }));
    EXPECT_FALSE(ringing());
    m->fromHeadsetHookSwitch(true);
    ASSERT_TRUE(waitFor([&] { return registry() == Calls{{2, 2}}; }));
    EXPECT_TRUE(Outputs::of(*headset).hook);

    // The mute response drives the mute light.
    link->setMicrophoneMute(2, true);
    ASSERT_TRUE(waitFor([&] { return Outputs::of(*headset).mute; }));

    // A call list: a new alerting call is created ringing with its name.
    sdk.calls =
        QJsonArray{SimulatedEquinox::callObject(2, "established"), SimulatedEquinox::callObject(3, "alerting", "Di")};
    link->getCurrentStateFromSP();
    ASSERT_TRUE(waitFor([&] { return registry() == Calls{{2, 2}, {3, 1}}; }));
    EXPECT_TRUE(ringing());
    EXPECT_EQ(spy->written.filter("callerId").back(), "callerId Di");
}

TEST_F(EquinoxLink, FramingFaultsOnTheSocket) {
    startConnected();
    // Two texts in one write, then one text over two writes, then one without NUL.
    sdk.writeRaw(SimulatedEquinox::framed(SimulatedEquinox::updatedEvent(1, "alerting")) +
                 SimulatedEquinox::framed(SimulatedEquinox::updatedEvent(2, "alerting")));
    ASSERT_TRUE(waitFor([&] { return registry().size() == 2; }));
    const QByteArray third = SimulatedEquinox::framed(SimulatedEquinox::updatedEvent(3, "alerting"));
    sdk.writeRaw(third.left(20));
    waitFor([] { return false; }, 2s);
    sdk.writeRaw(third.mid(20));
    ASSERT_TRUE(waitFor([&] { return registry().size() == 3; }));
    sdk.writeRaw(SimulatedEquinox::framed(SimulatedEquinox::updatedEvent(4, "alerting")).chopped(2));
    ASSERT_TRUE(waitFor([&] { return registry().size() == 4; }));

    // Bad JSON is skipped and reading goes on.
    sdk.writeRaw(QByteArray("{broken \0", 9) + SimulatedEquinox::framed(SimulatedEquinox::updatedEvent(5, "alerting")));
    ASSERT_TRUE(waitFor([&] { return registry().size() == 5; }));

    // A text that never ends drops the connection past one mebibyte.
    sdk.writeRaw("{\"a\":\"" + QByteArray(equinox::kMaxText, 'x'));
    ASSERT_TRUE(waitFor([&] { return !link->isConnected(); }));
    EXPECT_EQ(reported().back(), 10);
}

TEST_F(EquinoxLink, AWriteToAClosedSocketIsTheSoftphoneLeaving) {
    startConnected();
    std::signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would end this test program
    sdk.close();
    QCoreApplication::processEvents();  // the server side goes; the link has not read its end yet
    for (int i = 0; i < 3 && link->isConnected(); ++i)
        link->call(QStringLiteral("5551"));
    ASSERT_TRUE(waitFor([&] { return !link->isConnected(); }));
    EXPECT_EQ(reported().back(), 10);
}

TEST_F(EquinoxLink, ASocketPathOverLinuxsLimitNeverConnects) {
    // The cut falls inside "AvayaCSDK-": in the softphone's folder, whatever the login's length.
    const QByteArray base = QByteArray::fromStdString(dataHome.path().string());
    ASSERT_LT(base.size(), 70);
    qputenv("XDG_DATA_HOME", base + "/" + QByteArray(75 - base.size(), 'd'));
    const QByteArray path = QFile::encodeName(*equinox::QXAvayaInterface::socketPath());
    ASSERT_GT(path.size(), 107);
    // A server at the path cut to Linux's 107 bytes: a truncating connect would reach it.
    const QByteArray cut = path.left(107);
    QDir().mkpath(QFileInfo(QFile::decodeName(cut)).absolutePath());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, cut.constData(), static_cast<size_t>(cut.size()));
    const int truncated = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(truncated, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(truncated, 4), 0);
    running = true;
    link->initializeAvaya();
    EXPECT_FALSE(link->isConnected());
    EXPECT_EQ(reported().front(), 10);
    EXPECT_LT(::accept(truncated, nullptr, nullptr), 0) << "nobody connected to the cut path";
    ::close(truncated);
}

TEST_F(EquinoxLink, APeerOfAnotherUserIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to listen as another user";
    const QByteArray path = QFile::encodeName(*equinox::QXAvayaInterface::socketPath());
    QDir().mkpath(QFileInfo(QFile::decodeName(path)).absolutePath());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Bound here, listening as "nobody": the listener's credentials are the peer's for every connect.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool ok = ::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                        ::setgid(65534) == 0 && ::setuid(65534) == 0 && ::listen(server, 4) == 0;
        (void)!::write(ready[1], ok ? "y" : "n", 1);
        ::sleep(10);
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    running = true;
    link->initializeAvaya();
    EXPECT_FALSE(link->isConnected());
    EXPECT_EQ(reported().front(), 10);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(EquinoxLink, TheAudioCheckNamesTheSoftphonesDevice) {
    struct Row {
        const char* name;
        const char* playback;
        const char* recording;
        bool softphoneRuns;
        int status;
    };
    const Row rows[] = {
        {"ours on both", "Solenne 20", "Solenne 20", true, 9},
        {"another on both", "Speakers", "Speakers", true, 0},
        {"built-in pair", "Built-in Output", "Built-in Input", true, 0},
        {"two others", "Speakers", "Solenne 20", true, 1},
        {"only ours playing", "Solenne 20", nullptr, true, 1},
        {"only another recording", nullptr, "Speakers", true, 0},
        {"none", nullptr, nullptr, true, 0},
        {"both while not reported running", "Speakers", "Speakers", false, 9},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        running = row.softphoneRuns;
        QVariantList devices;
        if (row.playback)
            devices << QVariantMap{{"playbackDevice.v1", row.playback}};
        if (row.recording)
            devices << QVariantMap{{"recordingDevice.v1", row.recording}};
        audio.selected.clear();
        link->updateAudioStatus(devices);
        EXPECT_EQ(link->spStatus(), row.status);
        EXPECT_EQ(reported().back(), row.status);
        EXPECT_EQ(audio.selected, QStringList{row.playback ? row.playback : "(none)"});
    }
}

}  // namespace

// An idle link looks at its softphone every 7 s: the status goes to the trace when it changes, not at each
// look (an idle day wrote 1.0 MB of the same line).
TEST_F(EquinoxLink, AnIdleLinkTracesItsStatusOnlyWhenItChanges) {
    connectortest::expectIdleStatusTracedOnlyOnChange(
        *link, [this](auto duration) { elapse(duration); }, 7s);
}
