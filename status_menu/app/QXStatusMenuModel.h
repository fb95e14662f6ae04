#pragma once
// What the status menu shows, as plain data: its items in order with titles, tags, actions, problem
// marks and battery views, and the status item's icon, built from the controller's lists, its update
// flag, the manual-check title, the update component list and the two preferences it reads. No widgets,
// so it is built and checked without a display; QXStatusMenuRenderer turns it into a QMenu.
// Pure functions; nothing throws.
//
//     const StatusMenu menu = buildStatusMenu(input);
//     std::cout << describe(menu).toStdString();

#include "Common/QXDevice.h"
#include "Common/QXSoftphone.h"

#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>
#include <vector>

enum class StatusMenuAction {
    none,
    recoverableDeviceSelected,
    statusSoftphoneSelected,
    statusHelpSelected,
    showUpdateAvailablePopUp,
    checkManualUpdate,
    statusOpenOrvikSelected,
};

// A device item's drawn view: the name, then, unless the device is gauge-less, the percent (when
// "ShowBatteryStatus" is "TRUE"), the gauge and the charging picture (its own battery charging). The renderer
// measures the columns with the menu's font so every row lines its gauge up with the others.
struct BatteryView {
    QString name;
    bool gaugeless = false;
    bool charging = false;
    int gaugeIndex = 0;              // "Battery_%d.png", 0 to 5
    bool chargingColumn = false;     // some listed device charges: every row keeps room for the picture
    std::optional<QString> percent;  // "%d%%"
    bool operator==(const BatteryView&) const = default;
};

struct StatusMenuEntry {
    bool separator = false;
    QString title;
    qint64 tag = 0;
    StatusMenuAction action = StatusMenuAction::none;
    bool problem = false;  // the "SametimeError" mark, in the on state
    std::optional<BatteryView> battery;
    bool operator==(const StatusMenuEntry&) const = default;
};

enum class StatusIcon { normal, updateWaiting, lowBattery };

struct StatusMenu {
    std::vector<StatusMenuEntry> entries;
    StatusIcon icon = StatusIcon::normal;
};

struct StatusMenuInput {
    std::vector<QXDevice> devices;
    std::vector<QXSoftphone> softphones;
    std::optional<QVariantList> components;  // the update component list, pulled for this build
    bool updateAvailable = false;
    QString manualCheckTitle;
    bool statusMenuOn = false;       // "orvikStatusMenu" is "TRUE"; otherwise announce mode
    bool showBatteryStatus = false;  // "ShowBatteryStatus" is "TRUE"
    // Shown, without action, where the devices would be when there are none: DeviceHub has not given its list.
    std::optional<QString> deviceNote;
    std::function<QString(const QString&)> localized = [](const QString& key) { return key; };
};

StatusMenu buildStatusMenu(const StatusMenuInput& input);
bool isGaugeless(const QXDevice& device);
// The plain form of an item for trays that draw exported menus: the title, and the percent when asked.
QString plainTitle(const StatusMenuEntry& entry);
// The picture of a plain item: the charging picture, the gauge, or none.
std::optional<QString> plainPicture(const StatusMenuEntry& entry);
// One line per item, for the demo and for traces.
QString describe(const StatusMenu& menu);
