// The pane's own widgets as a keyboard and a screen reader user meet them.

#include "platform/pane_host/on_off_switch.h"
#include "platform/pane_host/progress_overlay.h"
#include "platform/tests/support/private_bus.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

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
    // Laid out anew (a larger font), it still covers the whole window.
    window.resize(400, 300);
    QApplication::processEvents();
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
