// The pane's own widgets as a keyboard and a screen reader user meet them.

#include "platform/pane_host/on_off_switch.h"
#include "platform/pane_host/progress_overlay.h"
#include "platform/tests/support/layout_check.h"
#include "platform/tests/support/private_bus.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// The switch the way a screen reader turns it: by the action its interface offers.
void turnByAction(orvik::OnOffSwitch& control) {
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(&control);
    ASSERT_TRUE(read && read->actionInterface());
    ASSERT_EQ(read->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::toggleAction()});
    read->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
}

}  // namespace

// Turned by a screen reader, a switch runs its action as a click does: shown on, and told so.
TEST(OnOffSwitch, AScreenReadersToggleClicksIt) {
    orvik::OnOffSwitch control;
    control.setAccessibleName(QStringLiteral("Automatic search"));
    std::vector<bool> clicks;
    QObject::connect(&control, &QAbstractButton::clicked, [&](bool on) { clicks.push_back(on); });
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(&control);
    EXPECT_EQ(read->role(), QAccessible::CheckBox);
    EXPECT_EQ(read->text(QAccessible::Name), "Automatic search");
    EXPECT_TRUE(read->state().checkable);
    EXPECT_FALSE(read->state().checked);

    turnByAction(control);
    EXPECT_EQ(clicks, std::vector<bool>{true});
    EXPECT_TRUE(read->state().checked);
    turnByAction(control);
    EXPECT_EQ(clicks, (std::vector<bool>{true, false}));

    control.setEnabled(false);
    turnByAction(control);
    EXPECT_EQ(clicks.size(), 2u);
    EXPECT_FALSE(control.isChecked());
}

// The overlay takes the keyboard while shown and hands it back once hidden: kept, every key would end in it.
TEST(ProgressOverlay, HiddenItHandsTheKeyboardBack) {
    QWidget window;
    auto* field = new QLineEdit(&window);
    auto* button = new QPushButton(QStringLiteral("Start"), &window);
    auto* column = new QVBoxLayout(&window);
    column->addWidget(field);
    column->addWidget(button);
    window.show();
    // Made over a window laid out already, it covers the whole of it.
    auto* overlay = new orvik::ProgressOverlay(&window, QStringLiteral("Working"));

    button->setFocus();
    overlay->showOverlay();
    EXPECT_EQ(overlay->geometry(), window.rect());
    EXPECT_EQ(window.focusWidget(), overlay);
    overlay->hideOverlay();
    EXPECT_EQ(window.focusWidget(), button);

    // The control that had it went while the overlay showed (its row was drawn anew): the keyboard is nowhere.
    overlay->showOverlay();
    delete button;
    overlay->hideOverlay();
    EXPECT_EQ(window.focusWidget(), nullptr);
}

// While a search holds a sheet, every control under the overlay says it is disabled and takes neither click,
// key nor Tab, Close included; the overlay holds the keyboard, named for a screen reader; hidden, it gives
// back what it took and nothing more.
TEST(ProgressOverlay, TheCoveredControlsSayTheyAreDisabledAndTheOverlayHoldsTheKeyboard) {
    QWidget window;
    auto* field = new QLineEdit(&window);
    auto* start = new QPushButton(QStringLiteral("Start"), &window);
    auto* unavailable = new QPushButton(QStringLiteral("Connect"), &window);
    unavailable->setEnabled(false);
    auto* close = new QPushButton(QStringLiteral("Close"), &window);
    auto* column = new QVBoxLayout(&window);
    for (QWidget* control : std::initializer_list<QWidget*>{field, start, unavailable, close})
        column->addWidget(control);
    auto* overlay = new orvik::ProgressOverlay(&window, QStringLiteral("Searching for headsets"));
    EXPECT_EQ(overlay->accessibleName(), "Searching for headsets");
    // A row drawn after the overlay was made lies under it all the same.
    auto* late = new QPushButton(QStringLiteral("Reset Now"), &window);
    column->insertWidget(0, late);
    window.resize(300, 200);
    window.show();
    QApplication::processEvents();

    start->setFocus();
    overlay->showOverlay();
    overlay->showOverlay();  // asked twice, it still knows where the keyboard was
    for (QWidget* control : std::initializer_list<QWidget*>{late, field, start, close}) {
        EXPECT_FALSE(control->isEnabled()) << control->metaObject()->className();
        EXPECT_EQ(window.childAt(control->geometry().center()), overlay);
    }
    EXPECT_EQ(window.focusWidget(), overlay);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(overlay)->state().focusable);
    // It lies over the controls on purpose: the layout check lets it.
    EXPECT_EQ(orvik::testing::layoutFaults(&window, QStringLiteral("busy")).join('\n').toStdString(), "");
    // Laid out anew (a larger font), it covers the whole window from the resize on.
    window.resize(400, 300);
    EXPECT_EQ(overlay->geometry(), window.rect());
    // Tab stays on the overlay: none of the covered controls takes it.
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(overlay, &tab);
    EXPECT_EQ(window.focusWidget(), overlay);

    overlay->hideOverlay();
    for (QWidget* control : std::initializer_list<QWidget*>{late, field, start, close})
        EXPECT_TRUE(control->isEnabled()) << control->metaObject()->className();
    EXPECT_FALSE(unavailable->isEnabled()) << "what the sheet disabled stays so";
    EXPECT_EQ(window.focusWidget(), start);
    EXPECT_EQ(window.childAt(field->geometry().center()), field);

    // A control the sheet disabled in between stays disabled once the overlay has shown again and gone.
    field->setEnabled(false);
    overlay->showOverlay();
    overlay->hideOverlay();
    EXPECT_FALSE(field->isEnabled());
}

