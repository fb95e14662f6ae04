/*
 * Turns the lists, flags and preferences of a StatusMenuInput into an ordered list of entries plus
 * an icon. buildStatusMenu either stops early with the single announce item or adds devices, then
 * softphones, then the fixed items, with one running tag linking the last two groups. The battery
 * views it attaches and the plain forms below work from the same entry, so the text of a plain
 * item and its picture agree. Nothing is kept between calls; tracing is the one side effect.
 */
#include "status_menu/app/QXStatusMenuModel.h"

#include "Common/QXProductIds.h"
#include "Common/QXTrace.h"

#include <algorithm>

namespace {

constexpr int kStatusCategory = 19;

void trace(const QString& text, int severity) {
    QXTrace::writeLine(text, kStatusCategory, severity);
}

// Looks at the whole list, including devices without a name that the menu later skips.
bool anyCharging(const std::vector<QXDevice>& devices) {
    return std::any_of(devices.begin(), devices.end(),
                       [](const QXDevice& d) { return d.batteryInfo && d.batteryInfo->isCharging; });
}

std::optional<BatteryView> viewFor(const QXDevice& device, bool charging, bool showBatteryStatus) {
    if (!device.batteryInfo) {
        trace(QStringLiteral("createViewForHeadset: Battery information is NULL \n"), 2);
        return std::nullopt;
    }
    BatteryView view;
    view.name = device.name;
    // Such a view carries the name alone: level, charging state and the charging column stay at
    // their defaults.
    if (isGaugeless(device)) {
        view.gaugeless = true;
        return view;
    }
    const int level = device.batteryInfo->hsBatteryPCT;
    // The gauge index below uses whole division: level 59 gives picture 2, 100 gives 5, and 130
    // gives 6, which the clamp brings back to 5.
    view.charging = device.batteryInfo->isCharging;
    // A device may report more than 100 percent; the gauge has six pictures.
    view.gaugeIndex = std::clamp(level / 20, 0, 5);
    // This is the flag for the whole list, not this device's own state, so a row that isn't
    // charging still reserves the space.
    view.chargingColumn = charging;
    if (showBatteryStatus)
        view.percent = QStringLiteral("%1%").arg(level);
    return view;
}

StatusMenuEntry item(const QString& title, qint64 tag, StatusMenuAction action) {
    StatusMenuEntry entry;
    entry.title = title;
    entry.tag = tag;
    entry.action = action;
    return entry;
}

StatusMenuEntry separator() {
    StatusMenuEntry entry;
    entry.separator = true;
    return entry;
}

// All three keys must match. A value that isn't a map becomes an empty one and fails on the
// version. The ok flag matters because a missing or non-numeric location reads as 0, which would
// otherwise match a device whose lid is 0.
bool isRecoveryComponentOf(const QVariant& value, const QXDevice& device) {
    const QVariantMap component = value.toMap();
    bool ok = false;
    const qint64 location = component.value(QStringLiteral("LocIdKey")).toLongLong(&ok);
    return component.value(QStringLiteral("currentVersionKey")).toString() == QLatin1String("Recovery") &&
           component.value(QStringLiteral("ProdIdKey")).toString() == device.productID && ok &&
           location == static_cast<qint64>(device.lid);
}

}  // namespace

bool isGaugeless(const QXDevice& device) {
    return nameOnlyHeadsetProductIds().contains(device.productID);
}

