/*
 * Checks a status menu in two stages: buildStatusMenu turns a StatusMenuInput into a model of
 * entries and an icon, and renderStatusMenu turns that model into the actions of a QMenu. The
 * model tests compare tables of inputs with expected items, icons and battery views. The renderer
 * tests feed the built model to real menus, with stub picture sources and handlers, and inspect
 * the resulting texts, labels and geometry. The small builders at the top give each case a working
 * input, so that a case sets just what it is about. The menus and pixmaps need a QApplication to
 * exist before the tests run.
 */
#include "status_menu/app/QXStatusMenuModel.h"
#include "status_menu/app/QXStatusMenuRenderer.h"

#include <gtest/gtest.h>
#include <QAccessible>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QWidgetAction>
#include <optional>

namespace {

// The location matters beyond identity: the menu uses it as the tag of the device's item, so
// location 7 is expected as "#7". Leaving out the battery gives a device without battery
// information, which is not the same as one at 0 percent.
QXDevice device(const QString& name, const QString& productId, quint64 location,
                std::optional<QXBatteryInformation> battery = std::nullopt) {
    QXDevice d(name, productId, location);
    d.batteryInfo = battery;
    return d;
}

// The product id is fixed, whichever device the information is attached to; the tests vary the
// level and the two flags.
QXBatteryInformation battery(int percent, bool charging = false, bool low = false) {
    QXBatteryInformation b(QStringLiteral("QX0B21"));
    b.hsBatteryPCT = percent;
    b.isCharging = charging;
    b.isBatteryLow = low;
    return b;
}

// The defaults describe a switched-on menu with no update waiting. The title set here is the one
// that gives the check item its checkManualUpdate action; a case that changes it to "Checking..."
// expects no action.
StatusMenuInput input(std::vector<QXDevice> devices = {}, std::vector<QXSoftphone> softphones = {}) {
    StatusMenuInput in;
    in.devices = std::move(devices);
    in.softphones = std::move(softphones);
    in.manualCheckTitle = QStringLiteral("Check for updates");
    in.statusMenuOn = true;
    return in;
}

// Title, tag and action of every item; separators as "--".
std::vector<std::string> outline(const StatusMenu& menu) {
    // A trailing " !" marks an entry with a problem. Battery views and the menu's icon are not
    // part of these lines and need their own expectations.
    std::vector<std::string> lines;
    for (const auto& e : menu.entries)
        lines.push_back(e.separator ? "--"
                                    : QStringLiteral("%1 #%2 %3%4")
                                          .arg(e.title)
                                          .arg(e.tag)
                                          .arg(static_cast<int>(e.action))
                                          .arg(e.problem ? " !" : "")
                                          .toStdString());
    return lines;
}

}  // namespace

