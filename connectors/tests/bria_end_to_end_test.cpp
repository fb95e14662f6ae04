// BriaBridge end to end, in this process: the connector wiring of the program (vended object on a private
// bus, headset provider in the caller-id form, the Bria link) with the simulated Bria, a virtual headset on
// the simulated HID bus and the device service's stand-in.

#include "QXBriaConnector.h"
#include "QXBriaInterface.h"
#include "QXCallerIdCallManager.h"
#include "connectors/tests/support/bria_desktop.h"
#include "connectors/tests/support/connector_end_to_end.h"
#include "connectors/tests/support/simulated_bria.h"
#include "platform/plist/plist.h"
#include "platform/tests/support/private_bus.h"
#include "platform/trust/trusted_certificates.h"

#include <gtest/gtest.h>

#include <QDBusConnection>

namespace {

ORVIK_USE_PRIVATE_BUS();

using callerid::QXSoftPhoneCallManager;
using connectortest::Outputs;
using orvik::testing::SimulatedBria;
using orvik::testing::waitUntil;

class BriaEndToEnd : public connectortest::ConnectorEndToEnd {
public:
    void SetUp() override {
        ConnectorEndToEnd::SetUp();
        QXSoftPhoneCallManager::resetSharedInstance();
        QXSoftPhoneCallManager::configure(callerid::Variant::bria);
        manager = QXSoftPhoneCallManager::getSharedInstance();
        desktop.install("com.CounterPath_Corporation.Bria-5", "Bria 5", "5.1");
        desktop.run("com.CounterPath_Corporation.Bria-5");
    }
    void TearDown() override {
        connector.reset();
        QXSoftPhoneCallManager::resetSharedInstance();
        ConnectorEndToEnd::TearDown();
    }

    // BriaBridge's launch with the headset already plugged in, Bria at `url`.
    void start(const QUrl& url) {
        desktop.setPreferences({{"BriaWebLink", url.toString().toStdString()}});
        launch(briaConnector(), [this](QXHeadSetProvider&) {
            auto made = std::make_shared<QXBriaInterface>(&sleep);
            link = made.get();
            return QXConnectorProgram::linkOf(made);
        });
    }
    static orvik::ipc::Reply ask(const char* selector) { return ConnectorEndToEnd::ask("BriaAgentServer", selector); }

    orvik::testing::BriaDesktop desktop;
    orvik::power::SleepWatcher sleep{
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"), QStringLiteral("no-system-bus"))};
    QXSoftPhoneCallManager* manager = nullptr;
    QXBriaInterface* link = nullptr;
};

TEST_F(BriaEndToEnd, RingAnswerOnTheHeadsetConnectAndDrop) {
    SimulatedBria bria;
    start(bria.url());
    ASSERT_TRUE(until([&] { return statusesSent().contains(9); }));
    EXPECT_EQ(deviceService.calls().front().member, QStringLiteral("resetDeviceSoftphoneInfo"));

    // The device service sees the connector's softphone and the headset through the vended object.
    const auto softphone = ask("getSoftphoneInfo");
    ASSERT_TRUE(softphone) << softphone.error.toStdString();
    EXPECT_EQ(QXStatusSoftphone::fromVariantMap(softphone.value.toMap()), QXStatusSoftphone(link->briaSPName(), 9));
    EXPECT_TRUE(link->briaSPName().startsWith("CounterPath Bria"));
    const auto devices = ask("getDeviceInfo");
    ASSERT_TRUE(devices) << devices.error.toStdString();
    ASSERT_EQ(devices.value.toList().size(), 1);
    EXPECT_EQ(QXStatusDevice::fromVariantMap(devices.value.toList().first().toMap()).productID, "QX0A10");

    // Bria rings: the selected headset rings and shows the number.
    const QString id = bria.ringIncoming(QStringLiteral("1"));
    ASSERT_TRUE(until([&] { return Outputs::of(*headset).ringer; }));
    EXPECT_TRUE(headsetWasSent("1"));

    // The user takes the hook off: Bria is asked to answer, reports the call connected, the hook LED goes on.
    headset->setButton(kHook, true);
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
    EXPECT_FALSE(connector->provider()->selectedHeadset()->isHeadSetlocked());
}

TEST_F(BriaEndToEnd, TheVendedObjectTakesArgumentsOfTheDeclaredKindsOnly) {
    SimulatedBria bria;
    start(bria.url());
    // Connected first: a link torn down in the middle of its host look-up leaves Qt's look-up behind.
    ASSERT_TRUE(until([&] { return statusesSent().contains(9); }));
    const auto devices = ask("getDeviceInfo");
    ASSERT_TRUE(devices) << devices.error.toStdString();
    ASSERT_EQ(devices.value.toList().size(), 1);
    const auto device = QXStatusDevice::fromVariantMap(devices.value.toList().first().toMap());
    const QVariant product = device.productID;
    const QVariant location = QVariant::fromValue(static_cast<qlonglong>(device.lid));

    struct Case {
        const char* what;
        const char* selector;
        QVariantList arguments;
        bool answered;
        int resultType = 0;  // of an answered call; 0: nil
    };
    const Case cases[] = {
        {"declared kinds", "getDFUInfoForProdId:locationId:", {product, location}, true, QMetaType::QVariantList},
        {"a smaller integer widens",
         "getDFUInfoForProdId:locationId:",
         {product, static_cast<int>(device.lid)},
         true,
         QMetaType::QVariantList},
        {"a one-byte result", "getAutoPairingValue:locationId:", {product, location}, true, QMetaType::UChar},
        {"no result", "resetDeviceFromPanicTrace:locId:", {product, location}, true, 0},
        {"a location id as text", "getDFUInfoForProdId:locationId:", {product, QString::number(device.lid)}, false},
        {"one argument short", "getDFUInfoForProdId:locationId:", {product}, false},
        {"one argument over", "setQXHIDForConnectedDevices:", {1, 2}, false},
        {"a number as text", "setQXHIDForConnectedDevices:", {QStringLiteral("1")}, false},
    };
    for (const auto& row : cases) {
        const auto reply = orvik::ipc::Peer("BriaAgentServer", QXServiceProtocols::kDriverDelegate)
                               .call(QString::fromLatin1(row.selector), row.arguments, std::chrono::seconds(10));
        EXPECT_EQ(reply.answered, row.answered) << row.what << ": " << reply.error.toStdString();
        if (reply && row.resultType) {
            EXPECT_EQ(reply.value.typeId(), row.resultType) << row.what;
        } else if (reply) {
            EXPECT_FALSE(reply.value.isValid()) << row.what;
        }
    }
    EXPECT_FALSE(ask("getDFUInfoForProdId:locationId:")) << "no arguments where two are declared";
    EXPECT_TRUE(ask("getSoftphoneInfo")) << "it serves on";
}

TEST_F(BriaEndToEnd, UntrustedCertificateGetsNoConnection) {
    orvik::testing::TempDir folder;
    const orvik::testing::TestTls tls{QString::fromStdString(folder.path().string())};
    ASSERT_TRUE(tls.ready);
    SimulatedBria bria(tls.untrusted);
    start(bria.url());
    ASSERT_TRUE(waitUntil([&] { return statusesSent().contains(7); }));
    orvik::testing::settle();
    EXPECT_TRUE(bria.handshakeRequests().isEmpty());
    EXPECT_FALSE(link->briaService().isConnected());
    EXPECT_FALSE(statusesSent().contains(9));
}

}  // namespace
