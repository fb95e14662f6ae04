// A product that only goes into its update mode by hand: the step shows the instructions, waits for the
// device to come in its update mode, then builds the targets and runs the update to its summary. Its own
// program, as the product's configuration is read from the running program's bundle.
#include "firmware_assistant/tests/update_flow.h"

#include <QTextBrowser>

namespace {

using namespace update_flow;

TEST_F(UpdateFlow, TheDeviceSwitchedByHandIsUpdatedToTheSummary) {
    std::vector<std::uint8_t> image;
    const auto file = csrFile("fw.dfu", 0x3C, 5000, image);
    // What the launch knows before any device is there: where, which product ids, which file.
    controller->currLocationID = location(kPort);
    controller->supprtedPIDList = {0x0A10};
    controller->currentDfuPID = {0x0A11};
    controller->dfuFile = QString::fromStdString(file);
    controller->isDfuFile = true;
    begin();
    ASSERT_TRUE(update->manualDfuView);
    EXPECT_TRUE(update->manualDfuView->isVisible());
    EXPECT_TRUE(update->manualDfuView->toPlainText().contains("update mode"));
    EXPECT_EQ(controller->nextButton()->text(), fwuLocalized("Cancel"));
    EXPECT_TRUE(controller->nextButton()->isEnabled());
    EXPECT_TRUE(update->isWaitinngOperation);
    EXPECT_FALSE(update->progressBar->isVisible());

    part = dfuPart(kPort, 0x0A11, 0x0A11);
    settle();
    EXPECT_FALSE(update->manualDfuView);
    EXPECT_FALSE(controller->updateTargetList.empty());
    EXPECT_TRUE(update->progressInfo);
    // After its reset the headset shows in normal mode again.
    ASSERT_TRUE(runSolenne([&] { return showsSummary() || failed(); }));
    pump(5s);
    EXPECT_EQ(part->runningImage(), image);
    expectFinalSummary();
    // One update: the part showing again after its reset started no second one.
    EXPECT_EQ(usageRecords().size(), 1);
    EXPECT_FALSE(controller->isUpdateInProgress());
}

}  // namespace
