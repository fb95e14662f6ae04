/*
 * Keeps the tray item's picture of devices, softphones and updates and turns it into the menu. The
 * lists are filled by questions to the device service and changed by its pushes, which
 * registerService routes to the update methods. A change ends in statusPostNotifications, whose
 * notification comes back through observer_ to statusMenuUpdate; that builds a model from the
 * current state and renders it. Menu choices return through dispatch to the actions, which open
 * the preference pane, a sheet or an alert. awakeFromNib has to run first, since it creates the
 * service, the menu and the tray icon the rest relies on.
 */
#include "status_menu/app/QXStatusController.h"

#include "Common/QXServiceAnswer.h"
#include "Common/QXServiceProtocols.h"
#include "Common/QXTrace.h"
#include "Common/QXUtilities.h"
#include "platform/apps/apps.h"
#include "platform/bundle/bundle.h"
#include "platform/desktop/desktop.h"
#include "platform/ipc/notifications.h"
#include "platform/ipc/service.h"
#include "platform/paths/paths.h"
#include "platform/paths/programs.h"
#include "platform/tray/tray_icon.h"
#include "status_menu/QXSheetResources.h"
#include "status_menu/QXUpdatePopUpView.h"
#include "status_menu/app/QXStatusMenuRenderer.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <iostream>

namespace protocols = QXServiceProtocols;

namespace {

constexpr int kStatusCategory = 19;
// Used for the lines about manual checks, recovery sheets and their alerts; the rest falls to
// kStatusCategory through trace's default argument.
constexpr int kPrefCategory = 18;
constexpr char kProgram[] = "Orvik menu bar item";
constexpr char kTrayId[] = "orvik-menu";
// Posted by statusPostNotifications and observed in awakeFromNib. Both sides must use this one
// name, or changes to the lists no longer reach the menu.
constexpr char kUpdateUi[] = "c_QXUpdateUI!";
// Tells the preference pane which tab to show: openPane sends "1" on the way from the settings
// button and "0" for menu titles other than "Open Orvik".
constexpr char kTabNotification[] = "ORVIKERRORNOTIFICATION";
// Wait between asking for the pane and posting the settings tab to it. The post is sent once, so a
// pane that listens later than this misses it.
constexpr int kSettingsDelayMs = 350;

const QString kDeviceService = QString::fromLatin1(protocols::kDeviceServiceName);

// Takes severity before category, while writeLine wants category first. Both are plain ints, so a
// swapped pair compiles without a word.
void trace(const QString& text, int severity, int category = kStatusCategory) {
    QXTrace::writeLine(text, category, severity);
}

// The result also serves as state: checkForManualUpdate_ is compared with
// localized("Checking..."), so a key has to give the same text throughout a run.
QString localized(const char* key) {
    return QXSheetResources::localizedString(QString::fromLatin1(key));
}

orvik::Bundle programBundle() {
    return orvik::Bundle::forProgram(kProgram);
}

// Keeps "no list" apart from "an empty list": an invalid variant becomes nullopt, a valid one goes
// through toList, which yields an empty list for a value that is not convertible.
// sendUpdatedComponentList treats the two differently for a manual check.
std::optional<QVariantList> optionalList(const QVariant& value) {
    if (!value.isValid())
        return std::nullopt;
    return value.toList();
}

}  // namespace

QXStatusController::QXStatusController() : QXStatusController(Options{}) {}

QXStatusController::QXStatusController(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    // openPane calls findPane without testing it, so an empty function is replaced here. A caller
    // can pass its own to choose which pane is found.
    if (!options_.findPane)
        options_.findPane = [] { return QXUtilities::getQXPrefsPane(); };
}

QXStatusController::~QXStatusController() {
    // The icon holds a bare pointer to the menu in statsMenu_. Members are destroyed after this
    // body, so deleting the icon here makes it go before its menu. It is null when awakeFromNib
    // returned early, which delete accepts.
    delete statusItem_;
}

// The program's own bundle comes first and the sheets' shared pictures second, so a PNG of the
// same name in the bundle replaces the shared one.
QPixmap QXStatusController::picture(const QString& name) {
    if (const auto path = programBundle().resource(name.toStdString(), "png"))
        return QPixmap(QString::fromStdString(path->string()));
    return QXSheetResources::png(name);
}

