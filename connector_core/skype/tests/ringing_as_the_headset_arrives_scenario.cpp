// A call that rings while the headset arrives, with SkypeBridge and Skype (the simulated one, in this process)
// on a private bus: the headset is unplugged, then Skype rings 0, 0.1, 0.5 or 2 s after it is plugged in again,
// or it is plugged in 1 s into a ring. Each call must light the headset's ringer and be answered from its hook
// (the demo's wearer takes every ringing call a second after it rings and hangs up two seconds later). On the
// simulated backend (SkypeBridge's demo headset) and on the hidraw backend, the same headset behind a umockdev
// node (umockdev-headset); and on each with the lock folder refused, where the connector keeps the headset to
// itself. The spacings are real time from the plug or the ring; every other wait is on an event.

#include "connector_core/tests/simulated_device_service.h"
#include "hid_device_library/tests/support/refused_lock_folder.h"
#include "hid_device_library/tests/support/shared_table_environment.h"

#include "platform/skype/simulated/simulated_skype.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

using namespace std::chrono_literals;
using orvik::testing::waitUntil;

ORVIK_USE_PRIVATE_BUS();

namespace {

struct Spacing {
    const char* name;
    std::chrono::milliseconds delay;
    bool ringFirst;  // the headset is plugged in `delay` into the ring, else Skype rings `delay` after the plug
};

constexpr Spacing kSpacings[] = {
    {"ring 0 s after the plug", 0ms, false},     {"ring 0.1 s after the plug", 100ms, false},
    {"ring 0.5 s after the plug", 500ms, false}, {"ring 2 s after the plug", 2000ms, false},
    {"plug 1 s into the ring", 1000ms, true},
};

// Bounds of what a loaded machine may stretch: a start of the programs, one step of a call.
constexpr auto kStart = 60s;
constexpr auto kStep = 30s;

// Real time on the main loop, which serves the device service meanwhile.
void pass(std::chrono::milliseconds time) {
    waitUntil([] { return false; }, time);
}

class RingingAsTheHeadsetArrives : public ::testing::TestWithParam<bool> {
protected:
    // SkypeBridge on the backend of the test, its headset listed and Skype attached.
    void start(bool locksOff = false) {
        if (locksOff)
            refused.emplace();
        // Skype as the desktop knows it, running in this session: the connector looks at Skype's audio device
        // (and so selects the headset) only while Skype's program runs. The Desktop API is this process's.
        const QString program = QStandardPaths::findExecutable(QStringLiteral("sleep"));
        ASSERT_FALSE(program.isEmpty());
        std::filesystem::create_directories(scratch.path() / "data" / "applications");
        std::ofstream(scratch.path() / "data" / "applications" / "com.skype.skype.desktop")
            << "[Desktop Entry]\nType=Application\nName=Skype\nExec=" << program.toStdString() << " infinity\n";
        skypeProgram.start(program, {QStringLiteral("infinity")});
        ASSERT_TRUE(skypeProgram.waitForStarted(10000));
        skype.setAudioDevices(QStringLiteral("Orvik Solenne 20"), QStringLiteral("Orvik Solenne 20"));
        ASSERT_TRUE(service.registerName());
        bridge.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (GetParam())
            bridge.start("sh", {ORVIK_UMOCKDEV_RUN, ORVIK_UMOCKDEV_HEADSET, "--", ORVIK_SKYPE_BRIDGE});
        else
            bridge.start(ORVIK_SKYPE_BRIDGE, {"--demo"});
        ASSERT_TRUE(bridge.waitForStarted(10000));
        ASSERT_TRUE(
            waitUntil([&] { return !skype.attachedClient().isEmpty() && service.devices().size() == 1; }, kStart))
            << said().toStdString();
    }
    void TearDown() override {
        for (QProcess* process : {&bridge, &skypeProgram}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(10000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    // What the headset's wearer said so far.
    const QString& said() {
        output += QString::fromUtf8(bridge.readAllStandardOutput());
        return output;
    }
    int times(const char* line) { return static_cast<int>(said().count(QLatin1String(line))); }
    void tellTheHeadset(const char* line) {
        bridge.write(line);
        bridge.waitForBytesWritten(5000);
    }
    bool skypeHeard(const QString& command) {
        const QStringList heard = skype.commands();
        return std::any_of(heard.begin(), heard.end(), [&](const QString& line) { return line.endsWith(command); });
    }

    struct Outcome {
        bool rang = false, answered = false;
    };
    // The headset goes (the connector has heard it), then comes back around a ring.
    Outcome ringAround(const Spacing& spacing) {
        tellTheHeadset("unplug\n");
        EXPECT_TRUE(waitUntil([&] { return service.devices().empty(); }, kStep)) << spacing.name;
        const int ringsBefore = times("[headset] ringing");
        const int endsBefore = times("[headset] call over");
        int call = 0;
        if (spacing.ringFirst) {
            call = skype.ring(QStringLiteral("echo123"));
            pass(spacing.delay);
            tellTheHeadset("plug\n");
        } else {
            tellTheHeadset("plug\n");
            if (spacing.delay > 0ms)
                pass(spacing.delay);
            call = skype.ring(QStringLiteral("echo123"));
        }
        Outcome outcome;
        outcome.rang = waitUntil([&] { return times("[headset] ringing") > ringsBefore; }, kStep);
        outcome.answered =
            outcome.rang &&
            waitUntil([&] { return skypeHeard(QStringLiteral("SET CALL %1 STATUS INPROGRESS").arg(call)); }, kStep);
        if (outcome.answered) {
            // The wearer hangs up; the next case starts from a headset at rest.
            EXPECT_TRUE(waitUntil([&] { return times("[headset] call over") > endsBefore; }, kStep)) << spacing.name;
        } else {
            skype.setCallStatus(call, QStringLiteral("FINISHED"));
        }
        EXPECT_TRUE(waitUntil([&] { return service.devices().size() == 1; }, kStep)) << spacing.name;
        return outcome;
    }

    orvik::testing::TempDir scratch;
    orvik::testing::ScopedEnv data{"XDG_DATA_HOME", (scratch.path() / "data").string()};
    orvik::testing::SharedTableEnvironment table;  // the headset's table and lock folder, this test's own
    std::optional<orvik::testing::RefusedLockFolder> refused;
    orvik::skype::SimulatedSkype skype;
    SimulatedDeviceService service;
    QProcess skypeProgram;
    QProcess bridge;
    QString output;
};

TEST_P(RingingAsTheHeadsetArrives, EachCallRingsOnTheHeadsetAndItsHookAnswers) {
    start();
    for (const Spacing& spacing : kSpacings) {
        const Outcome outcome = ringAround(spacing);
        std::printf("[ ringing as the headset arrives ] %s, %s: %s, %s\n", GetParam() ? "hidraw" : "simulated",
                    spacing.name, outcome.rang ? "rang" : "did not ring",
                    outcome.answered ? "answered" : "not answered");
        std::fflush(stdout);
        EXPECT_TRUE(outcome.rang) << spacing.name << "\n"
                                  << said().toStdString() << "\nSkype heard:\n"
                                  << skype.commands().join('\n').toStdString();
        EXPECT_TRUE(outcome.answered) << spacing.name;
    }
}

// "device locks are off": the connector keeps the headset to itself, and still rings it and takes its hook.
TEST_P(RingingAsTheHeadsetArrives, WithTheLockFolderRefusedACallStillRingsAndIsAnswered) {
    start(true);
    const Outcome outcome = ringAround(kSpacings[3]);
    EXPECT_TRUE(outcome.rang) << said().toStdString();
    EXPECT_TRUE(outcome.answered);
}

INSTANTIATE_TEST_SUITE_P(Backends, RingingAsTheHeadsetArrives, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Hidraw" : "Simulated";
                         });

}  // namespace
