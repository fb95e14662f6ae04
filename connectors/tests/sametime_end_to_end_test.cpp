// SametimeBridge end to end, in this process: the connector wiring of the program (vended object on a private
// bus, headset provider in the caller-id form, the Sametime link) with the simulated plug-in, a virtual headset
// on the simulated HID bus and the device service's stand-in.

#include "QXCallerIdCallManager.h"
#include "QXSameTimeConnector.h"
#include "QXSameTimeInterface.h"
#include "QXStatusAppDO.h"
#include "connectors/tests/support/connector_end_to_end.h"
#include "connectors/tests/support/simulated_sametime.h"
#include "platform/tests/support/private_bus.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

ORVIK_USE_PRIVATE_BUS();

using callerid::QXSoftPhoneCallManager;
using connectortest::Outputs;
using namespace std::chrono_literals;

constexpr std::uint16_t kRedial = 0x24;

class SametimeEndToEnd : public connectortest::ConnectorEndToEnd {
public:
    void SetUp() override {
        ConnectorEndToEnd::SetUp();  // makes the application the plug-in's server needs
        plugin.emplace();
        bundle.emplace(plugin->port());
        QXSoftPhoneCallManager::resetSharedInstance();
        QXSoftPhoneCallManager::configure(callerid::Variant::sametime);
        manager = QXSoftPhoneCallManager::getSharedInstance();
        desktop.run();
    }
    void TearDown() override {
        connector.reset();
        QXSoftPhoneCallManager::resetSharedInstance();
        plugin.reset();
        ConnectorEndToEnd::TearDown();
    }
    void start() {
        launch(sametimeConnector(), [this](QXHeadSetProvider&) {
            return QXConnectorProgram::linkOf(std::make_shared<QXSameTimeInterface>(orvik::Bundle(bundle->folder())));
        });
        elapse(0ms);
        ASSERT_TRUE(until([&] { return plugin->isConnected(); }));
    }

    std::optional<orvik::testing::SimulatedSametimePlugin> plugin;
    std::optional<orvik::testing::SametimeBundle> bundle;
    orvik::testing::SametimeDesktop desktop;
    QXSoftPhoneCallManager* manager = nullptr;
};

TEST_F(SametimeEndToEnd, LoginRingAnswerOnTheHeadsetAndALostPlugin) {
    start();
    plugin->send({"LoginEvent 0 alice"});
    ASSERT_TRUE(until([&] { return statusesSent().contains(9); }));
    const auto softphone = ask("SametimeAgentServer", "getSoftphoneInfo");
    ASSERT_TRUE(softphone) << softphone.error.toStdString();
    EXPECT_EQ(QXStatusSoftphone::fromVariantMap(softphone.value.toMap()), QXStatusSoftphone("IBM Sametime", 9));

    // The plug-in reports a call: the headset rings and shows the caller's name.
    plugin->send({"IncomingCallEvent 17 CN=Front Desk,OU=Sales"});
    ASSERT_TRUE(until([&] { return Outputs::of(*headset).ringer; }));
    EXPECT_TRUE(headsetWasSent("FrontDesk"));

    // The user takes the hook off: the plug-in is asked to accept; it reports the call connected.
    headset->setButton(kHook, true);
    ASSERT_TRUE(until([&] { return plugin->requests().contains("AcceptCallRequest 17 \r\n"); }));
    plugin->send({"ConnectedCallEvent 17 alice"});
    ASSERT_TRUE(until([&] { return Outputs::of(*headset).hook && !Outputs::of(*headset).ringer; }));

    // The plug-in goes: the manager loses its link and the call, the device service hears 3.
    plugin->close();
    ASSERT_TRUE(until([&] { return manager->softphoneLink() == nullptr && statusesSent().last() == 3; }));
    EXPECT_TRUE(manager->allCalls().empty());
    EXPECT_FALSE(Outputs::of(*headset).hook);
}

TEST_F(SametimeEndToEnd, RedialOnTheHeadsetWhenSametimeIsPreferred) {
    deviceService.setPreferredSoftphone("IBM Sametime");
    start();
    plugin->send({"LoginEvent 0 alice"});
    ASSERT_TRUE(until([&] { return statusesSent().contains(9); }));
    plugin->send({"OutgoingCallEvent 4 bob", "EndCallEvent 4 bob"});
    ASSERT_TRUE(until([&] { return manager->redialNumber() == "bob" && manager->allCalls().empty(); }));

    headset->pressButton(kRedial);
    ASSERT_TRUE(until([&] { return plugin->requests().contains("RedialRequest bob \r\n"); }))
        << plugin->received().toStdString();
}

}  // namespace