// Reads the preference, not the running processes. Just the exact text "TRUE" counts; a missing
// value reads as an empty string and means off. The answer decides whether statusMenuUpdate asks
// for components and whether closing a sheet ends the program.
bool QXStatusController::isOrvikMenuRunning() const {
    return QXUtilities::getValueFromUserDefaultForKey(QStringLiteral("orvikStatusMenu")).toString() ==
           QLatin1String("TRUE");
}

// connection_ is null before registerService and again after a failed registration, hence the test
// before the call.
bool QXStatusController::isRegistered() const {
    return connection_ && connection_->isRegistered();
}

// Startup, meant to run once, as the tray icon is created without looking for an earlier one. When
// the service name cannot be had it returns before the menu and icon exist; statusMenuUpdate and
// setIcon test for those null pointers.
void QXStatusController::awakeFromNib() {
    trace(QStringLiteral("awakeFromNib called .\n"), 2);
    QXTrace::configureFromInfo(programBundle().info());
    allDevices_.clear();
    allSoftphones_.clear();
    // The item listens before it asks: DeviceHub pushes what changes after it answered to the item's name,
    // and a device added between that answer and the name's registration was pushed to no one, so the
    // headset stayed out of the menu until its next change. A second copy, which cannot take the name,
    // asks nothing.
    registerService();
    if (!isRegistered())
        return;
    // Observing starts before the first questions go out, so that the notification each answer
    // posts finds its listener.
    observer_ = orvik::ipc::observe(QString::fromLatin1(kUpdateUi),
                                    [this](const orvik::ipc::Notification&) { statusMenuUpdate(); });

    // Nothing here waits for DeviceHub: the item shows at once and fills in as its answers come.
    pullLists();
    // A DeviceHub that gave no list (not running, or silent) is asked again when it starts anew.
    QXDisObj::whenServiceAppears(this, [this] {
        if (!devicesAnswered_)
            pullLists();
    });

    // A stored "TRUE" is taken as the answer and saves the question. Any other value is cleared
    // and the service is asked; no answer leaves isSWUpdateAvailable_ as it was.
    if (QXUtilities::getValueFromUserDefaultForKey(QStringLiteral("UpdatePackageAvail")).toString() ==
        QLatin1String("TRUE")) {
        isSWUpdateAvailable_ = true;
    } else {
        QXUtilities::clearKeyValueFromStandardUserDefaults(QStringLiteral("UpdatePackageAvail"));
        // asking_ counts questions still out: up by one here and in pullDeviceList, by two in
        // pullLists, and down first thing in each callback, before any early return. The component
        // question is tracked by componentsAsked_ instead.
        ++asking_;
        statusDo_.getUpdateAvailableInfoFromAppService(this, [this](const std::optional<QString>& answer) {
            --asking_;
            if (!answer) {
                trace(QStringLiteral("Updated component list is not available \n"), 2);
                return;
            }
            trace(QStringLiteral("Updated component list is available \n"), 6);
            isSWUpdateAvailable_ = *answer == QLatin1String("TRUE");
            statusPostNotifications();
        });
    }

    statsMenu_ = std::make_unique<QMenu>();
    statsMenu_->setObjectName(QStringLiteral("statusMenu"));
    checkForManualUpdate_ = localized("Check for updates");
    // Fills the menu before the tray icon is given its pointer. Before statsMenu_ was set, a call
    // would have returned at once.
    statusMenuUpdate();

    // The item waits for a tray when there is none yet (a panel that starts after the session's programs)
    // and follows one that restarts; the menu is drawn anew for the tray that shows it.
    statusItem_ = new orvik::tray::TrayIcon(QString::fromLatin1(kTrayId), statsMenu_.get());
    if (!statusItem_->statusNotifierItem().exported())
        trace(QStringLiteral("AwakeFromNib: status bar creation failed \n"), 2);
    statusItem_->setToolTip(localized("Orvik Lumadesk"));
    trace(std::filesystem::exists(QXSheetResources::helpPage()) ? QStringLiteral("Help Book Registration Success \n")
                                                                : QStringLiteral("Help Book Registration failed \n"),
          2);
    if (!isSWUpdateAvailable_)
        trace(QStringLiteral("AwakeFromNib: Update is not available\n"), 2);
    // The render above already chose an icon, but statusItem_ was still null, so setIcon just
    // recorded it. This call puts the first picture on the tray.
    setIcon(isSWUpdateAvailable_ ? StatusIcon::updateWaiting : StatusIcon::normal);
    // Renders directly instead of through statusMenuUpdate: a new tray changes how the menu is
    // drawn, not its data, so components need not be asked for again. render looks up
    // trayExportsMenus each time and picks the fitting form.
    connect(statusItem_, &orvik::tray::TrayIcon::trayChanged, this, [this] {
        if (statsMenu_)
            render(currentMenuModel(components_));
    });
    connect(statusItem_, &orvik::tray::TrayIcon::activated, this, [this] {
        if (statsMenu_)
            statsMenu_->popup(QCursor::pos());
    });
}