// The keyboard moved on by the user while the overlay showed (to a control it does not cover) stays there
// when it goes; shown again meanwhile, it still hands the keyboard back to where it was before it first came.
TEST(ProgressOverlay, TheKeyboardGoesBackOnlyFromWhereTheOverlayPutIt) {
    QWidget window;
    auto* panel = new QWidget(&window);
    auto* start = new QPushButton(QStringLiteral("Start"), panel);
    (new QVBoxLayout(panel))->addWidget(start);
    auto* search = new QLineEdit(&window);
    auto* column = new QVBoxLayout(&window);
    column->addWidget(panel);
    column->addWidget(search);
    window.show();
    auto* overlay = new orvik::ProgressOverlay(panel, QStringLiteral("Working"));

    start->setFocus();
    overlay->showOverlay();
    search->setFocus();
    overlay->hideOverlay();
    EXPECT_EQ(window.focusWidget(), search);

    start->setFocus();
    overlay->showOverlay();
    search->setFocus();
    overlay->showOverlay();
    overlay->hideOverlay();
    EXPECT_EQ(window.focusWidget(), start);
}

namespace {

// The spinner's twelve ticks, each 14 px from the centre at a multiple of 30 degrees: how much brighter
// than the dimmed window each shows.
std::vector<int> tickBrightness(const QImage& picture) {
    const QPoint centre = picture.rect().center();
    const int dim = qGray(picture.pixel(2, 2));
    std::vector<int> ticks;
    for (int i = 0; i < 12; ++i) {
        const double angle = i * 30 * std::numbers::pi / 180;
        const QPoint at(centre.x() + int(std::lround(-14 * std::sin(angle))),
                        centre.y() + int(std::lround(14 * std::cos(angle))));
        ticks.push_back(qGray(picture.pixel(at)) - dim);
    }
    return ticks;
}

int brightest(const std::vector<int>& ticks) {
    return int(std::max_element(ticks.begin(), ticks.end()) - ticks.begin());
}

}  // namespace

// Shown, it dims what it covers and turns a spinner of ticks fading behind the brightest; the spinner redraws
// itself a frame at a time, no more often than a frame in 50 ms; hidden, the overlay wakes nothing.
TEST(ProgressOverlay, ItDimsTheWindowAndItsSpinnerTurnsUntilHidden) {
    QWidget window;
    window.setAutoFillBackground(true);
    window.setPalette(QPalette(Qt::white));
    window.resize(200, 150);
    auto* overlay = new orvik::ProgressOverlay(&window, QStringLiteral("Working"));
    window.show();
    QApplication::processEvents();
    const int light = qGray(window.grab().toImage().pixel(2, 2));
    int paints = 0;
    struct PaintCounter : QObject {
        int* paints;
        explicit PaintCounter(int* count) : paints(count) {}
        bool eventFilter(QObject*, QEvent* event) override {
            *paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter(&paints);
    overlay->installEventFilter(&counter);

    overlay->showOverlay();
    const QImage first = window.grab().toImage();
    EXPECT_LT(qGray(first.pixel(2, 2)), light - 60) << "dimmed";
    const std::vector<int> ticks = tickBrightness(first);
    for (int tick : ticks)
        EXPECT_GT(tick, 8) << "every tick shows";
    EXPECT_GT(*std::max_element(ticks.begin(), ticks.end()) - *std::min_element(ticks.begin(), ticks.end()), 40)
        << "the ticks fade behind the brightest";

    QElapsedTimer shown;
    shown.start();
    const int before = brightest(ticks);
    while (brightest(tickBrightness(window.grab().toImage())) == before && shown.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_NE(brightest(tickBrightness(window.grab().toImage())), before) << "the spinner turned";
    // Left alone (no picture taken), it repaints itself frame by frame.
    paints = 0;
    QElapsedTimer alone;
    alone.start();
    while (alone.elapsed() < 500)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_GE(paints, 1) << "it redraws itself as it turns";
    EXPECT_LE(paints, int(alone.elapsed() / 50) + 1) << "not early: at most a frame in 50 ms";

    overlay->hideOverlay();
    for (QTimer* timer : overlay->findChildren<QTimer*>())
        EXPECT_FALSE(timer->isActive()) << "hidden, nothing wakes";
}