// input.localized must hold a callable; the default hands the key back unchanged.
StatusMenu buildStatusMenu(const StatusMenuInput& input) {
    trace(QStringLiteral("Populate Status Menu - Start"), 2);
    StatusMenu menu;
    const auto& tr = input.localized;
    // Announce mode ignores the device and softphone lists, and shows the waiting icon whatever
    // updateAvailable says.
    if (!input.statusMenuOn) {
        menu.icon = StatusIcon::updateWaiting;
        menu.entries.push_back(
            item(tr(QStringLiteral("Update Available")), 0, StatusMenuAction::showUpdateAvailablePopUp));
        return menu;
    }

    // Worked out before the loop so that the first row gets the same answer as the last, wherever
    // the charging device stands.
    const bool charging = anyCharging(input.devices);
    bool lowBattery = false;
    trace(QStringLiteral("Process Attached Devices"), 2);
    for (const QXDevice& device : input.devices) {
        if (device.name.isEmpty())
            continue;
        trace(QStringLiteral("Adding Device -> %1  \n").arg(device.name), 3);
        StatusMenuEntry entry = item(device.name, static_cast<qint64>(device.lid), StatusMenuAction::none);
        // The mark depends on the version alone, but the item can be chosen only if the component
        // list holds a matching recovery entry; with no list it stays without action.
        if (device.curFwVersion == QLatin1String("Recovery")) {
            entry.problem = true;
            if (input.components && std::any_of(input.components->begin(), input.components->end(),
                                                [&](const QVariant& c) { return isRecoveryComponentOf(c, device); }))
                entry.action = StatusMenuAction::recoverableDeviceSelected;
        }
        if (device.batteryInfo) {
            // Sticks once a listed device reports it, and is read before the level test so that a
            // device at 0 percent still counts.
            lowBattery = lowBattery || device.batteryInfo->isBatteryLow;
            // A level of 0 gets no view, so the item is its bare name; gauge-less devices need no
            // level.
            if (device.batteryInfo->hsBatteryPCT > 0 || isGaugeless(device))
                entry.battery = viewFor(device, charging, input.showBatteryStatus);
        }
        menu.entries.push_back(entry);
    }
    if (!input.devices.empty()) {
        menu.entries.push_back(separator());
    } else {
        trace(QStringLiteral("No Devices found"), 2);
        // With no devices and no note, neither an item nor a separator is added and the menu
        // starts with the softphones.
        if (input.deviceNote) {
            menu.entries.push_back(item(*input.deviceNote, 0, StatusMenuAction::none));
            menu.entries.push_back(separator());
        }
    }

    trace(QStringLiteral("Process Available Softphones"), 2);
    // Sorted in a copy because the input is const. The comparison is case-sensitive, so "B" comes
    // before "a"; equal names keep their given order.
    std::vector<QXSoftphone> softphones = input.softphones;
    std::stable_sort(softphones.begin(), softphones.end(),
                     [](const QXSoftphone& a, const QXSoftphone& b) { return a.name < b.name; });
    qint64 tag = 0;
    // The tag advances only for softphones that are listed: of three where the second has state 7,
    // the others get 0 and 1. Afterwards it equals their count.
    for (const QXSoftphone& softphone : softphones) {
        if (softphone.name.isEmpty() || softphone.state == 9 || softphone.state == 7 || softphone.state == 2)
            continue;
        trace(QStringLiteral("Adding Softphone -> %1").arg(softphone.name), 3);
        StatusMenuEntry entry = item(softphone.name, tag++, StatusMenuAction::statusSoftphoneSelected);
        entry.problem = true;
        menu.entries.push_back(entry);
    }
    if (tag > 0)
        menu.entries.push_back(separator());
    else
        trace(QStringLiteral("No Softphones found"), 2);

    // Help takes the count itself and later items increment first. With two softphones and an
    // update, Help is 2, the update 3, the check 4 and the last item 5.
    menu.entries.push_back(item(tr(QStringLiteral("Help")), tag, StatusMenuAction::statusHelpSelected));
    if (input.updateAvailable)
        menu.entries.push_back(
            item(tr(QStringLiteral("Update Available")), ++tag, StatusMenuAction::showUpdateAvailablePopUp));
    // A low battery wins over a waiting update, which still has its item in the menu.
    menu.icon = lowBattery              ? StatusIcon::lowBattery
                : input.updateAvailable ? StatusIcon::updateWaiting
                                        : StatusIcon::normal;
    // Compared with the localized text, so manualCheckTitle must come from the same translation.
    // While it matches, the item has no action and can't start a second check.
    const bool checking = input.manualCheckTitle == tr(QStringLiteral("Checking..."));
    menu.entries.push_back(
        item(input.manualCheckTitle, ++tag, checking ? StatusMenuAction::none : StatusMenuAction::checkManualUpdate));
    menu.entries.push_back(item(tr(QStringLiteral("Open Orvik")), ++tag, StatusMenuAction::statusOpenOrvikSelected));
    trace(QStringLiteral("Populate Status Menu - End"), 2);
    return menu;
}

QString plainTitle(const StatusMenuEntry& entry) {
    if (entry.battery && entry.battery->percent)
        return entry.title + QStringLiteral("  ") + *entry.battery->percent;
    return entry.title;
}

// A plain item has room for one picture, so charging replaces the gauge here, while the drawn view
// shows both.
std::optional<QString> plainPicture(const StatusMenuEntry& entry) {
    if (!entry.battery || entry.battery->gaugeless)
        return std::nullopt;
    if (entry.battery->charging)
        return QStringLiteral("Battery_charging");
    return QStringLiteral("Battery_%1").arg(entry.battery->gaugeIndex);
}

QString describe(const StatusMenu& menu) {
    // Indexed by the value of StatusIcon: the order here must follow the enum, and a new icon
    // needs a name here too.
    static const char* const kIcons[] = {"normal", "update waiting", "low battery"};
    QString text = QStringLiteral("[icon: %1]\n").arg(QLatin1String(kIcons[static_cast<int>(menu.icon)]));
    for (const StatusMenuEntry& entry : menu.entries) {
        if (entry.separator) {
            text += QStringLiteral("  ----\n");
            continue;
        }
        // Both values go into one arg call, so a "%1" inside a device name isn't taken for a
        // placeholder.
        text += QStringLiteral("  %1%2").arg(entry.problem ? QStringLiteral("(!) ") : QString(), plainTitle(entry));
        if (const auto picture = plainPicture(entry))
            text += QStringLiteral("  [%1]").arg(*picture);
        if (entry.action == StatusMenuAction::none)
            text += QStringLiteral("  (no action)");
        text += QLatin1Char('\n');
    }
    return text;
}