// Handlers are installed before registerName, because a caller may push as soon as the name is
// visible. They index their arguments without checking the count and rely on wrong shapes being
// turned away beforehand.
void QXStatusController::registerService() {
    connection_ = std::make_unique<orvik::ipc::Service>(QString::fromLatin1(protocols::kStatusAppServerName));
    // A push of another shape gets an error reply and changes nothing.
    const auto handle = [&](const char* selector, auto act) {
        protocols::answer(*connection_, protocols::applicationServiceDelegate(), selector, std::move(act));
    };
    // The indexes follow the selector's labels, so a[3] is the device state, where 0 means added,
    // and a[2] is read unsigned to match locationId.
    handle("updateDeviceInfo:productID:locatonID:deviceState:currentFWVer:headSetType:", [this](const QVariantList& a) {
        updateDeviceInfo(a[0].toString(), a[1].toString(), a[2].toULongLong(), a[3].toInt(), a[4].toString(),
                         a[5].toInt());
    });
    handle("updateSoftphoneInfo:softphoneStatus:",
           [this](const QVariantList& a) { updateSoftphoneInfo(a[0].toString(), a[1].toInt()); });
    handle("updateHeadsetBatteryInfo:", [this](const QVariantList& a) { updateHeadsetBatteryInfo(a[0].toMap()); });
    handle("sendCheckForUpdateStatus:", [this](const QVariantList& a) { sendCheckForUpdateStatus(a[0].toInt()); });
    // optionalList passes an invalid first argument on as nullopt; any nonzero second argument
    // marks the answer to a manual check.
    handle("sendUpdatedComponentList:isManualCheckUpdate:",
           [this](const QVariantList& a) { sendUpdatedComponentList(optionalList(a[0]), a[1].toUInt() != 0); });
    handle("resetDeviceSoftphoneInfo", [this](const QVariantList&) { resetDeviceSoftphoneInfo(); });

    if (const auto registration = connection_->registerName(); !registration) {
        trace(QStringLiteral("Could not register the server.\n"), 2);
        // Tells a name held by another copy from other failures. Resetting connection_ next is
        // what makes isRegistered false and stops awakeFromNib.
        anotherCopyServes_ = registration.kind == orvik::ipc::RegistrationKind::taken;
        connection_.reset();
        return;
    }
    trace(QStringLiteral("Registered the QX Status APP server.\n"), 4);
}

// ---- lists ----

void QXStatusController::addDeviceInfo(const std::optional<QVariantList>& list) {
    if (!list) {
        trace(QStringLiteral("Device List is Empty \n"), 2);
        return;
    }
    // An empty answer leaves the present entries alone, as a missing one does. pullDeviceList
    // differs: there an empty list empties allDevices_.
    if (list->isEmpty()) {
        trace(QStringLiteral("No Devices found \n"), 2);
        return;
    }
    // The answer replaces the list as a whole; entries pushed while the question was out survive
    // if the answer contains them.
    allDevices_.clear();
    for (const QVariant& record : *list)
        allDevices_.push_back(QXDevice::fromVariantMap(record.toMap()));
}

void QXStatusController::addSoftphoneInfo(const std::optional<QVariantList>& list) {
    if (!list) {
        trace(QStringLiteral("softPhoneList is Empty \n"), 2);
        return;
    }
    if (list->isEmpty()) {
        trace(QStringLiteral("No softPhoneList found \n"), 2);
        return;
    }
    allSoftphones_.clear();
    for (const QVariant& record : *list)
        allSoftphones_.push_back(QXSoftphone::fromVariantMap(record.toMap()));
}

// Asks for devices and softphones independently. Each answer stores its list and posts its own
// refresh, so either may come first and the menu shows what has arrived.
void QXStatusController::pullLists() {
    asking_ += 2;
    statusDo_.getDeviceInfoFromApplicationService(kDeviceService, this,
                                                  [this](const std::optional<QVariantList>& list) {
                                                      --asking_;
                                                      // Once true it stays true, so a later question
                                                      // without an answer does not bring back the "no
                                                      // device list" note in currentMenuModel.
                                                      devicesAnswered_ = devicesAnswered_ || list.has_value();
                                                      addDeviceInfo(list);
                                                      statusPostNotifications();
                                                  });
    statusDo_.getSoftphoneInfoFromApplicationService(kDeviceService, this,
                                                     [this](const std::optional<QVariantList>& list) {
                                                         --asking_;
                                                         addSoftphoneInfo(list);
                                                         statusPostNotifications();
                                                     });
}

