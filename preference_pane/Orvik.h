#pragma once
// The preference pane's controller: the three tabs (Overview, Settings, About), the device and softphone
// lists the Overview shows, the settings, the update checks and the two adapter sheets while open. It
// vends "QXPrefPaneServer" so that DeviceHub can push device, softphone and update changes, and pulls and
// commands through QXDisObj. Records are held by value.
// Ownership: the host owns the controller (the plug-in instance); the controller owns its main view until
// the host takes it, and the sheets and alerts it opens (parented to the host's window).
// Threads: main thread only; pushes are served between user events, re-entrantly during its own calls.
// Start-up, pushes and closing never wait for DeviceHub: the lists are asked and filled in when the
// answers come; a user's one-off action (the panic trace, an update sheet, an adapter sheet) makes one
// bounded call, and a DeviceHub that let one time out fails the next ones at once.
// Failure: DeviceHub absent or silent means empty lists with a note over the device table (asked again
// when DeviceHub starts anew) and dropped commands, traced; nothing throws.
//
//     Orvik pane; pane.setHost(&host); pane.awakeFromNib(); pane.mainViewDidLoad(); pane.willSelect();

#include "Common/QXDevice.h"
#include "Common/QXSoftphone.h"
#include "platform/pane_host/pane_plugin.h"
#include "preference_pane/CorvaneUI/QXBrandorPopUpView.h"
#include "preference_pane/CorvaneUI/QXCorvanePopUpView.h"
#include "preference_pane/QXSettings.h"
#include "status_menu/QXDisObj.h"
#include "status_menu/QXSheetResources.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

class QDialog;
class QLabel;
class QMessageBox;
class QTableWidget;
class QWidget;
namespace Ui {
class OrvikMainView;
}
namespace orvik::ipc {
class Observer;
class Service;
}  // namespace orvik::ipc

class Orvik : public QObject, public orvik::PanePlugin {
    Q_OBJECT
    Q_INTERFACES(orvik::PanePlugin)
public:
    explicit Orvik(QObject* parent = nullptr);
    ~Orvik() override;

    // ---- life cycle (the host) ----
    void setHost(orvik::PaneHostServices* host) override { host_ = host; }
    void awakeFromNib() override;
    void mainViewDidLoad() override;
    QWidget* mainView() override;
    void willSelect() override;
    void willUnselect() override;

    // ---- pushes of "QXPrefPaneServer" (orvik_application_service_delegate) ----
    void resetDeviceSoftphoneInfo();
    void updateDeviceInfo(const QString& name, const QString& productId, quint64 locationId, int state,
                          const QString& currentVersion, int headsetType);
    void updateSoftphoneInfo(const QString& name, int state);
    void headsetConnectStatus(const QString& name, const QString& productId, int state, quint64 locationId,
                              const QString& serialNumber);
    void sendCheckForUpdateStatus(int status);
    void sendUpdatedComponentList(const std::optional<QVariantList>& list, bool manual);

    // ---- tabs and help ----
    void selectTab(int index);  // an index outside 0-2 is ignored
    int currentTab() const;
    void showHelp();
    void changeOrvikTabIndex(const QString& object);

    // ---- Overview ----
    void addDeviceInfo(const std::optional<QVariantList>& devices);
    void addNewDevice(const QString& name, const QString& productId, quint64 locationId, const QString& version,
                      int headsetType);
    void removeDevice(const QString& name, quint64 locationId);
    void addSoftphoneInfo(const std::optional<QVariantList>& softphones);
    void addNewSoftphone(const QString& name, int state);
    // Softphones that have a row: those installed (state not 2), in list order.
    std::vector<QXSoftphone> listedSoftphones() const;
    QString getConnectedHSName(const QXDevice& device) const;
    void settingsButtonTapped(int row);
    void reloadDeviceTable();
    // Lists asked of DeviceHub whose answer (or failure) has not come yet.
    bool awaitingDeviceHub() const { return asking_ > 0; }
    void reloadSoftphoneTable();
    const std::vector<QXDevice>& orvikDeviceList() const { return devices_; }
    const std::vector<QXSoftphone>& softPhoneList() const { return softphones_; }

    // ---- Settings ----
    void setupSettingsTab();
    void checkAutoUpdate();
    void pauseITune();
    void startOrvikStatusMenu();
    void showHeadsetBatteryInfo();
    void updatePresence();
    void setPreferredSoftPhone();
    void selectPreferredSoftPhone(const QString& title);
    void menuWillOpen();
    const QXSettings& settings() const { return settings_; }

    // ---- update checks ----
    void checkUpdate();
    void refreshFWUInformation(const std::optional<QVariantList>& list);
    void showPopupWithAlertState(int row, int state);
    void sheetDidEnd(int returnCode, const QString& context);
    void deviceCmdDblClicked(int row);
    void setCommandKeyPressed(bool pressed) { commandPressed_ = pressed; }

    // ---- About ----
    void setupAboutTab();
    void unInstallOrvik();
    void cleanUpAllZQSCommponents(int returnCode);

    // The widgets, for the host's window and for tests.
    Ui::OrvikMainView& ui() { return *ui_; }
    QTableWidget* deviceTable() const;
    QTableWidget* softphoneTable() const;
    QPointer<QXCorvanePopUpView> linkPopupView;
    QPointer<QXBrandorPopUpView> brandorPopupView;
    QPointer<QMessageBox> openAlert;

    // Where the uninstall script is; fixed when the suite is built.
    static std::filesystem::path uninstallScript();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The update list, the single update and the panic-trace sheets (the menu bar item's library's), each
    // window-modal on the host's window and ended through sheetDidEnd.
    virtual void beginUpdateListSheet(const QVariantList& list, bool showSettingsButton);
    virtual void beginSingleUpdateSheet(const QVariantMap& component);
    virtual void beginPanicTraceSheet(const QVariantMap& panicTrace);

private:
    void serveName();
    void pullLists();
    void takeDeviceList(const std::optional<QVariantList>& devices);
    void showAlert(const QString& message, QXSheetResources::AlertKind kind);
    void showSheet(QDialog* sheet, const QString& context);
    QWidget* sheetParent() const;
    QWidget* deviceCell(int row, bool image);
    QWidget* softphoneCell(int row, bool image);
    std::optional<std::size_t> deviceRowOf(const QString& name, quint64 locationId) const;
    void setPreferredSPForConnectedDevices();
    void sortSoftphones();
    bool checkingManually() const;
    void restoreCheckButton();

    orvik::PaneHostServices* host_ = nullptr;
    std::unique_ptr<Ui::OrvikMainView> ui_;
    QPointer<QWidget> view_;
    std::unique_ptr<orvik::ipc::Service> connection_;
    std::unique_ptr<orvik::ipc::Observer> tabObserver_;
    QXDisObj statusDo_;
    QXSettings settings_;
    std::vector<QXDevice> devices_;
    std::vector<QXSoftphone> softphones_;
    bool softphonesKnown_ = false;  // DeviceHub gave its softphone list (a pull or a push)
    bool devicesAnswered_ = false;  // DeviceHub gave its device list; until then the note shows
    QLabel* deviceListNote_ = nullptr;
    int asking_ = 0;
    bool commandPressed_ = false;
    bool rebuildingPopUp_ = false;
    QObject* tableWatched_ = nullptr;
    QObject* viewportWatched_ = nullptr;
    QObject* popUpWatched_ = nullptr;
};
