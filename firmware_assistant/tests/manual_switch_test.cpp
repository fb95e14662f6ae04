// A product that only goes into its update mode by hand: the step shows the instructions, waits for the
// device to come in its update mode, then builds the targets and runs the update to its summary. Its own
// program, as the product's configuration is read from the running program's bundle.
#include "firmware_assistant/tests/update_flow.h"

#include <QApplication>
#include <QScreen>
#include <QScrollBar>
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

// Instructions in a font twice as large (a reader's larger text): the window grows until they show whole, as
// far as the screen allows; the view never scrolls a part away while the window could still grow.
TEST_F(UpdateFlow, InstructionsInALargerFontShowWholeOrFillTheScreen) {
    struct LargerFont {
        const QFont normal = QApplication::font();
        LargerFont() {
            QFont larger = normal;
            larger.setPointSizeF(normal.pointSizeF() * 2);
            QApplication::setFont(larger);
        }
        ~LargerFont() { QApplication::setFont(normal); }
    } largerFont;
    controller->currLocationID = location(kPort);
    controller->supprtedPIDList = {0x0A10};
    controller->currentDfuPID = {0x0A11};
    std::vector<std::uint8_t> image;
    controller->dfuFile = QString::fromStdString(csrFile("fw.dfu", 0x3C, 500, image));
    controller->isDfuFile = true;
    begin();
    ASSERT_TRUE(update->manualDfuView);
    QWidget* window = controller->window();
    ASSERT_TRUE(window);
    const int frame = window->frameGeometry().height() - window->height();
    const int room = window->screen()->availableGeometry().height() - frame;
    const int lacking = update->manualDfuView->verticalScrollBar()->maximum();
    EXPECT_TRUE(lacking == 0 || window->height() >= room) << lacking << " " << window->height() << " " << room;
}

}  // namespace