// Refreshes the devices and leaves softphones untouched. It follows a removal or a battery push
// for a known headset, cases where the local entries alone cannot tell which device a battery
// belongs to.
void QXStatusController::pullDeviceList() {
    // DeviceHub's answer is the truth, an empty list included; without an answer the list stays.
    ++asking_;
    statusDo_.getDeviceInfoFromApplicationService(
        kDeviceService, this, [this](const std::optional<QVariantList>& list) {
            --asking_;
            if (!list)
                return;
            devicesAnswered_ = true;
            allDevices_.clear();
            for (const QVariant& record : *list)
                allDevices_.push_back(QXDevice::fromVariantMap(record.toMap()));
            statusPostNotifications();
        });
}

void QXStatusController::addNewDevice(const QString& name, const QString& productId, quint64 locationId,
                                      const QString& currentVersion, int headsetType) {
    for (const QXDevice& device : allDevices_) {
        // Name and location together identify a device: the same name at locations 5 and 6 gives
        // two entries. A repeated push for an existing pair is dropped, so it does not change the
        // stored version or headset type.
        if (device.name == name && device.lid == locationId) {
            trace(QStringLiteral("Device Exists already \n"), 2);
            return;
        }
    }
    QXDevice device(name, productId, locationId);
    device.curFwVersion = currentVersion;
    device.headsetType = headsetType;
    allDevices_.push_back(device);
    trace(QStringLiteral("New Device Added %1 \n").arg(name), 3);
}

void QXStatusController::removeDevice(const QString& name, quint64 locationId) {
    // Every entry of that name and location goes; a base and its child share a location, so which
    // battery entry belongs to whom is DeviceHub's to say (the list is pulled again afterwards).
    std::erase_if(allDevices_, [&](const QXDevice& device) {
        if (device.name != name || device.lid != locationId)
            return false;
        trace(QStringLiteral("Device Removed %1 \n").arg(name), 3);
        return true;
    });
    QStringList remaining;
    for (const QXDevice& device : allDevices_)
        remaining << device.name;
    trace(QStringLiteral("After Device Removed %1 \n device list %2\n").arg(name, remaining.join(QStringLiteral(", "))),
          2);
}

// Updates or adds: the state is written to each entry with this name, and a new entry is made when
// there was none.
void QXStatusController::addNewSoftphone(const QString& name, int status) {
    bool found = false;
    for (QXSoftphone& softphone : allSoftphones_) {
        if (softphone.name == name) {
            softphone.state = status;
            found = true;
        }
    }
    if (found) {
        trace(QStringLiteral("Softphone Exists already \n"), 2);
        return;
    }
    allSoftphones_.emplace_back(name, status);
    trace(QStringLiteral("New Softphone Added %1 \n").arg(name), 3);
}

// ---- pushes ----

void QXStatusController::updateDeviceInfo(const QString& name, const QString& productId, quint64 locationId, int state,
                                          const QString& currentVersion, int headsetType) {
    // State 0 adds; any other value removes. A removal is shown at once from the local list, then
    // the service is asked for the full list. If no answer comes, the local removal stands.
    if (state == 0) {
        addNewDevice(name, productId, locationId, currentVersion, headsetType);
        statusPostNotifications();
        return;
    }
    removeDevice(name, locationId);
    statusPostNotifications();
    pullDeviceList();
}

void QXStatusController::updateSoftphoneInfo(const QString& name, int status) {
    addNewSoftphone(name, status);
    statusPostNotifications();
}