TEST(StatusMenuModel, ItemsTagsAndIconFollowTheLists) {
    using A = StatusMenuAction;
    // Actions are written as their numeric values on both sides, so reordering the enumeration
    // does not break the expected strings.
    const auto n = [](A a) { return std::to_string(static_cast<int>(a)); };
    QXDevice recovering = device("Veyra 40", "QX0C30", 0x14200000);
    recovering.curFwVersion = "Recovery";
    // The component carries the same product id and location as the recovering device. With this
    // list the device's item gets recoverableDeviceSelected; without it the item is still marked
    // as a problem but has no action. The location 0x14200000 is 337641472 in decimal, the tag
    // expected below.
    const QVariantList recoveryList{QVariantMap{{"currentVersionKey", "Recovery"},
                                                {"ProdIdKey", "QX0C30"},
                                                {"LocIdKey", QVariant::fromValue<qulonglong>(0x14200000)}}};
    struct Case {
        const char* what;
        StatusMenuInput in;
        std::vector<std::string> expected;
        // Expected separately from the items, because the icon can differ while an update item is
        // present, as in the low battery case.
        StatusIcon icon;
    } cases[] = {
        {"nothing listed",
         input(),
         {"Help #0 " + n(A::statusHelpSelected), "Check for updates #1 " + n(A::checkManualUpdate),
          "Open Orvik #2 " + n(A::statusOpenOrvikSelected)},
         StatusIcon::normal},
        {"update waiting",
         [] {
             // The update item goes between Help and the manual check, so the later tags move up
             // by one: the check goes from 1 to 2 and Open Orvik from 2 to 3. Tags count on from 0
             // over the softphones and fixed items, and separators take no number.
             auto in = input();
             in.updateAvailable = true;
             return in;
         }(),
         {"Help #0 " + n(A::statusHelpSelected), "Update Available #1 " + n(A::showUpdateAvailablePopUp),
          "Check for updates #2 " + n(A::checkManualUpdate), "Open Orvik #3 " + n(A::statusOpenOrvikSelected)},
         StatusIcon::updateWaiting},
        {"softphones in trouble only, sorted",
         input({}, {QXSoftphone("B", 8), QXSoftphone("Ready", 9), QXSoftphone("A", 10), QXSoftphone("Off", 7),
                    QXSoftphone("None", 2), QXSoftphone("", 5)}),
         {"A #0 " + n(A::statusSoftphoneSelected) + " !", "B #1 " + n(A::statusSoftphoneSelected) + " !", "--",
          "Help #2 " + n(A::statusHelpSelected), "Check for updates #3 " + n(A::checkManualUpdate),
          "Open Orvik #4 " + n(A::statusOpenOrvikSelected)},
         StatusIcon::normal},
        {"a check running, a nameless device still separated",
         [] {
             // A device with an empty name yields no item, yet the separator after the device
             // section stays, so the menu starts with "--".
             auto in = input({device("", "QX0C30", 1)});
             in.manualCheckTitle = "Checking...";
             return in;
         }(),
         {"--", "Help #0 " + n(A::statusHelpSelected), "Checking... #1 " + n(A::none),
          "Open Orvik #2 " + n(A::statusOpenOrvikSelected)},
         StatusIcon::normal},
        {"recovery device with its component",
         [&] {
             // Copies the recovering device into the input and adds the component list; the next
             // case passes the same device without the list to show the difference.
             auto in = input({recovering});
             in.components = recoveryList;
             return in;
         }(),
         {"Veyra 40 #337641472 " + n(A::recoverableDeviceSelected) + " !", "--", "Help #0 " + n(A::statusHelpSelected),
          "Check for updates #1 " + n(A::checkManualUpdate), "Open Orvik #2 " + n(A::statusOpenOrvikSelected)},
         StatusIcon::normal},
        {"recovery device without one",
         input({recovering}),
         {"Veyra 40 #337641472 " + n(A::none) + " !", "--", "Help #0 " + n(A::statusHelpSelected),
          "Check for updates #1 " + n(A::checkManualUpdate), "Open Orvik #2 " + n(A::statusOpenOrvikSelected)},
         StatusIcon::normal},
        {"low battery wins over the update icon",
         [] {
             // Both conditions for a special icon hold here. The low battery takes the icon, while
             // the update item still appears in the menu.
             auto in = input({device("Taldor 50", "QX0B21", 7, battery(10, false, true))});
             in.updateAvailable = true;
             return in;
         }(),
         {"Taldor 50 #7 " + n(A::none), "--", "Help #0 " + n(A::statusHelpSelected),
          "Update Available #1 " + n(A::showUpdateAvailablePopUp), "Check for updates #2 " + n(A::checkManualUpdate),
          "Open Orvik #3 " + n(A::statusOpenOrvikSelected)},
         StatusIcon::lowBattery},
        {"announce mode",
         [] {
             // A device and a softphone are supplied to show that both disappear when the menu is
             // off. The single update item is expected although updateAvailable was not set.
             auto in = input({device("Taldor 50", "QX0B21", 7)}, {QXSoftphone("B", 8)});
             in.statusMenuOn = false;
             return in;
         }(),
         {"Update Available #0 " + n(A::showUpdateAvailablePopUp)},
         StatusIcon::updateWaiting},
    };
    for (const auto& c : cases) {
        // Expectations rather than assertions, so one failing case still lets the others run; the
        // case's description names it in the output.
        const StatusMenu menu = buildStatusMenu(c.in);
        EXPECT_EQ(outline(menu), c.expected) << c.what;
        EXPECT_EQ(menu.icon, c.icon) << c.what;
    }
}

// The gauge index follows from the level in steps of 20, capped at 5: 40 gives 2, 60 gives 3, 99
// gives 4 and 100 gives 5. A level of 250 also gives 5, but its text stays "250%". When one device
// charges, the flag that keeps room for the picture is set in the other device's view too.
TEST(StatusMenuModel, BatteryViewsKeepRoomForChargingAndClampTheIndex) {
    struct Case {
        const char* what;
        std::vector<QXDevice> devices;
        bool percent;
        // One element for each leading entry of the menu; nullopt means the entry has no battery
        // view and shows its plain title.
        std::vector<std::optional<BatteryView>> views;
    } cases[] = {
        {"0 percent keeps the plain title",
         {device("Taldor", "QX0B21", 1, battery(0)), device("Corvane Adapter", "QX0D40", 2)},
         false,
         {std::nullopt, std::nullopt}},
        {"gauge-less at 0 percent shows its name only",
         {device("Tessaline", "QX0F10", 1, battery(0))},
         true,
         {BatteryView{"Tessaline", true, false, 0, false, std::nullopt}}},
        {"100, 99 and a level past 100",
         {device("Taldor", "QX0B21", 1, battery(100)), device("Veyra", "QX0C30", 2, battery(99)),
          device("Solenne", "QX0A10", 3, battery(250))},
         true,
         {BatteryView{"Taldor", false, false, 5, false, "100%"}, BatteryView{"Veyra", false, false, 4, false, "99%"},
          BatteryView{"Solenne", false, false, 5, false, "250%"}}},
        {"one charging keeps room for the picture in every view",
         {device("Taldor", "QX0B21", 1, battery(40, true)), device("Veyra", "QX0C30", 2, battery(60))},
         false,
         {BatteryView{"Taldor", false, true, 2, true, std::nullopt},
          BatteryView{"Veyra", false, false, 3, true, std::nullopt}}},
    };
    for (const auto& c : cases) {
        auto in = input(c.devices);
        in.showBatteryStatus = c.percent;
        const StatusMenu menu = buildStatusMenu(in);
        // Device entries come first and in the order given, so view i belongs to device i. Entries
        // after the listed views, such as the separator and Help, are not compared.
        for (std::size_t i = 0; i < c.views.size(); ++i)
            EXPECT_EQ(menu.entries[i].battery, c.views[i]) << c.what << " item " << i;
    }
}

