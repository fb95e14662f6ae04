// The pane's own widgets as a keyboard and a screen reader user meet them.

#include "platform/pane_host/on_off_switch.h"
#include "platform/pane_host/progress_overlay.h"
#include "platform/tests/support/private_bus.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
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
    auto* overlay = new orvik::ProgressOverlay(&window);
    window.show();

    button->setFocus();
    overlay->showOverlay();
    EXPECT_EQ(window.focusWidget(), overlay);
    overlay->hideOverlay();
    EXPECT_EQ(window.focusWidget(), button);

    // The control that had it went while the overlay showed (its row was drawn anew): the keyboard is nowhere.
    overlay->showOverlay();
    delete button;
    overlay->hideOverlay();
    EXPECT_EQ(window.focusWidget(), nullptr);

    // Hidden without the keyboard, it takes it from no one.
    field->setFocus();
    overlay->showOverlay();
    field->setFocus();
    overlay->hideOverlay();
    EXPECT_EQ(window.focusWidget(), field);
}
