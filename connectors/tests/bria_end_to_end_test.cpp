// BriaBridge end to end: the simulated Bria, the Bria link, the caller-id call manager, a virtual
// headset and the device service's stand-in on a private bus.

#include "QXBriaInterface.h"
#include "QXCallerIdCallManager.h"
#include "connector_core/tests/connector_test_support.h"
#include "connector_core/tests/simulated_device_service.h"
#include "connectors/tests/support/bria_desktop.h"
#include "connectors/tests/support/simulated_bria.h"
#include "platform/plist/plist.h"
#include "platform/tests/support/local_servers.h"
#include "platform/tests/support/private_bus.h"
#include "platform/trust/trusted_certificates.h"

#include <gtest/gtest.h>

#include <QDBusConnection>

namespace {

static const bool privateBus = orvik::testing::installPrivateBus();

using callerid::QXSoftPhoneCallManager;
using connectortest::Outputs;
using orvik::testing::SimulatedBria;
using orvik::testing::waitUntil;

class BriaEndToEnd : public connectortest::HeadsetBus {
public:
    void SetUp() override {
        HeadsetBus::SetUp();
        ASSERT_TRUE(deviceService.registerName());
        QXSoftPhoneCallManager::resetSharedInstance();
        QXSoftPhoneCallManager::configure(callerid::Variant::bria);
        manager = QXSoftPhoneCallManager::getSharedInstance();
        headset = solenne();
        device = plugAndGet(headset);
        ASSERT_NE(device, nullptr);
        spy = std::make_unique<connectortest::HeadsetSpy>(device);
        manager->setSP(spy.get());
        manager->setHeadset(spy.get());
        desktop.install("com.CounterPath_Corporation.Bria-5", "Bria 5", "5.1");
        desktop.run("com.CounterPath_Corporation.Bria-5");
    }
    void TearDown() override {
        link.reset();
        QXSoftPhoneCallManager::resetSharedInstance();
        spy.reset();
        HeadsetBus::TearDown();
    }

    void startLink(const QUrl& url) {
        desktop.setPreferences({{"BriaWebLink", url.toString().toStdString()}});
        link = std::make_unique<QXBriaInterface>(&sleep);
    }
    QList<int> statusesSent() const {
        QList<int> statuses;
        for (const auto& call : deviceService.calls()) {
            if (call.member == QLatin1String("updateSoftphoneInfo_softphoneStatus"))
                statuses << call.arguments.value(1).toInt();
        }
        return statuses;
    }
    // Runs the Qt loop and the HID main loop until the condition holds.
    bool until(const std::function<bool()>& condition) {
        return waitUntil([&] {
            settle();
            return condition();
        });
    }

    orvik::testing::BriaDesktop desktop;
    SimulatedDeviceService deviceService;
    orvik::power::SleepWatcher sleep{
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"), QStringLiteral("no-system-bus"))};
    QXSoftPhoneCallManager* manager = nullptr;
    std::shared_ptr<connectortest::VirtualHeadset> headset;
    c_QXDevice* device = nullptr;
    std::unique_ptr<connectortest::HeadsetSpy> spy;
    std::unique_ptr<QXBriaInterface> link;
};

TEST_F(BriaEndToEnd, RingAnswerConnectAndDrop) {
    SimulatedBria bria;
    startLink(bria.url());
    ASSERT_TRUE(until([&] { return statusesSent().contains(9); }));

    // Bria rings: the headset rings and shows the number.
    const QString id = bria.ringIncoming(QStringLiteral("1"));
    ASSERT_TRUE(until([&] { return Outputs::of(*headset).ringer; }));
    EXPECT_TRUE(spy->written.contains(QStringLiteral("callerId 1")));

    // Hook off: Bria is asked to answer, reports the call connected, the hook LED goes on.
    manager->fromHeadsetHookSwitch(true);
    ASSERT_TRUE(until([&] { return Outputs::of(*headset).hook && !Outputs::of(*headset).ringer; }));
    EXPECT_TRUE(bria.requestResources().contains(QStringLiteral("answer")));
    ASSERT_EQ(bria.calls().size(), 1);
    EXPECT_EQ(bria.calls().first().participant.state, QStringLiteral("connected"));
    ASSERT_EQ(manager->allCalls().size(), 1u);
    EXPECT_EQ(manager->allCalls().front()->Id(), id);
    EXPECT_EQ(manager->allCalls().front()->state(), callerid::QXSoftPhoneCall::InProgress);

    // Bria goes away: the device service hears 7, the call ends, the hook goes off.
    bria.drop();
    ASSERT_TRUE(until([&] { return statusesSent().last() == 7 && manager->allCalls().empty(); }));
    EXPECT_FALSE(Outputs::of(*headset).hook);
    EXPECT_FALSE(spy->real.isHeadSetlockedBy(nullptr));
}

TEST_F(BriaEndToEnd, UntrustedCertificateGetsNoConnection) {
    orvik::testing::TempDir folder;
    const auto certificates = orvik::testing::makeTestCertificates(QString::fromStdString(folder.path().string()));
    ASSERT_TRUE(certificates.ready);
    SimulatedBria bria(certificates.untrusted);
    startLink(bria.url());
    ASSERT_TRUE(waitUntil([&] { return statusesSent().contains(7); }));
    orvik::testing::settle();
    EXPECT_TRUE(bria.handshakeRequests().isEmpty());
    EXPECT_FALSE(link->briaService().isConnected());
    EXPECT_FALSE(statusesSent().contains(9));
}

}  // namespace
