#include "Common/QXServiceProtocols.h"
#include "firmware_assistant/QXFwuUpdateServer.h"
#include "platform/ipc/peer.h"
#include "platform/tests/support/private_bus.h"

#include <gtest/gtest.h>

namespace {

static const bool privateBus = orvik::testing::installPrivateBus();

// What the device service asks before it touches a device, over the bus as it asks it.
bool askServer(std::uint64_t location, const QString& product) {
    const auto& protocol = QXServiceProtocols::firmwareUpdaterDelegate();
    const auto* method = protocol.find("isDeviceBeingUpdated:withProductID:");
    const auto arguments = QXServiceProtocols::conformArguments(*method, {QVariant::fromValue(location), product});
    const auto reply = orvik::ipc::Peer(QXServiceProtocols::kFirmwareUpdateServerName, protocol.name)
                           .call(method->selector, *arguments);
    EXPECT_TRUE(reply.answered) << reply.error.toStdString();
    return reply.value.toUInt() != 0;
}

TEST(UpdateServerTest, TheDeviceServiceHearsWhetherADeviceIsBeingUpdated) {
    QXFwuUIController controller;
    QXFwuUpdateServer server(controller);
    ASSERT_TRUE(server.registerName());

    const QString varnokHeadset = QString::number(0x0E01), varnokStm = QString::number(0x0E03);
    struct Case {
        const char* what;
        std::uint64_t current;
        std::size_t assistant;
        bool suite;
        int selectedProduct;
        std::uint64_t asked;
        QString product;
        bool busy;
    };
    const Case cases[] = {
        {"no device selected", 0, 1, true, 0x0E01, 0, varnokHeadset, false},
        {"same location past the first page", 0x14200000, 1, false, 0, 0x14200000, "QX0A1B", true},
        {"same location, suite update", 0x14200000, 0, true, 0, 0x14200000, "QX0A1B", true},
        {"same location still on the first page", 0x14200000, 0, false, 0, 0x14200000, "QX0A1B", false},
        {"other location", 0x14200000, 2, false, 0, 0x14300000, "QX0A1B", false},
        {"Varnok part while its headset updates", 0x14200000, 0, false, 0x0E01, 0x14300000, varnokStm, true},
        {"Varnok part, another device selected", 0x14200000, 0, false, 0x0A1B, 0x14300000, varnokStm, false},
        {"other product while Varnok updates", 0x14200000, 0, false, 0x0E02, 0x14300000, "4000", false},
    };
    for (const auto& test : cases) {
        controller.currLocationID = test.current;
        controller.currAssistantIndex(test.assistant);
        controller.isRunningFromSDK = test.suite;
        controller.currentDevice = std::make_shared<QXFwuUIDevice>();
        controller.currentDevice->setProductID(test.selectedProduct);
        EXPECT_EQ(askServer(test.asked, test.product), test.busy) << test.what;
    }
}

TEST(UpdateServerTest, ASecondServerFindsTheNameTaken) {
    QXFwuUIController controller;
    QXFwuUpdateServer first(controller);
    QXFwuUpdateServer second(controller);
    ASSERT_TRUE(first.registerName());
    EXPECT_EQ(second.registerName().kind, orvik::ipc::RegistrationKind::taken);
}

}  // namespace