// Walks the devices in order and takes the first that fits. A device whose battery entry has the
// pushed headset type and location triggers a fresh pull; one with the pushed product ID and
// location gets its battery entry replaced; with no fit the pushed record joins the list as a
// device.
void QXStatusController::updateHeadsetBatteryInfo(const QVariantMap& record) {
    trace(QStringLiteral("Update the UI"), 6);
    const QXDevice pushed = QXDevice::fromVariantMap(record);
    for (QXDevice& device : allDevices_) {
        if (device.batteryInfo && pushed.batteryInfo &&
            device.batteryInfo->hsProductTypeId == pushed.batteryInfo->hsProductTypeId && device.lid == pushed.lid) {
            trace(QStringLiteral("updateHeadsetBatteryStatus : Found the headset in the list"), 2);
            statusPostNotifications();
            pullDeviceList();
            // The loop has to end here: the answer to the pull replaces allDevices_, and device
            // refers into it.
            return;
        }
        if (device.productID == pushed.productID && device.lid == pushed.lid) {
            trace(QStringLiteral("updateHeadsetBatteryStatus : Found the DECT Device in the list"), 2);
            // Copied as it came, so a push without battery details clears those the device had.
            device.batteryInfo = pushed.batteryInfo;
            statusPostNotifications();
            return;
        }
    }
    allDevices_.push_back(pushed);
    statusPostNotifications();
}

// Codes 0 and 1 set and clear the update flag. Code 4 ends a waiting manual check with the failure
// alert and has no other effect when none is waiting. Other codes just refresh the menu.
void QXStatusController::sendCheckForUpdateStatus(int status) {
    trace(QStringLiteral("Notify the Orvik Menu with : %1").arg(status), 2);
    if (status == 0) {
        trace(QStringLiteral("Update Available"), 2);
        isSWUpdateAvailable_ = true;
    } else if (status == 1) {
        trace(QStringLiteral("Update Not Available"), 2);
        isSWUpdateAvailable_ = false;
    } else if (status == 4 && checkForManualUpdate_ == localized("Checking...")) {
        checkForManualUpdate_ = localized("Check for updates");
        showPopUpWithState(4);
    }
    statusPostNotifications();
}

void QXStatusController::sendUpdatedComponentList(const std::optional<QVariantList>& list, bool manual) {
    if (manual) {
        // The menu title doubles as the "check is waiting" flag. It is set back before anything is
        // shown, so a second manual answer finds no waiting check and opens nothing.
        if (checkForManualUpdate_ == localized("Checking...")) {
            checkForManualUpdate_ = localized("Check for updates");
            if (list)
                showSheet(QXUpdatePopUpView::initWithList(list, false));
            else
                showPopUpWithState(1);
        }
    } else if (!list || list->isEmpty()) {
        trace(QStringLiteral("Update Not Available"), 2);
        isSWUpdateAvailable_ = false;
    } else {
        trace(QStringLiteral("Update Available"), 2);
        // A component waiting for recovery is no update. Versions "Recovery" and "Recovery" give
        // false, "Recovery" and "1.2" give true; an entry without a version reads as an empty
        // string and counts as an update.
        isSWUpdateAvailable_ = std::any_of(list->begin(), list->end(), [](const QVariant& component) {
            return component.toMap().value(QStringLiteral("currentVersionKey")).toString() != QLatin1String("Recovery");
        });
    }
    statusPostNotifications();
}

// Clearing first matters, because addDeviceInfo and addSoftphoneInfo keep old entries when an
// answer is missing or empty. The post empties the visible menu while the new lists are on their
// way.
void QXStatusController::resetDeviceSoftphoneInfo() {
    allDevices_.clear();
    allSoftphones_.clear();
    statusPostNotifications();
    pullLists();
}

// ---- the menu ----

void QXStatusController::statusPostNotifications() {
    // Does not draw by itself; the notification returns through observer_ to statusMenuUpdate.
    // Change the state before calling it.
    orvik::ipc::post(QString::fromLatin1(kUpdateUi));
}

StatusMenu QXStatusController::currentMenuModel(const std::optional<QVariantList>& components) const {
    StatusMenuInput input;
    input.devices = allDevices_;
    input.softphones = allSoftphones_;
    input.updateAvailable = isSWUpdateAvailable_;
    input.manualCheckTitle = checkForManualUpdate_;
    input.statusMenuOn = isOrvikMenuRunning();
    input.showBatteryStatus =
        QXUtilities::getValueFromUserDefaultForKey(QStringLiteral("ShowBatteryStatus")).toString() ==
        QLatin1String("TRUE");
    input.localized = [](const QString& key) { return QXSheetResources::localizedString(key); };
    input.components = components;
    // Lets the menu tell "the service has not answered yet" from "it answered and there are no
    // devices".
    if (!devicesAnswered_)
        input.deviceNote = localized(QXSheetResources::kNoDeviceListNote);
    return buildStatusMenu(input);
}

