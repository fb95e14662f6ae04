/*
 * Asks, through the device service's own client on a private session bus, whether a device is
 * being updated, and checks the server's answer. The server reads its answer from the controller's
 * state at the moment of the question, so the tests set the controller's fields and then ask. A
 * name has one owner at a time, which the later tests use: one with no server, one with two in
 * this process, and one that starts the real program beside a running server.
 */
#include "device_service/QXDisObj.h"
#include "firmware_assistant/QXFwuUpdateServer.h"
#include "platform/tests/support/private_bus.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <QProcess>
#include <fstream>
#include <optional>

namespace {

ORVIK_USE_PRIVATE_BUS();

// What the device service asks before it touches a device, through its own client, which answers later.
bool askServer(std::uint64_t location, const QString& product) {
    QXDisObj client;
    // Empty until the callback runs, which tells an answer of false from no answer yet.
    std::optional<bool> busy;
    client.isDeviceBeingUpdatedbyFWU(location, product, [&busy](bool answer) { busy = answer; });
    EXPECT_TRUE(orvik::testing::waitUntil([&] { return busy.has_value(); }, std::chrono::seconds(30)));
    // After a timeout this gives false, but the failed expectation above has already marked the
    // test, so a row expecting false cannot pass by silence.
    return busy.value_or(false);
}

TEST(UpdateServerTest, TheDeviceServiceHearsWhetherADeviceIsBeingUpdated) {
    QXFwuUIController controller;
    QXFwuUpdateServer server;
    ASSERT_TRUE(server.registerName());

    // Products travel as decimal text: 0x0E01 is sent as "3585", 0x0E03 as "3587".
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
    // An equal location counts once the assistant index is past 0 or the suite runs the update;
    // location 0 never matches, even against itself. The Varnok rows differ in location, so there
    // the selected product decides.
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
    EXPECT_FALSE(askServer(0x14200000, "QX0A1B")) << "no controller made yet";
    server.setController(&controller);
    for (const auto& test : cases) {
        controller.currLocationID = test.current;
        controller.currAssistantIndex(test.assistant);
        controller.isRunningFromSDK = test.suite;
        // A fresh device for each row, so no product is carried over from the row before.
        controller.currentDevice = std::make_shared<QXFwuUIDevice>();
        controller.currentDevice->setProductID(test.selectedProduct);
        EXPECT_EQ(askServer(test.asked, test.product), test.busy) << test.what;
    }
}

TEST(UpdateServerTest, WithoutTheUpdaterRunningNothingIsBeingUpdated) {
    EXPECT_FALSE(askServer(0x14200000, "QX0A1B"));
}

// Both servers exist before either registers, so the order of the registerName calls decides who
// owns the name.
TEST(UpdateServerTest, ASecondServerFindsTheNameTaken) {
    QXFwuUIController controller;
    QXFwuUpdateServer first(&controller);
    QXFwuUpdateServer second(&controller);
    ASSERT_TRUE(first.registerName());
    EXPECT_EQ(second.registerName().kind, orvik::ipc::RegistrationKind::taken);
}

// A running FirmwareAssistant is posed by a process of its command's name started on this session's bus,
// with this test's server and a download in the work folder, while the real program starts from the
// command line. (The test program itself cannot pose: it was started before the private bus existed, so it
// does not count as a program of this session.)
TEST(UpdateServerTest, ACommandLineSecondCopyEndsAtOnceAndTheFirstGoesOn) {
    orvik::testing::TempDir scratch;
    const auto pose = scratch.path() / "orvik-firmware";
    std::filesystem::create_symlink("/bin/sleep", pose);
    QProcess running;
    running.start(QString::fromStdString(pose.string()), {"60"});
    ASSERT_TRUE(running.waitForStarted());
    // Set before the work folder is computed and before the second copy starts, because a child
    // process inherits the environment as it is at its start.
    orvik::testing::ScopedEnv data("XDG_DATA_HOME", scratch.path().string());
    QXFwuUIController controller;
    controller.currLocationID = 0x14200000;
    controller.isRunningFromSDK = true;
    QXFwuUpdateServer first(&controller);
    ASSERT_TRUE(first.registerName());
    const auto folder = QXFwuUIController::firmwareWorkFolder();
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "fw.dfu") << "firmware";

    QProcess second;
    second.start(ORVIK_FIRMWARE_ASSISTANT, {"CommandLine", "45067", "/tmp/fw.dfu"});
    const bool ended = second.waitForFinished(60000);
    // Stopped before the assertion, which would leave the test at once on failure.
    running.kill();
    running.waitForFinished();
    ASSERT_TRUE(ended);
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(
        second.readAllStandardError().contains("orvik-firmware: Orvik Firmware Assistant is already running.\n"));
    EXPECT_TRUE(std::filesystem::exists(folder / "fw.dfu")) << "the first copy's download stays";
    EXPECT_TRUE(askServer(0x14200000, "QX0A1B")) << "the first copy still answers the device service";
}

}  // namespace
