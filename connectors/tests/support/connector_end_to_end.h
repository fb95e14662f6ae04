#pragma once
// A caller-id connector's program wiring run inside the test: the shared connector application with its
// vended object on the test's private bus, a virtual headset on the simulated HID bus plugged in before the
// launch, and the device service's stand-in. The test makes the link around the connector's own description.
//
//     class BriaEndToEnd : public connectortest::ConnectorEndToEnd {};
//     launch(briaConnector(), [](QXHeadSetProvider&) { ... return QXConnectorProgram::Link{...}; });

#include "QXConnectorProgram.h"
#include "QXServiceProtocols.h"
#include "connector_core/tests/connector_test_support.h"
#include "connector_core/tests/simulated_device_service.h"
#include "platform/files/atomic_file.h"
#include "platform/ipc/peer.h"
#include "platform/paths/paths.h"
#include "platform/tests/support/local_servers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace connectortest {

class ConnectorEndToEnd : public HeadsetBus {
public:
    static constexpr std::uint16_t kHook = 0x20;

    void SetUp() override {
        HeadsetBus::SetUp();
        ASSERT_TRUE(deviceService.registerName());
    }
    void TearDown() override {
        connector.reset();
        HeadsetBus::TearDown();
    }

    void launch(QXConnectorProgram::Description description,
                const std::function<QXConnectorProgram::Link(QXHeadSetProvider&)>& makeLink) {
        // The user's copy of the program's device settings, as the program's first run leaves it.
        const auto settings = orvik::paths::userApplicationSupport() / description.program / "DeviceSettings.xml";
        std::filesystem::create_directories(settings.parent_path());
        orvik::files::writeAtomically(settings,
                                      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                      "<deviceSettings formatVersion=\"2.0\"></deviceSettings>\n");
        headset = solenne();
        backend->plug(headset);
        connector = std::make_unique<QXConnectorProgram::Application>(std::move(description));
        connector->didFinishLaunching(makeLink);
        settle();
    }
    QList<int> statusesSent() const { return deviceService.softphoneStatuses(); }
    // Runs the Qt loop and the HID main loop until the condition holds.
    bool until(const std::function<bool()>& condition) {
        return orvik::testing::waitUntil([&] {
            settle();
            return condition();
        });
    }
    // A call of the device service to the connector's vended object.
    static orvik::ipc::Reply ask(const QString& connectorName, const char* selector) {
        return orvik::ipc::Peer(connectorName, QXServiceProtocols::kDriverDelegate)
            .call(QString::fromLatin1(selector), {}, std::chrono::seconds(10));
    }
    // Whether a QXP packet to the headset carried the text (the caller id).
    bool headsetWasSent(const QByteArray& text) const {
        for (const auto& packet : headset->requests()) {
            if (QByteArray(reinterpret_cast<const char*>(packet.data()), static_cast<qsizetype>(packet.size()))
                    .contains(text))
                return true;
        }
        return false;
    }

    SimulatedDeviceService deviceService;
    std::shared_ptr<VirtualHeadset> headset;
    std::unique_ptr<QXConnectorProgram::Application> connector;
};

}  // namespace connectortest
