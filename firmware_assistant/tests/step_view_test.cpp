/*
 * Checks the painted list of update steps: the distance between rows, the state of each step, the
 * pixels drawn and what a screen reader is told. The fixture's view is 180 by 200 points with a
 * red dot for done, green for current and blue for coming, so a pixel's colour tells the state of
 * its row. Tests fill the view with setSteps, move the marker with selectStep and then read the
 * result back. The last test sizes a single cell without a view.
 */
#include "firmware_assistant/QXFwuUIController/QXFwuUIStepView.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QImage>

namespace {

using State = QXFwuUIStepView::StepState;

QImage square(int side, QColor colour) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// A view whose cells are exactly 16 points high: 16-point dots and a text smaller than that.
struct StepViewTest : ::testing::Test {
    StepViewTest() {
        view.resize(180, 200);
        view.setPrevStepImg(square(16, Qt::red));
        view.setCurrStepImg(square(16, Qt::green));
        view.setNextStepImg(square(16, Qt::blue));
        QXFwuTextAttributes small;
        // Eight pixels keeps the text lower than the 16-point dot, so the dot alone sets the cell
        // height.
        small.font.setPixelSize(8);
        // The three states share one set of attributes, so a step's size does not change with its
        // state.
        const auto attributes = std::make_shared<const QXFwuTextAttributes>(small);
        view.setPrevStepTextAttrs(attributes);
        view.setCurrStepTextAttrs(attributes);
        view.setNextStepTextAttrs(attributes);
    }
    QStringList names(int count) {
        QStringList steps;
        for (int i = 0; i < count; ++i)
            steps << QString("Step %1").arg(i);
        return steps;
    }
    QXFwuUIStepView view;
};

TEST_F(StepViewTest, PitchIsTwentyFiveWhenThereIsRoomAndNeverLessThanACell) {
    struct Case {
        int steps;
        double pitch;
    };
    // In a view 200 points high, two steps get the full 25, five are squeezed to 19, and twelve
    // stop at 16, the height of a cell, so that rows do not overlap.
    for (const auto& [steps, pitch] : {Case{5, 19}, Case{2, 25}, Case{12, 16}}) {
        view.setSteps(names(steps));
        EXPECT_EQ(view.cellHeight(), 16);
        EXPECT_DOUBLE_EQ(view.calculatedSpacing(), pitch) << steps << " steps";
    }
}

TEST_F(StepViewTest, StatesRunFromDoneThroughCurrentToComing) {
    struct Case {
        QStringList steps;
        QString current;
        std::vector<State> states;
    };
    // In the last case "B" occurs twice: the marker goes to the first one and the second counts as
    // still to come.
    const Case cases[] = {
        {{"A", "B", "C"}, "B", {State::done, State::current, State::coming}},
        {{"A", "B", "C"}, "A", {State::current, State::coming, State::coming}},
        {{"A", "B", "B", "C"}, "B", {State::done, State::current, State::coming, State::coming}},
    };
    for (const auto& test : cases) {
        view.setSteps(test.steps);
        ASSERT_EQ(view.selectStep(test.current), 0);
        EXPECT_EQ(view.stepStates(), test.states) << test.current.toStdString();
    }
}

TEST_F(StepViewTest, AListStartsAtItsFirstStepAndAnUnknownStepKeepsTheMarker) {
    view.setSteps({"Select", "Update", "Done"});
    // No step has been selected yet; setSteps itself put the marker on the first one.
    EXPECT_EQ(view.currentStep(), "Select");
    EXPECT_EQ(view.selectStep("Update"), 0);
    EXPECT_EQ(view.selectStep("Configure"), QXFwuUIStepView::kBadStep);
    EXPECT_EQ(view.currentStep(), "Update");
    view.clearSteps();
    EXPECT_TRUE(view.currentStep().isEmpty());
    EXPECT_TRUE(view.stepStates().empty());
}

TEST_F(StepViewTest, OneRenderDrawsEachDotOfItsStateFromTwentyFivePointsBelowTheTop) {
    view.setSteps({"A", "B", "C"});
    view.selectStep("B");
    QImage canvas(view.size(), QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background, so pixels the view does not paint stay
    // transparent and the alpha check above the first dot means something.
    view.render(&canvas, QPoint(), QRegion(), QWidget::DrawChildren);
    // The dots sit at the left edge, one pitch apart, the first with its top 25 points below the view's top.
    const int pitch = int(view.calculatedSpacing());
    // Column 8 runs through the middle of a 16-point dot. Row 24 is just above the first dot and
    // row 25 is its top row.
    EXPECT_EQ(canvas.pixelColor(8, 24).alpha(), 0);
    EXPECT_EQ(canvas.pixelColor(8, 25), QColor(Qt::red));
    EXPECT_EQ(canvas.pixelColor(8, 25 + pitch), QColor(Qt::green));
    EXPECT_EQ(canvas.pixelColor(8, 25 + 2 * pitch), QColor(Qt::blue));
}

// A screen reader reads the painted steps as a list, each item the step's name and where the update stands,
// and hears the items change as the marker moves or the list is replaced.
TEST_F(StepViewTest, AScreenReaderReadsEachStepWithItsState) {
    view.setSteps({"Select Device", "Configure", "Update"});
    view.show();
    // Fetched once and used through all the list changes below, so the same interface has to
    // follow the view's current steps.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_FALSE(list->text(QAccessible::Name).isEmpty());
    const auto items = [list] {
        QStringList read;
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface* item = list->child(i);
            EXPECT_EQ(item->role(), QAccessible::ListItem);
            EXPECT_EQ(item->parent(), list);
            EXPECT_EQ(list->indexOfChild(item), i);
            EXPECT_FALSE(item->rect().isEmpty());
            read << item->text(QAccessible::Name);
        }
        return read;
    };
    EXPECT_EQ(items(), QStringList({"Select Device, current", "Configure, to come", "Update, to come"}));
    ASSERT_EQ(view.selectStep("Update"), 0);
    EXPECT_EQ(items(), QStringList({"Select Device, done", "Configure, done", "Update, current"}));
    // The marker stood on "Update", which the new list does not have; a new list starts at its
    // first step again.
    view.setSteps({"Select Device"});
    EXPECT_EQ(items(), QStringList({"Select Device, current"}));
    view.clearSteps();
    EXPECT_EQ(list->childCount(), 0);
}

// Where a screen reader looks for the items: each on its step's row, the current one selected, all of them
// gone with the view or with a shorter list; the list itself is read, with nothing to choose.
TEST_F(StepViewTest, TheStepItemsLieOnTheirRowsAndGoWithTheirSteps) {
    view.setSteps({"A", "B", "C"});
    ASSERT_EQ(view.selectStep("B"), 0);
    view.show();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->state().readOnly);
    // Kept from before the list shrinks, to see at the end what becomes of an item whose step is
    // gone.
    QAccessibleInterface* last = list->child(2);
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface* item = list->child(i);
        const QRect row = item->rect();
        EXPECT_EQ(row.left(), view.mapToGlobal(QPoint(0, 0)).x());
        // stepFrame measures y from the bottom, while Qt measures from the top. A 16-point cell
        // whose top is 25 down in a 200-point view has y 159, and 200 - 159 - 16 gives 25 back.
        EXPECT_EQ(row.top(),
                  view.mapToGlobal(QPoint(0, int(view.height() - view.stepFrame(i).y - view.cellHeight()))).y());
        EXPECT_EQ(list->childAt(row.center().x(), row.center().y()), item);
        EXPECT_EQ(item->state().selected, i == 1);
        EXPECT_FALSE(item->state().invisible);
        EXPECT_TRUE(item->text(QAccessible::Description).isEmpty());
    }
    // The last line of the view lies well below the three rows: with a pitch of at most 25 they
    // end by 25 + 2 * 25 + 16 = 91 of 200.
    const QPoint below = view.mapToGlobal(QPoint(1, view.height() - 1));
    EXPECT_EQ(list->childAt(below.x(), below.y()), nullptr);
    EXPECT_EQ(list->indexOfChild(list), -1);

    view.hide();
    EXPECT_TRUE(list->child(0)->state().invisible);
    view.setSteps({"A", "B"});
    // The old interface can still be called, but it reports itself invalid, has no index and gives
    // an empty name.
    EXPECT_FALSE(last->isValid());
    EXPECT_EQ(list->indexOfChild(last), -1);
    EXPECT_TRUE(last->text(QAccessible::Name).isEmpty());
}

TEST(StepCellTest, SizeIsDotSpaceAndTextAndAMissingPartKeepsItsSize) {
    QXFwuUStepCell cell;
    EXPECT_EQ(cell.cellSize(), QSizeF(0, 0));
    cell.setImage(square(12, Qt::gray));
    // 12 for the dot plus 5 of space; the space counts even while there is no text.
    EXPECT_EQ(cell.cellSize(), QSizeF(17, 12));
    QXFwuTextAttributes big;
    // Thirty pixels makes the text taller than the 12-point dot, so the cell's height now has to
    // come from the text.
    big.font.setPixelSize(30);
    cell.setStringAttributes(std::make_shared<const QXFwuTextAttributes>(big));
    cell.setStringValue("Update");
    const auto text = cell.textSize();
    EXPECT_GT(text.height(), 12);
    EXPECT_EQ(cell.cellSize(), QSizeF(12 + 5 + text.width(), text.height()));
    // A null image takes the picture away but not its room: the size of the last real image stays.
    cell.setImage(QImage());
    EXPECT_EQ(cell.imageSize(), QSizeF(12, 12));
}

}  // namespace