void QXStatusController::statusMenuUpdate() {
    if (!statsMenu_)
        return;
    // Built at once with the component list DeviceHub gave last, which is asked anew for each build but
    // not waited for: its answer builds the menu again when it changed. Builds while it is asked for ask
    // once more when it is in.
    render(currentMenuModel(components_));
    // With the preference off the menu is still drawn from what is known, but no component list is
    // asked for.
    if (!isOrvikMenuRunning())
        return;
    // Keeps one question out at a time. Three updates during a question render three times, yet
    // lead to a single further question when the answer arrives.
    if (componentsAsked_) {
        askComponentsAgain_ = true;
        return;
    }
    componentsAsked_ = true;
    statusDo_.getUpdateURLInfoFromAppService(this, [this](const std::optional<QVariantList>& components) {
        // Cleared before the repeat below; otherwise that statusMenuUpdate would find a question
        // still out, set the repeat flag and return without asking.
        componentsAsked_ = false;
        // exchange stores the new answer and hands back the old one for the comparison, so an
        // equal list costs no second render. A list followed by no answer counts as a change.
        if (std::exchange(components_, components) != components && statsMenu_)
            render(currentMenuModel(components_));
        // The flag is lowered before the call, so one remembered request leads to one repeat and
        // not to an endless round.
        if (std::exchange(askComponentsAgain_, false))
            statusMenuUpdate();
    });
}

// Uses statsMenu_ without testing it; callers check first. It draws the model given and asks the
// service nothing, which lets the component answer call it without starting another round.
void QXStatusController::render(const StatusMenu& model) {
    trace(QStringLiteral("statusMenuUpdate : Update status menu.\n"), 3);
    const PictureSource pictures = [](const QString& name) { return picture(name); };
    const MenuHandler handler = [this](StatusMenuAction action, const QAction& item) { dispatch(action, item); };
    renderStatusMenu(*statsMenu_, model, pictures,
                     orvik::desktop::trayExportsMenus() ? MenuRendering::plain : MenuRendering::drawn, handler);
    setIcon(model.icon);
    ++rebuilds_;
    if (options_.demo) {
        // A rebuild that changes nothing the user sees prints nothing again.
        if (QString shown = describe(model); shown != demoPrinted_) {
            std::cout << "Orvik menu bar item:\n" << shown.toStdString() << std::flush;
            demoPrinted_ = std::move(shown);
        }
        statsMenu_->popup(QPoint(40, 40));
    }
    emit menuRebuilt();
}

// Records the choice even without a tray icon, then builds a normal and a Selected picture for the
// tray. The low-battery icon uses the same picture for both.
void QXStatusController::setIcon(StatusIcon icon) {
    shownIcon_ = icon;
    if (!statusItem_)
        return;
    QIcon shown;
    switch (icon) {
        case StatusIcon::lowBattery:
            shown.addPixmap(picture(QStringLiteral("Battery_Low")));
            shown.addPixmap(picture(QStringLiteral("Battery_Low")), QIcon::Selected);
            break;
        case StatusIcon::updateWaiting:
            shown.addPixmap(picture(QStringLiteral("SWUpdateNotification")));
            shown.addPixmap(picture(QStringLiteral("SWUpdateNotificationHighlight")), QIcon::Selected);
            break;
        case StatusIcon::normal:
            shown.addPixmap(picture(QStringLiteral("QXstatusoffline")));
            shown.addPixmap(picture(QStringLiteral("QXstatusonline")), QIcon::Selected);
            break;
    }
    statusItem_->setIcon(shown);
}

void QXStatusController::dispatch(StatusMenuAction action, const QAction& item) {
    const QString title = item.property(kItemTitleProperty).toString();
    switch (action) {
        case StatusMenuAction::none:
            break;
        case StatusMenuAction::recoverableDeviceSelected:
            // The item's data holds the location ID that recoverableDeviceSelected compares with
            // LocIdKey, since several devices can share a title.
            recoverableDeviceSelected(title, item.data().toLongLong());
            break;
        case StatusMenuAction::statusSoftphoneSelected:
            statusSoftphoneSelected(title);
            break;
        case StatusMenuAction::statusHelpSelected:
            statusHelpSelected();
            break;
        case StatusMenuAction::showUpdateAvailablePopUp:
            showUpdateAvailablePopUp();
            break;
        case StatusMenuAction::checkManualUpdate:
            checkManualUpdate();
            break;
        case StatusMenuAction::statusOpenOrvikSelected:
            statusOpenOrvikSelected(title);
            break;
    }
}

