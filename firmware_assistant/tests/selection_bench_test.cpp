// The device-selection page with the real update manager: virtual products on the simulated HID bus,
// their firmware information on a local TLS update server named by the device configuration.
#include "firmware_assistant/tests/controller_bench.h"
#include "firmware_assistant/tests/https_update_server.h"
#include "firmware_assistant/tests/selection_fixture.h"
#include "fwu_manager/tests/update_bench.h"
#include "platform/tests/support/private_bus.h"
#include "platform/workers/worker_pool.h"

#include <QTest>

namespace {

using namespace fwu_testing;

// Takes the selection page from plug-in to the Continue click against the real fetch path.
// Plugging a virtual headset makes the controller list it and the page ask the local server for
// firmware information; the tests then read the page's status, the alerts shown and the index of
// the current page. A route must be registered before the product is plugged, because plugging is
// what sets off the request. Each test starts from a running chain of two pages, selection at
// index 0 and a blank one at index 1.
class SelectionOnTheBench : public ControllerBench {
protected:
    void SetUp() override {
        UpdateBench::SetUp();
        ASSERT_TRUE(server.ready());
        // The server has to be up before this line, as its address goes into the configuration,
        // and the configuration has to be complete before the controller starts.
        configureFirmwareUrl(server.url("/solenne.xml").toStdString());
        startController();
        ASSERT_EQ(controller->addAssistant(page), 0);
        ASSERT_EQ(controller->addAssistant(std::make_shared<NextStep>()), 0);
        ASSERT_TRUE(controller->run());
        settle();
    }

    void plugProduct(std::uint16_t productId, std::uint8_t port, std::uint16_t firmwareProductId) {
        auto config = headsetConfig(productId, port);
        // The product carries two ids: the one it is plugged with, and the firmware id that later
        // turns up in currentDfuPID. Its fixed version 1.2.3 is what the served version is judged
        // against, so 1.3.0 counts as new.
        config.productTypeId = productId;
        config.firmwareProductId = firmwareProductId;
        config.firmwareVersion = "1.2.3";
        plug(orvik::hid::VirtualHeadset::create(config));
        settle();
    }
    bool waitForStatus(QXFwuSelectionStatus status) {
        // The fetch finishes asynchronously, so the status is waited for, up to 20 seconds; false
        // means it was not reached in that time.
        return orvik::testing::waitUntil([&] { return page->firmwareStatus() == status; }, std::chrono::seconds(20));
    }
    std::vector<std::int64_t> alertCodes() const {
        std::vector<std::int64_t> codes;
        for (const auto& alert : alerts.shown)
            codes.push_back(alert.code);
        return codes;
    }

    HttpsUpdateServer server;
    std::shared_ptr<QXFwuUIDeviceSelection> page = std::make_shared<QXFwuUIDeviceSelection>();
};

TEST_F(SelectionOnTheBench, PluggedHeadsetIsFetchedJudgedAndContinued) {
    server.route("/solenne.xml", firmwareInfo("1.3.0", server.url("/solenne-1.3.0.dfu")));
    plugProduct(0x0A10, 2, 0x0A11);
    ASSERT_TRUE(controller->currentDevice);
    ASSERT_TRUE(waitForStatus(QXFwuSelectionStatus::newFirmware));
    EXPECT_EQ(server.requests("/solenne.xml"), 1);
    EXPECT_EQ(controller->serverFilePath, server.url("/solenne-1.3.0.dfu"));
    EXPECT_TRUE(controller->isDfuFile);

    QTest::mouseClick(controller->nextButton(), Qt::LeftButton);
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(controller->currAssistantIndex(), 1u);
    EXPECT_EQ(controller->currentDfuPID, std::vector<int>{0x0A11});
}

TEST_F(SelectionOnTheBench, SecondIdenticalHeadsetRefusesContinue) {
    server.route("/solenne.xml", firmwareInfo("1.3.0", server.url("/solenne-1.3.0.dfu")));
    plugProduct(0x0A10, 2, 0x0A11);
    // Same ids on another port: the list holds two records that differ in where they are plugged,
    // and Continue then answers with alert 100 and stays on index 0.
    plugProduct(0x0A10, 3, 0x0A11);
    ASSERT_EQ(controller->attachedDeviceList.size(), 2u);
    ASSERT_TRUE(waitForStatus(QXFwuSelectionStatus::newFirmware));
    QTest::mouseClick(controller->nextButton(), Qt::LeftButton);
    EXPECT_EQ(alertCodes(), std::vector<std::int64_t>{100});
    EXPECT_EQ(controller->currAssistantIndex(), 0u);
}

// The Solenne 20 with a supply of its own, as its configuration may say.
class SelfPoweredSelection : public SelectionOnTheBench {
protected:
    void SetUp() override {
        const std::string onTheBus =
            "<parameter name=\"IS_SELF_POWERED\"><deviceAccess>ReadOnly</deviceAccess><defaultValue>false";
        const auto at = configuration.find(onTheBus);
        ASSERT_NE(at, std::string::npos);
        // The searched text ends in the five letters of "false", so its end minus 5 is where that
        // word starts, and just the value is swapped for "true". This comes before the base SetUp
        // because the controller is started there.
        configuration.replace(at + onTheBus.size() - 5, 5, "true");
        SelectionOnTheBench::SetUp();
    }
};

// The power source the page records as the user goes on from it picks the message of a failed update's
// alert (a headset on the bus's power is the default).
TEST_F(SelfPoweredSelection, TheChosenDevicesPowerSourcePicksTheFailedUpdatesMessage) {
    server.route("/solenne.xml", firmwareInfo("1.3.0", server.url("/solenne-1.3.0.dfu")));
    plugProduct(0x0A10, 2, 0x0A11);
    ASSERT_TRUE(controller->currentDevice);
    ASSERT_TRUE(waitForStatus(QXFwuSelectionStatus::newFirmware));
    QTest::mouseClick(controller->nextButton(), Qt::LeftButton);
    ASSERT_EQ(controller->currAssistantIndex(), 1u);
    ASSERT_TRUE(alerts.shown.empty());

    // The alert is raised directly, with no update run; the Continue click above has already made
    // the page record the power source that this message depends on.
    controller->showCriticalErrorMessage(103);
    ASSERT_EQ(alertCodes(), std::vector<std::int64_t>{103});
    EXPECT_EQ(alerts.shown[0].informative, fwuLocalized("FW UpdateFailed SelfPoweredDevice"));
}

TEST_F(SelectionOnTheBench, ProductTheUpdaterDoesNotOfferIsRefused) {
    plugProduct(0x0B55, 2, 0x0B54);
    ASSERT_EQ(controller->attachedDeviceList.size(), 1u);
    // No wait is needed here: the verdict is there once the plug has settled, and the request
    // count of 0 below shows that it was reached without asking the server.
    EXPECT_EQ(page->firmwareStatus(), QXFwuSelectionStatus::notSupported);
    QTest::mouseClick(controller->nextButton(), Qt::LeftButton);
    EXPECT_EQ(alertCodes(), std::vector<std::int64_t>{303});
    EXPECT_EQ(server.requests("/solenne.xml"), 0);
}

}  // namespace
