#pragma once
// DeviceHub beside the real SkypeBridge (on the simulated HID backend with its virtual headset) and the
// simulated Skype as a program (desktop-api-peer), each test on its own private bus and keys. With
// `hidraw` set, SkypeBridge runs on the hidraw backend inside a umockdev testbed instead, where the same
// headset sits behind a /dev/hidraw node (umockdev-headset, which takes the same lines on its input).
//
//     class MyTest : public WithSkypeBridge {};
//     ASSERT_TRUE(startSkypeAndBridge(hub));  // then bridge->write("unplug\n"), skype->readAllStandardOutput()

#include "hub_fixture.h"

#include "StaleSharedTable.h"

#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <string>

class WithSkypeBridge : public HubTest {
protected:
    void TearDown() override {
        for (QProcess* process : programs) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
            delete process;
        }
        StaleSharedTable::remove();  // the headset's table, under this test's keys, goes with it
        HubTest::TearDown();
    }
    // The simulated Skype as the desktop knows it (with `skypeArguments`; its output is kept for the
    // test), and SkypeBridge with its virtual headset; true once DeviceHub lists the headset and has
    // what it asked SkypeBridge about it (its firmware information), and the user interfaces were told.
    bool startSkypeAndBridge(DeviceHub& hub, const QStringList& skypeArguments = {}) {
        std::filesystem::create_directories(desktop.path() / "applications");
        std::ofstream(desktop.path() / "applications" / "com.skype.skype.desktop")
            << "[Desktop Entry]\nType=Application\nName=Skype\nExec=" << ORVIK_DESKTOP_API_PEER << "\n";
        skype = startProgram(ORVIK_DESKTOP_API_PEER, skypeArguments, QProcess::ForwardedErrorChannel);
        if (hidraw)
            bridge = startProgram("sh", {ORVIK_UMOCKDEV_RUN, ORVIK_UMOCKDEV_HEADSET, "--", ORVIK_SKYPE_BRIDGE},
                                  QProcess::ForwardedChannels);
        else
            bridge = startProgram(ORVIK_SKYPE_BRIDGE, {"--demo"}, QProcess::ForwardedChannels);
        const auto listed = [&] {
            const auto devices = hub.orvikDeviceList();
            return std::any_of(devices.begin(), devices.end(),
                               [](const QXDevice& device) { return device.productID == "QX0A10"; });
        };
        return orvik::testing::waitUntil([&] { return listed() && hub.callsInFlight() == 0; }, 30s);
    }

    // The menu bar item and the pane as DeviceHub tells them, listening; false when a name is taken.
    bool listenAsMenuAndPane() { return menu.registerName() && pane.registerName(); }
    // DeviceHub's options beside SkypeBridge, which asks its headset before it answers.
    DeviceHub::Options bridgeOptions() {
        DeviceHub::Options options = quick();
        options.timeout = 10s;
        return options;
    }

    bool hidraw = false;
    std::vector<QProcess*> programs;
    QProcess* skype = nullptr;
    QProcess* bridge = nullptr;
    orvik::testing::TempDir desktop;
    orvik::testing::ScopedEnv data{"XDG_DATA_HOME", desktop.path().string()};
    // The headset's shared table under keys of this test's own.
    orvik::testing::ScopedEnv memoryKey{"ORVIK_SHM_KEY", std::to_string(0x4F200000 + ::getpid() % 0xFFFF)};
    orvik::testing::ScopedEnv semaphoreKey{"ORVIK_SEM_KEY", std::to_string(0x4E200000 + ::getpid() % 0xFFFF)};
    // After the keys and folders above, as a test's own would be.
    FakeUserInterface menu{"StatusAppServer", log}, pane{"QXPrefPaneServer", log};

private:
    QProcess* startProgram(const char* path, const QStringList& arguments, QProcess::ProcessChannelMode mode) {
        auto* process = new QProcess;
        process->setProcessChannelMode(mode);
        process->start(QString::fromLatin1(path), arguments);
        programs.push_back(process);
        return process;
    }
};