// ---- actions ----

void QXStatusController::statusHelpSelected() {
    QXSheetResources::openHelpAnchor(QStringLiteral("main_help_page"));
}

void QXStatusController::statusSoftphoneSelected(const QString& title) {
    // Stored before the pane is opened, so that a pane reading the index as it starts finds tab 0.
    QXUtilities::saveUserDefaultsValueWithKey(QStringLiteral("prefPaneTabIndex"), QVariant::fromValue<qint64>(0));
    statusOpenOrvikSelected(title);
    trace(QStringLiteral("SoftphoneSelected : Softphone Selected.\n"), 4);
}

void QXStatusController::statusOpenOrvikSelected(const QString& title) {
    trace(QStringLiteral("OpenOrvikSelected : open orvik Selected.\n"), 4);
    openPane(title, false);
}

void QXStatusController::orvikSettingsClicked() {
    trace(QStringLiteral("OpenOrvikSelected : Open Setting tab of Orvik Pref.\n"), 2);
    openPane(QString(), true);
}

// A missing pane raises an alert for a menu choice and is just traced for the settings button. A
// pane that fails to open is traced as well, and the tab notification still goes out. The title is
// compared with the untranslated "Open Orvik", the one title that leaves the tab alone.
void QXStatusController::openPane(const QString& title, bool fromSettings) {
    const auto pane = options_.findPane();
    if (!pane) {
        trace(QStringLiteral("OpenOrvikSelected : prefpane is null.\n"), 2);
        if (fromSettings)
            return;
        auto* alert = createMissingPaneAlert();
        showAlert(alert);
        return;
    }
    std::string why;
    if (orvik::apps::openPreferencePane(pane->folder(), &why) != 0)
        trace(QStringLiteral("OpenOrvikSelected : the pane did not open: %1\n").arg(QString::fromStdString(why)), 2);
    if (fromSettings) {
        // With this as its context the timer does not fire once the controller is gone.
        QTimer::singleShot(kSettingsDelayMs, this,
                           [] { orvik::ipc::post(QString::fromLatin1(kTabNotification), QStringLiteral("1")); });
    } else if (title != QLatin1String("Open Orvik")) {
        orvik::ipc::post(QString::fromLatin1(kTabNotification), QStringLiteral("0"));
    }
}

void QXStatusController::checkManualUpdate() {
    trace(QStringLiteral("Clicked Check For Update Manually"), 4, kPrefCategory);
    // Set before the question goes out, because an answer is accepted just while the title reads
    // "Checking...".
    checkForManualUpdate_ = localized("Checking...");
    statusPostNotifications();
    statusDo_.manualCheckForUpdateFromApplicationService(kDeviceService);
}

void QXStatusController::recoverableDeviceSelected(const QString& title, qint64 tag) {
    // Called without a callback, this form returns the list itself, so the choice is matched
    // against a fresh answer and not against components_.
    const auto list = statusDo_.getUpdateURLInfoFromAppService();
    trace(QStringLiteral("Show pop up for recovery device."), 4, kPrefCategory);
    QVariantList chosen;
    for (const QVariant& entry : list.value_or(QVariantList())) {
        const QVariantMap component = entry.toMap();
        // Version, name and location must all match. The location is compared as 32 bits, so one
        // stored unsigned and one stored signed still meet: 4294967295 and -1 both become -1.
        if (component.value(QStringLiteral("currentVersionKey")).toString() == QLatin1String("Recovery") &&
            component.value(QStringLiteral("componentNameKey")).toString() == title &&
            static_cast<qint32>(component.value(QStringLiteral("LocIdKey")).toLongLong()) == static_cast<qint32>(tag)) {
            chosen.push_back(component);
            break;
        }
    }
    // The bool selects the list form, which shows an empty table for nullopt. The single-component
    // form returns none in that case, and showSheet uses its argument untested.
    showSheet(QXUpdatePopUpView::initWithList(chosen.isEmpty() ? std::nullopt : std::optional(chosen), false));
}

void QXStatusController::showUpdateAvailablePopUp() {
    const auto list = statusDo_.getUpdateURLInfoFromAppService();
    if (!list) {
        trace(QStringLiteral("Dictionary for link not found.\n"), 2);
        return;
    }
    showSheet(QXUpdatePopUpView::initWithList(list, true));
}

