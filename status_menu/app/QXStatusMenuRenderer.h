#pragma once
// Puts a StatusMenu into a QMenu, in one of two renderings: plain actions (title, percent, the gauge or
// charging picture as icon) for trays that draw menus exported over D-Bus, or the drawn battery views as
// QWidgetActions where Qt draws the menu itself. Outside names stay plain text ('&' doubled in titles).
// GUI thread only; the menu's previous actions are removed and deleted later.
//
//     renderStatusMenu(*menu, model, pictures, desktop::trayExportsMenus() ? MenuRendering::plain :
//     MenuRendering::drawn,
//                      [&](StatusMenuAction action, const QAction& item) { dispatch(action, item); });

#include "status_menu/app/QXStatusMenuModel.h"

#include <QAction>
#include <QFont>
#include <QMenu>
#include <QPixmap>
#include <functional>

enum class MenuRendering { plain, drawn };

// The property of every rendered action that holds its item's title as the model has it.
inline constexpr char kItemTitleProperty[] = "orvikItemTitle";

// A picture of the program's bundle by name ("Battery_3", "SametimeError"); a null pixmap when missing.
using PictureSource = std::function<QPixmap(const QString& name)>;
using MenuHandler = std::function<void(StatusMenuAction action, const QAction& item)>;

void renderStatusMenu(QMenu& menu, const StatusMenu& model, const PictureSource& pictures, MenuRendering rendering,
                      const MenuHandler& handler);
// The widths every drawn battery row shares, measured with the menu's font: the widest name and percent, and
// whether a row needs room for the charging picture.
struct BatteryColumns {
    int name = 0;
    int percent = 0;  // 0: no row shows its percent
    bool charging = false;
    int height = 20;
};
BatteryColumns measureBatteryColumns(const StatusMenu& model, const QFont& font);
// The battery view widget of a drawn device item, in `font` (the menu's).
QWidget* createBatteryView(const BatteryView& view, const BatteryColumns& columns, const QFont& font,
                           const PictureSource& pictures);
