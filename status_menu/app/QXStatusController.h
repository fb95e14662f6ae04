#pragma once
// The menu bar item's one working object: it pulls the device and softphone lists from DeviceHub,
// answers DeviceHub's pushes as "StatusAppServer" (orvik_application_service_delegate), rebuilds the
// status menu whenever "c_QXUpdateUI!" comes back, and carries out the menu's actions: help, the
// preference pane (on a tab), the manual update check, and the update and recovery sheets.
//
// Lives on the GUI thread and owns its menu, tray icon, service and sheets. Nothing blocks in a nested
// event loop: sheets and alerts open with open() and end through finished; start-up and every menu build
// ask DeviceHub without waiting and fill in when it answers (the menu says so while it has given no
// device list; a menu build uses the component list it gave last until the new one is in). The menu's own actions (the
// update and recovery sheets) make one bounded call each. Without a system tray the item traces that and goes on (the
// service still answers) and shows in the first tray that appears, and in each one after it (a panel that
// restarts). Failures are traced (category 19), never thrown.
//
//     QXStatusController controller;
//     controller.awakeFromNib();

#include "platform/bundle/bundle.h"
#include "status_menu/QXDisObj.h"
#include "status_menu/app/QXStatusMenuModel.h"

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvik::ipc {
class Service;
class Observer;
}  // namespace orvik::ipc
namespace orvik::tray {
class TrayIcon;
}  // namespace orvik::tray

class QXStatusController : public QObject {
    Q_OBJECT
public:
    struct Options {
        bool demo = false;  // print the plain menu at each rebuild and pop the drawn one up
        // Ends the program when the announced update is declined; by default every other copy of the item
        // is stopped and the application's event loop is left.
        std::function<void()> quit{};
        // The installed preference pane; by default QXUtilities::getQXPrefsPane.
        std::function<std::optional<orvik::Bundle>()> findPane{};
    };
    QXStatusController();
    explicit QXStatusController(Options options, QObject* parent = nullptr);
    ~QXStatusController() override;

    // Start-up: trace settings, the two pulls, the update flag, "StatusAppServer", the menu and the item.
    void awakeFromNib();

    // ---- pushes of DeviceHub (also what the service's handlers call) ----
    void updateDeviceInfo(const QString& name, const QString& productId, quint64 locationId, int state,
                          const QString& currentVersion, int headsetType);
    void updateSoftphoneInfo(const QString& name, int status);
    void updateHeadsetBatteryInfo(const QVariantMap& device);
    void sendCheckForUpdateStatus(int status);
    void sendUpdatedComponentList(const std::optional<QVariantList>& list, bool manual);
    void resetDeviceSoftphoneInfo();

    // ---- menu actions ----
    void statusHelpSelected();
    void statusSoftphoneSelected(const QString& title);
    void statusOpenOrvikSelected(const QString& title);
    void checkManualUpdate();
    void recoverableDeviceSelected(const QString& title, qint64 tag);
    void showUpdateAvailablePopUp();
    void orvikSettingsClicked();
    void notNowClicked();
    void sheetDidEnd(int returnCode);

    // The alerts: state 1 "Software is up to date.", 4 "Check for update failed..."; and the one shown when
    // the preference pane is not installed. Owned by the caller.
    static QMessageBox* createUpdateAlert(int state);
    static QMessageBox* createMissingPaneAlert();
    // A picture of the item's bundle (or the sheets' library) by name.
    static QPixmap picture(const QString& name);

    // ---- the menu ----
    bool isOrvikMenuRunning() const;
    void statusPostNotifications();
    void statusMenuUpdate();
    // The menu the lists make now, with the given update component list.
    StatusMenu currentMenuModel(const std::optional<QVariantList>& components = std::nullopt) const;

    // ---- state, for the program's demo and for tests ----
    const std::vector<QXDevice>& allDevices() const { return allDevices_; }
    const std::vector<QXSoftphone>& allSoftphones() const { return allSoftphones_; }
    bool isSWUpdateAvailable() const { return isSWUpdateAvailable_; }
    const QString& checkForManualUpdate() const { return checkForManualUpdate_; }
    bool isRegistered() const;
    // Start-up found "StatusAppServer" owned by another program: another copy of the item answers DeviceHub.
    bool anotherCopyServes() const { return anotherCopyServes_; }
    QMenu* statusMenu() const { return statsMenu_.get(); }
    orvik::tray::TrayIcon* statusItem() const { return statusItem_; }
    StatusIcon shownIcon() const { return shownIcon_; }
    // The open sheet or alert, if any.
    QDialog* currentSheet() const { return sheet_; }
    QMessageBox* currentAlert() const { return alert_; }
    int rebuilds() const { return rebuilds_; }
    // Something asked of DeviceHub (a list, the update flag, a build's component list) has no answer yet.
    bool awaitingDeviceHub() const { return asking_ > 0 || componentsAsked_; }

signals:
    void menuRebuilt();

private:
    void addDeviceInfo(const std::optional<QVariantList>& list);
    void addSoftphoneInfo(const std::optional<QVariantList>& list);
    void addNewDevice(const QString& name, const QString& productId, quint64 locationId, const QString& currentVersion,
                      int headsetType);
    void removeDevice(const QString& name, quint64 locationId);
    void addNewSoftphone(const QString& name, int status);
    void pullLists();
    void pullDeviceList();
    void render(const StatusMenu& model);
    void registerService();
    void showPopUpWithState(int state);
    void showSheet(QDialog* sheet);
    void showAlert(QMessageBox* alert);
    void openPane(const QString& title, bool fromSettings);
    void setIcon(StatusIcon icon);
    void dispatch(StatusMenuAction action, const QAction& item);

    Options options_;
    orvik::tray::TrayIcon* statusItem_ = nullptr;
    std::vector<QXDevice> allDevices_;
    std::vector<QXSoftphone> allSoftphones_;
    std::unique_ptr<orvik::ipc::Service> connection_;
    bool anotherCopyServes_ = false;
    QXDisObj statusDo_;
    bool isSWUpdateAvailable_ = false;
    QString checkForManualUpdate_;
    std::unique_ptr<QMenu> statsMenu_;
    std::unique_ptr<orvik::ipc::Observer> observer_;
    StatusIcon shownIcon_ = StatusIcon::normal;
    QPointer<QDialog> sheet_;
    QPointer<QMessageBox> alert_;
    int rebuilds_ = 0;
    QString demoPrinted_;                     // the plain menu the demo printed last
    bool devicesAnswered_ = false;            // DeviceHub has given its device list; until then the menu says so
    std::optional<QVariantList> components_;  // the update component list DeviceHub gave last
    bool componentsAsked_ = false;
    bool askComponentsAgain_ = false;
    int asking_ = 0;
};