TEST(StatusMenuRenderer, PlainActionsForExportedMenusViewsWhereQtDraws) {
    // The entries come out as two devices at 0 and 1, a separator at 2 and the softphone at 3,
    // which explains the indexes used below. The names contain "&" and "<b>" to test escaping for
    // both kinds of rendering.
    auto in =
        input({device("Tom & Jerry <b>", "QX0B21", 1, battery(55, true)), device("Tessaline", "QX0F10", 2, battery(0))},
              {QXSoftphone("Bria & Co", 8)});
    in.showBatteryStatus = true;
    const StatusMenu model = buildStatusMenu(in);
    QStringList asked;
    // Records each requested name and returns a real pixmap, so a null icon on an action means the
    // renderer gave it none.
    const PictureSource pictures = [&](const QString& name) {
        asked << name;
        QPixmap p(4, 4);
        p.fill(Qt::red);
        return p;
    };
    // Declared before the menus because the handler captures it by reference; locals are destroyed
    // in reverse order, so it outlives them.
    std::vector<StatusMenuAction> chosen;
    const MenuHandler handler = [&](StatusMenuAction action, const QAction&) { chosen.push_back(action); };

    QMenu plain;
    renderStatusMenu(plain, model, pictures, MenuRendering::plain, handler);
    const auto actions = plain.actions();
    // In an action's text a single "&" marks a shortcut letter, so it must be doubled to be shown.
    // The property keeps the title unescaped and without the percent.
    EXPECT_EQ(actions[0]->text(), "Tom && Jerry <b>  55%");
    EXPECT_EQ(actions[0]->property(kItemTitleProperty).toString(), "Tom & Jerry <b>");
    EXPECT_FALSE(actions[0]->icon().isNull());
    EXPECT_FALSE(actions[0]->isEnabled());
    // At 0 percent this device has a name-only view, so neither a percent nor a picture is added
    // even though percentages are switched on.
    EXPECT_EQ(actions[1]->text(), "Tessaline");
    EXPECT_TRUE(actions[1]->icon().isNull());
    EXPECT_EQ(actions[3]->text(), "Bria && Co");
    EXPECT_TRUE(actions[3]->isChecked());
    // Triggering a checkable action toggles it in Qt, which would clear the mark. The item must
    // end up checked again, and the handler must have been called exactly once.
    actions[3]->trigger();
    EXPECT_TRUE(actions[3]->isChecked());
    EXPECT_EQ(chosen, std::vector<StatusMenuAction>{StatusMenuAction::statusSoftphoneSelected});
    EXPECT_TRUE(asked.contains("Battery_charging"));

    QMenu drawn;
    renderStatusMenu(drawn, model, pictures, MenuRendering::drawn, handler);
    auto* view = qobject_cast<QWidgetAction*>(drawn.actions()[0]);
    // An assertion, since the following lines dereference the pointer.
    ASSERT_TRUE(view);
    QWidget* widget = view->defaultWidget();
    // Plain text format stops a label from reading "<b>" as markup. The "&" stays single here,
    // unlike in the action's text.
    EXPECT_EQ(widget->findChild<QLabel*>("name")->textFormat(), Qt::PlainText);
    EXPECT_EQ(widget->findChild<QLabel*>("name")->text(), "Tom & Jerry <b>");
    EXPECT_EQ(widget->findChild<QLabel*>("percent")->text(), "55%");
    // A name-only row has no gauge label but is as wide as the full row, so the menu's rows stay
    // even.
    QWidget* nameOnly = qobject_cast<QWidgetAction*>(drawn.actions()[1])->defaultWidget();
    EXPECT_EQ(nameOnly->findChild<QLabel*>("gauge"), nullptr);
    EXPECT_EQ(nameOnly->width(), widget->width());
    // A screen reader reads the row's pictures as the menu's text says them; without the percent shown,
    // the gauge's level.
    const auto spoken = [](const QWidget* row, const char* picture) {
        // If there is no such label or no interface for it, the result is an empty string and the
        // comparison fails instead of crashing.
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(row->findChild<QLabel*>(picture));
        return read ? read->text(QAccessible::Name) : QString();
    };
    EXPECT_EQ(spoken(widget, "gauge"), "Battery 55%");
    EXPECT_EQ(spoken(widget, "charging"), "Charging");
    // The setting belongs to the input, so a new model has to be built for it to take effect. At
    // 55 percent the gauge stands at 2, which is what is spoken once the percent is hidden.
    in.showBatteryStatus = false;
    QMenu noPercent;
    renderStatusMenu(noPercent, buildStatusMenu(in), pictures, MenuRendering::drawn, handler);
    EXPECT_EQ(spoken(qobject_cast<QWidgetAction*>(noPercent.actions()[0])->defaultWidget(), "gauge"),
              "Battery level 2 of 5");

    // A rebuild replaces the items rather than adding to them.
    renderStatusMenu(drawn, model, pictures, MenuRendering::drawn, handler);
    // The plain menu was rendered once from the same model, so its count is the reference. Rows
    // fetched from the drawn menu earlier belong to replaced items and must not be used from here
    // on.
    EXPECT_EQ(drawn.actions().size(), plain.actions().size());
}

