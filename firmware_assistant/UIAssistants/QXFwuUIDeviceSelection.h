#pragma once
// The first page of the updater: the attached devices in a menu, the firmware information of the chosen
// device fetched and judged in one status line (or a firmware file the user picks instead), and
// Continue only for firmware the version rules let onto the device. Going on may insert the configure
// page before the update page. Everything the later pages need is written into the controller.
//
// Owned by the controller's chain; main thread only. The firmware-information reader is the page's
// and at most one runs: a new fetch stops and replaces the previous one, and a result that belongs to
// a device no longer current changes nothing but the buttons.
//
//     auto selection = std::make_shared<QXFwuUIDeviceSelection>();
//     selection->isUpdateForHS = true;  // headset mode, before the chain runs
//     selection->headsetName = "Vantor 40";
//     controller.addAssistant(selection);

#include "Common/QXFwuXmlController.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIBaseAssistant.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "firmware_assistant/UIAssistants/QXFwuVersionRules.h"
#include "platform/time/main_loop_timer.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QGroupBox;
class QLabel;
class QPushButton;
class QXFwuDeviceMenu;
class QXFwuSpinner;

class QXFwuUIDeviceSelection : public QXFwuUIBaseAssistant, public QXFwuXmlControllerDelegate {
    Q_OBJECT
public:
    // How long a command-line run may stay on this page (waiting for its device, or for the firmware
    // information) before it ends with exit status 1.
    static constexpr std::chrono::seconds kCommandLineDeviceWait{30};

    QXFwuUIDeviceSelection();
    ~QXFwuUIDeviceSelection() override;

    std::int32_t prepareAssistant() override;
    QStringList orderedSteps() const override;
    void start() override;
    // The device list changed: the menu follows it and the current device's fetch starts again.
    void updateAssistant(const QXFwuUIController::DeviceList& devices) override;
    void nextPressed(QObject* sender) override;
    // Cancel on this page ends the application.
    void prevPressed(QObject* sender) override;

    // The menu's action; also run without a sender when the page picks the device itself.
    void selectDevicePressed(QObject* sender);

    // Firmware information of the current device.
    void startParseWithUrl(const std::optional<QString>& url);
    void QXXmlDataCompleted(int state, int fwuResult, const QXFwuXmlData& data) override;
    void setAutomaticFirmwareFileInfo(const std::optional<QVariantMap>& dict);
    void handleConnectionErrorInfoFor(int result);
    // The test server's address for the current device when the bundle asks for the test server.
    std::optional<QString> fennickedServerFilePath();
    bool isSubComponenetsNeedsUpdatefor(const std::optional<QVariantMap>& available);

    // A firmware file chosen by hand (in command-line mode the one given on the command line).
    void manualButtonClicked(QObject* sender);
    void setManualFirmwareFileInfo(const QVariantMap& dict);

    // Whether the chosen firmware may go onto the current device (alerts of a refusal shown).
    bool isValidFWForDevice();

    // Set by the launch before the chain runs.
    std::optional<int> dfuPidFromCmd;
    bool isUpdateForHS = false;
    QString headsetName;
    // Set when the configure page was inserted; the next fetch shows the spinner again.
    bool isRunningFromNextAssistant = false;

    std::optional<int> firmwareUsbPid;
    QString minFwForAnnouncement;

    // Makes the configure page that Continue inserts when a package leaves a choice to the user
    // (QXFwuUIConfigureFirmware unless replaced).
    std::function<QXFwuUIController::Assistant()> makeConfigureAssistant;

    QXFwuSelectionStatus firmwareStatus() const { return status_; }
    QString statusText() const;
    const QXFwuXmlController* xmlController() const { return xmlController_; }

private:
    QXFwuUIController& controller() const { return *getParentController(); }
    // A command-line run's "not present" ending, naming the product id it waited for.
    QString deviceNotPresentText() const;
    // Where a field of the page goes in its layout.
    enum class Slot { welcome, guidedStep, alert, checking, status, releaseNotes, picture, headsetWarning };
    void place(QWidget* widget, Slot slot);
    void setStatus(QXFwuSelectionStatus status, const QString& text);
    void styleTextField(QLabel* field);
    void showChecking();
    void hideChecking();
    void removeReleaseNotes();
    void dropReader();
    QXFwuXmlController* freshReader();
    void showDevicePicture(const std::shared_ptr<QXFwuUIDevice>& device);
    void selectMenuItem(int index);
    void menuWillOpen();
    void menuDidClose();
    void headsetArrived(const QXFwuUIController::DeviceList& devices);
    void applyResult(const QXXmlDataVectorInfo& vector);
    void applyButtonRule();
    void showReleaseNotes(const QString& url);
    // Languages, and the build vector with its regions when asked for; true when the build vector was taken.
    bool storePackageLists(const QVariantMap& dict, bool withBuildVector);
    std::optional<QString> chooseFirmwareFile();
    void takePackage(const QString& path);
    // A command-line run has no user to choose otherwise: where the page would stay, the run ends (exit 1).
    void endCommandLineRun(const QString& why);

    QPointer<QLabel> welcomeText_;
    QPointer<QLabel> guidedStepText_;
    QPointer<QLabel> alertText_;
    QPointer<QLabel> urlNotes_;
    QPointer<QLabel> checkFirmware_;
    QPointer<QLabel> fwAvailableText_;
    QXFwuDeviceMenu* deviceSelected_ = nullptr;
    QLabel* selectDeviceText_ = nullptr;
    QPointer<QPushButton> manualButton_;  // in the window while the page shows, which may go first
    QPointer<QXFwuSpinner> progressBar_;
    QPointer<QXFwuXmlController> xmlController_;
    QPointer<QLabel> deviceImageView_;
    QGroupBox* bgBox_ = nullptr;
    QPointer<QLabel> wirelessWarnTxt_;
    QXFwuSelectionStatus status_ = QXFwuSelectionStatus::none;
    std::shared_ptr<orvik::time::MainLoopTimer> commandLineDeviceWait_;
};