// Shows one sheet at a time. done() runs the old sheet's finished handler before the new one is
// stored, with the same code as its Close button. The sheets have no parent, so that handler is
// what deletes them.
void QXStatusController::showSheet(QDialog* sheet) {
    if (sheet_)
        sheet_->done(QXUpdatePopUpView::kCloseTag);
    sheet->setObjectName(QStringLiteral("updateSheet"));
    connect(sheet, &QDialog::finished, this, [this, sheet](int code) {
        // Compared first, so that a sheet ending late does not clear the pointer to its successor.
        if (sheet_ == sheet)
            sheet_ = nullptr;
        sheet->deleteLater();
        sheetDidEnd(code);
    });
    sheet_ = sheet;
    sheet->open();
    sheet->raise();
    sheet->activateWindow();
}

// The settings code opens the pane; Close leads to ending the program when the menu preference is
// off. Row numbers from an Update button need nothing here, as the sheet has started the update
// itself.
void QXStatusController::sheetDidEnd(int returnCode) {
    trace(QStringLiteral("close Sheet.\n"), 2);
    if (returnCode == QXUpdatePopUpView::kSettingsTag)
        orvikSettingsClicked();
    else if (returnCode == QXUpdatePopUpView::kCloseTag && !isOrvikMenuRunning())
        notNowClicked();
}

void QXStatusController::notNowClicked() {
    trace(QStringLiteral("Clicked on Not Now button"), 2);
    if (isOrvikMenuRunning())
        return;
    statusDo_.saveLastCheckPackageVersion();
    // The program ends once the request has left.
    QTimer::singleShot(200, this, [this] {
        // A quit function given in the options replaces everything below: no other copy is stopped
        // and the application is left running unless that function ends it.
        if (options_.quit) {
            options_.quit();
            return;
        }
        // Every other copy of the item goes too, by its program and name only; then this one.
        orvik::apps::Application item;
        item.name = kProgram;
        item.command = {(orvik::paths::programs() / orvik::paths::commandOf(kProgram)).string()};
        orvik::apps::stop(item, orvik::paths::commandOf(kProgram));
        QCoreApplication::quit();
    });
}

// Same pattern as showSheet: an alert still open is ended first, and its handler clears alert_
// before the new one is stored.
void QXStatusController::showAlert(QMessageBox* alert) {
    if (alert_)
        alert_->done(0);
    connect(alert, &QDialog::finished, this, [this, alert] {
        if (alert_ == alert)
            alert_ = nullptr;
        alert->deleteLater();
    });
    alert_ = alert;
    // Shown with the modality it was made with: the missing-settings alert holds the menu until answered.
    // open() would make it window-modal, which with no parent window holds nothing.
    alert->show();
}

void QXStatusController::showPopUpWithState(int state) {
    trace(state == 1 ? QStringLiteral("Alert : Software is up to date")
                     : QStringLiteral("Alert : Check for update failed"),
          3, kPrefCategory);
    auto* alert = createUpdateAlert(state);
    showAlert(alert);
}

// State 1 gives the "up to date" news, any other the failure text; callers pass 1 and 4. The alert
// is returned unshown, and showAlert takes over its display and deletion.
QMessageBox* QXStatusController::createUpdateAlert(int state) {
    const bool upToDate = state == 1;
    auto* alert = QXSheetResources::shortAlert(
        upToDate ? localized("Software is up to date.")
                 : localized("Check for update failed. Try again later or check your Internet Connection."),
        upToDate ? QXSheetResources::AlertKind::news : QXSheetResources::AlertKind::failure, localized("OK"));
    alert->setObjectName(upToDate ? QStringLiteral("upToDateAlert") : QStringLiteral("checkFailedAlert"));
    return alert;
}

QMessageBox* QXStatusController::createMissingPaneAlert() {
    auto* alert = new QMessageBox(QMessageBox::NoIcon, localized("Orvik Lumadesk"), localized("OrvikPrefError"),
                                  QMessageBox::NoButton);
    alert->setObjectName(QStringLiteral("missingPaneAlert"));
    // Without this QMessageBox guesses the format and may read markup in the text as rich text.
    alert->setTextFormat(Qt::PlainText);
    alert->setInformativeText(localized("OrvikPrefErrorMSG"));
    alert->addButton(localized("OK"), QMessageBox::AcceptRole);
    QXSheetResources::setAlertIcon(*alert, QXSheetResources::AlertKind::failure);
    // showAlert uses show(), which keeps this modality; the update alerts do not set it here.
    alert->setWindowModality(Qt::ApplicationModal);
    return alert;
}