// The columns come from the menu's font, whatever size the desktop gives it: a name never runs under the
// percent, the percent never under the gauge, and every row lines its gauge up with the others.
TEST(StatusMenuRenderer, DrawnBatteryRowsFitTheirTextsAtEveryFontSize) {
    // The widest percent, the widest name and the charging picture sit in three different rows, so
    // columns sized from a single row would not fit the others.
    auto in = input({device("Taldor 5", "QX0B21", 1, battery(100)), device("Corvane WWWW", "QX0C30", 2, battery(55)),
                     device("Solenne 20", "QX0A10", 3, battery(35, true))});
    in.showBatteryStatus = true;
    const StatusMenu model = buildStatusMenu(in);
    // Null pixmaps, so the layout has to hold without any size taken from the pictures.
    const PictureSource pictures = [](const QString&) { return QPixmap(); };
    for (const double points : {9.0, 13.5, 20.0}) {
        QMenu menu;
        QFont font = menu.font();
        font.setPointSizeF(points);
        // Must come before rendering, since the rows are measured with the font the menu has at
        // that moment.
        menu.setFont(font);
        renderStatusMenu(menu, model, pictures, MenuRendering::drawn, [](StatusMenuAction, const QAction&) {});
        const QFontMetrics metrics(font);
        // Reset for each font size, as the gauge column may move between sizes but not between
        // rows of one menu.
        std::optional<int> gaugeX;
        for (int i = 0; i < 3; ++i) {
            QWidget* row = qobject_cast<QWidgetAction*>(menu.actions()[i])->defaultWidget();
            const auto* name = row->findChild<QLabel*>("name");
            const auto* percent = row->findChild<QLabel*>("percent");
            const auto* gauge = row->findChild<QLabel*>("gauge");
            const QString at = QStringLiteral("%1 pt, row %2").arg(points).arg(i);
            EXPECT_GE(name->width(), metrics.horizontalAdvance(name->text())) << qPrintable(at);
            EXPECT_GE(percent->width(), metrics.horizontalAdvance(percent->text())) << qPrintable(at);
            EXPECT_GE(name->height(), metrics.height()) << qPrintable(at);
            // QRect::right() is x + width - 1, so columns that just touch pass: a name at x 10
            // with width 50 ends at 59, and the percent may start at 60.
            EXPECT_LE(name->geometry().right(), percent->x()) << qPrintable(at);
            EXPECT_LE(percent->geometry().right(), gauge->x()) << qPrintable(at);
            EXPECT_LE(gauge->geometry().right(), row->width()) << qPrintable(at);
            // Checked just where a row has the label; the picture then has to sit to the right of
            // the gauge and inside the row.
            if (const auto* charging = row->findChild<QLabel*>("charging")) {
                EXPECT_LE(gauge->geometry().right(), charging->x()) << qPrintable(at);
                EXPECT_LE(charging->geometry().right(), row->width()) << qPrintable(at);
            }
            // The first row has nothing to compare with and is measured against itself; each later
            // row is compared with the one before it.
            EXPECT_EQ(gaugeX.value_or(gauge->x()), gauge->x()) << qPrintable(at);
            gaugeX = gauge->x();
        }
    }
}
