#pragma once
// The updater's main controller: its one window (step indicator, title, content box, Cancel and Continue)
// and the chain of assistants the update passes through, one after the other. Assistants are shared
// objects held by the chain; the window is the controller's. One controller per process (assistant()),
// made at launch; tests make their own. Main thread only; the operations are plain calls, results are
// the chain's codes (0, kAlreadyPrepared, kBadStep, kNilAssistant) or an assistant's own prepare result.
// The three local notifications come as posted(name, object).
//
//     auto& controller = QXFwuUIController::assistant();
//     controller.addAssistant(std::make_shared<QXFwuUIDeviceSelection>());
//     if (!controller.run()) quit();

#include "Common/QXFwuXmlModel.h"
#include "firmware_assistant/QXFwuUIController/QXFwuAlertPresenter.h"
#include "firmware_assistant/QXFwuUIController/QXFwuTerminalProgress.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIBaseAssistant.h"
#include "fwu_manager/QXFwuDelegates.h"
#include "fwu_manager/QXFwuManager.h"
#include "fwu_manager/QXFwuRecords.h"
#include "platform/analytics/analytics.h"

#include <QCoreApplication>
#include <QDialog>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QFrame;
class QLabel;
class QPushButton;
class QXFwuUICtrlBGView;
class QXFwuUIStepView;

class QXFwuUIController : public QObject, public QXFwuControllerDelegate {
    Q_OBJECT
public:
    static constexpr std::int32_t kAlreadyPrepared = -188;
    static constexpr std::int32_t kBadStep = -192;
    static constexpr std::int32_t kNilAssistant = -193;
    static constexpr const char* kDidFinishNotification = "QXFwuUIDidFinishNotification";
    static constexpr const char* kFinishedNotification = "QXFwuUIFinishedNotification";
    static constexpr const char* kWasDismissedNotification = "QXFwuUIWasDismissedNotification";
    static constexpr const char* kHelpAnchor = "FirmwareUpdater";

    using Assistant = std::shared_ptr<QXFwuUIBaseAssistant>;

    static QXFwuUIController& assistant();
    QXFwuUIController();
    ~QXFwuUIController() override;

    static QString nibName() { return "FirmwareAssistant"; }

    // The chain. Inserting prepares the assistant first: one already prepared, or failing to prepare,
    // is not inserted.
    std::int32_t addAssistant(Assistant assistant);
    std::int32_t addAssistant(Assistant assistant, std::size_t index);
    // Right after the current assistant, when the current index lies in the chain.
    void insertNextAssistant(Assistant assistant);
    // The current index stays as it is.
    void removeAssistantatIndex(std::size_t index);
    // An assistant of exactly that class (not a subclass).
    bool containsAssistantOfClass(const QMetaObject& type) const;
    const std::vector<Assistant>& assistants() const { return assistants_; }

    // Shows the window (none in command-line mode) and the first assistant; false for an empty chain or
    // a window that cannot be made.
    bool run();
    void runOrderedSteps();
    std::int32_t selectStep(const QString& name);
    void runNextAssistant();
    void runPreviousAssistant();
    void nextPressed(QObject* sender);
    void prevPressed(QObject* sender);

    QXFwuUIBaseAssistant* currAssistant() const;
    QXFwuUIBaseAssistant* prevAssistant() const;
    QXFwuUIBaseAssistant* nextAssistant() const;
    std::size_t currAssistantIndex() const { return std::size_t(std::uint32_t(currentAssistant_)); }
    void currAssistantIndex(std::size_t index) { currentAssistant_ = std::int32_t(index); }

    // Closes the window, empties the chain, the step indicator and the content box; the index stays.
    void reset();
    // When the window shows or the chain is not empty: posts the dismissal, then resets.
    void dismissAssistant(QObject* sender);
    void showHelp(QObject* sender);

    // Alerts by alert code. At most one is on screen at a time: a request meanwhile waits its turn, one
    // from another thread waits for the main thread to show it. Command-line mode shows none: an error
    // or a warning answers kFirstButton.
    long showErrorMessage(std::int64_t code);
    // The error alert shown at start when the update manager's device list did not start.
    static constexpr std::int64_t kDeviceListFailedAlert = 502;
    // Reports the failure's usage, shows the alert, removes the firmware work folder and quits with exit
    // status 1. In command-line mode: "Result:Failed <code>" in the log and the alert's text on standard
    // error, then the same clean-up and quit.
    void showCriticalErrorMessage(std::int64_t code);
    // A command-line run that ends failed: "Result:Failed; <why>" in the log and "orvik-firmware: <why>; <what
    // the device holds>" on standard error (the log is off unless asked for), then exit status 1. A run ends
    // once: what comes after its last line (a device that shows again) says and quits nothing more.
    void endCommandLineRun(const QString& why);
    // The last line of a command-line run that an interrupt ends: that it was interrupted, and what the device
    // holds. The caller sets the exit status.
    void reportCommandLineInterrupt();
    // The alert a command-line run answered last, as the window would have shown it ("<text> (<code>)"): the
    // rule that refused the firmware, for the run's last line. Empty before any.
    const QString& lastCommandLineAlert() const { return lastCommandLineAlert_; }
    void forgetCommandLineAlert() { lastCommandLineAlert_.clear(); }
    // What a command-line run shows on standard error as it goes (none in any other mode): the phases,
    // the share written, and its last line (a success's through finishCommandLineRun, a failure's through
    // endCommandLineRun or the critical alert, which add whether the device still holds its old firmware).
    QXFwuTerminalProgress* terminalProgress();
    // The last line of a run that did what it was asked: the device, its version before and after. A device
    // that runs its new firmware only once unplugged and plugged in again (a Conexant chip) cannot tell that
    // version yet (needsReconnect): the line says what is left to do instead.
    void finishCommandLineRun(bool needsReconnect = false);
    // Warning 203 answered with Cancel quits (exit status 0: the user's choice, nothing failed).
    long showWarningMessage(std::int64_t code);
    // The message of alert 103 for the selected device, and the key naming failedResultCode.
    QString getDeviceBasedErrorMessage() const;
    QString getEqatecErrorMessageforFailedCode() const;

    // Usage reports: the device facts are copied before an update changes them; each report is one
    // record, made only with the user's consent ("OrvikDataCheck" is "TRUE"). No cause: success.
    void cacheEqatecData();
    void logEqatecData(const std::optional<QString>& cause);
    // The record a report would carry now.
    QString usageRecord(const std::optional<QString>& cause);
    const orvik::analytics::Monitor* analyticsMonitor() const { return analyticsMonitor_.get(); }

    // Removes the firmware work folder with everything in it.
    void cleanUpFwFiles();
    // Where downloads and unpacked packages go while the application runs.
    static std::filesystem::path firmwareWorkFolder();

    // How the application ends; the launch gives its own quit handling, the default leaves the loop.
    std::function<void(int exitStatus)> quitApplication = [](int exitStatus) { QCoreApplication::exit(exitStatus); };

    // The window's parts (null before the first run and in command-line mode).
    QDialog* window() const { return window_; }
    QPushButton* nextButton() const { return nextButton_; }
    QPushButton* prevButton() const { return prevButton_; }
    QAbstractButton* helpButton() const { return helpButton_; }
    QFrame* assistantBox() const { return assistantBox_; }
    // Puts a page's own button in the window's button row, on the left beside the help button; the page
    // keeps owning it (it may delete it).
    void addPageButton(QWidget* button);
    // Makes the window taller by `more` pixels, no taller than its screen has room for: a page whose content
    // grew after the window was sized calls it, and scrolls only what is still left over.
    void growWindowHeight(int more);
    QXFwuUIStepView* stepView() const { return installStepView_; }
    QLabel* stepTitleLabel() const { return stepTitle_; }
    QWidget* specialView() const { return specialView_; }
    QWidget* specialView2() const { return specialView2_; }

    // Shared state of the run; the assistants and the launch read and set these.
    bool modal = false;
    bool isRunningFromCmd = false;
    bool isRunningFromSDK = false;
    bool isAutomaticEnabled = false;
    bool checkForUpdate = false;
    bool isDfuFile = false;
    bool isCurrDeviceSelfPowered = false;
    bool isBootLoaderUpdateNeeded = false;
    std::int32_t failedResultCode = 0;
    std::int32_t configType = 0;
    std::uint64_t currLocationID = 0;
    std::int64_t selectedAlertButton = 0;
    QString serverFilePath;
    QString avlFwVersionFromZqs;
    QString manualFilePath;
    QString dfuFile;
    QString currDeviceproductTypeID;
    QString progressInfo;
    std::shared_ptr<QXFwuUIDevice> currentDevice;

    // Device tracking and device facts. The controller owns the update manager and is its delegate; the
    // manager's reports and update callbacks arrive on the main thread (asserted). A controller made
    // without a manager (the default constructor) tracks nothing and answers every device question with
    // none, 0 or false; assistant() makes the process's controller with the real manager, tests give one
    // on their bench through the factory.
    using DeviceList = std::vector<std::shared_ptr<QXFwuUIDevice>>;
    using ManagerFactory = std::function<std::unique_ptr<QXFwuManager>(QXFwuControllerDelegate* delegate)>;
    static constexpr std::int32_t kTargetListEmpty = 46;
    explicit QXFwuUIController(const ManagerFactory& makeManager);

    void updateDeviceInfo(const std::string& name, const std::string& productID, std::uint64_t locatonID,
                          int deviceState, int headsetType) override;
    void updateDeviceInfo(const std::string& name, const std::string& productID, std::uint64_t locatonID,
                          int deviceState) override;
    void updateRawDeviceInfo(const std::string& name, const std::string& productID, std::uint64_t locatonID,
                             int deviceState) override;
    void QXFwuStarted(int fwuState, int fwuOperation, int fwuResult) override;
    void QXFwuProgress(int fwuState, int fwuOperation, int fwuResult, double fwuBytesDone,
                       double fwuBytesTotal) override;
    void QXFwuCompleted(int fwuState, int fwuOperation, int fwuResult) override;
    void QXFwuStepProgress(int fwuOperation, double percent) override;

    // True from a start that the manager accepted (result 0) until the update's final completion or its
    // failure: the application must not quit meanwhile.
    bool isUpdateInProgress() const { return updateInProgress_; }

    // Pass-throughs to the manager (none, 0 or false without a manager or a current device).
    bool isHeadsetDockedInterface(std::uint64_t locationId);
    std::int32_t getCurrentRegionCode(std::uint64_t locationId);
    std::int32_t getCurrentTunesCode(std::uint64_t locationId);
    std::int32_t getCurrentLanguageCode(std::uint64_t locationId);
    std::int32_t getDockedHeadsetLanguageCode(std::uint64_t locationId);
    std::optional<QString> getChild2FirmwareVersion(std::uint64_t locationId);
    std::optional<QString> getExtendedFirmwareVersion(std::uint64_t locationId);
    std::optional<std::vector<std::uint8_t>> getDeviceType(std::uint64_t locationId);
    std::optional<QXFwuDfuController::FileInfo> getDfuFileInfo(const QString& path);
    std::int32_t getNormalModeDevicesCount();
    std::int32_t switchToDfuMode();
    void setCurrentDeviceVariant();
    // The parts of the device the last update passed over (their names, for the summary); empty when it
    // wrote every part it was given.
    QStringList partsNotWritten() const;
    void setFwuMgrBootLoaderPID();
    bool isDeviceSelfPowered();
    std::optional<QString> getProductTypeId();
    bool isDevicePresent();
    // The manager's start result; kTargetListEmpty without targets or current device.
    std::int32_t QXFwuStartDownload();

    // Facts of the selected device and checks of the chosen firmware.
    bool isValidFwDfuFile();
    bool isValidDfuComment(const std::optional<QString>& comment, QString& fwVersion);
    std::optional<std::map<std::string, std::string>> readComponentsVersionAt(std::uint64_t locationId);
    std::optional<QStringList> getUpdatableComponentList(const QVariantMap& availableVersions);
    // A null image for none.
    QImage getDeviceImage(std::optional<int> productId, std::int32_t fwProtocol, std::int32_t headsetType);
    std::optional<QString> firmwareURLPath();
    bool isHeadsetDocked();
    bool isAnotherIdenticalDeviceConnected();
    void setdfuPIDForSelectedDevice();
    std::optional<int> getCurrentDeviceFirmwarePID();
    std::shared_ptr<QXFwuUIDfuDevice> getDFUDeviceAt();

    DeviceList attachedDeviceList;
    std::vector<int> currentDfuPID;
    std::vector<int> supprtedPIDList;
    std::vector<std::shared_ptr<QXFwuTarget>> updateTargetList;
    QVariantMap subVersionInfo;
    std::optional<int> bootLoaderPID;

    // Start-up: the log level (0 off .. 6 trace) and file size the launch and the log menu choose, for the
    // application's components and the update manager's. The file never holds less than kLeastLogSize.
    static constexpr std::int64_t kLeastLogSize = 10 * 1024 * 1024;
    void setLogLevel(std::int32_t level, std::int64_t logSize);

    // The firmware chosen on the device-selection page: a package's language, region and tune-pack lists
    // and build vector, and the choices made from them (none: not chosen yet).
    QList<QXXmlLanguageInfo> languageInfoList;
    QList<QXXmlBuildVectorRegionInfo> regionInfoList;
    QList<QXXmlBuildVectorTunesInfo> tunesInfoList;
    std::optional<QXXmlBuildVectorInfo> buildVectorInfo;
    std::optional<QXXmlLanguageInfo> selectedLanguageInfo;
    std::optional<QXXmlBuildVectorRegionInfo> selectedRegionInfo;

    // Configure and target lists: the headset tune packs a package offers, and the chosen tune packs of the
    // base and of the headset.
    QList<QXXmlBuildVectorTunesInfo> hsTunesInfoList;
    std::optional<QXXmlBuildVectorTunesInfo> selectedTunesInfo;
    std::optional<QXXmlBuildVectorTunesInfo> selectedHSTuneInfo;

signals:
    void posted(const QString& name, QObject* object);

private:
    std::int32_t insertAssistant(Assistant assistant, std::size_t index);
    bool loadWindow();
    void awakeFromNib();
    void runAssistant(QXFwuUIBaseAssistant* assistant, bool lastStep);
    void sizeWindowToAssistants();
    bool indexInChain() const;
    // `message` empty: the style's own heading ("Error", "Information", "Warning").
    long runAlert(std::int64_t code, QXFwuAlert::Style style, const QString& key, const QString& secondButton,
                  const QString& message = {});
    long presentAlertInTurn(const QXFwuAlert& alert);
    long showAlertNow(const QXFwuAlert& alert);
    void whenNoAlertIsShowing(std::function<void()> job);
    void runNextWaitingAlert();
    void initializeEQATEC();
    void sendFwUpgradeData(const std::optional<QString>& cause);
    void emptyBox();
    void printCommandLineFailure(const QString& why);
    bool takeCommandLineEnd();
    void noteCommandLineAlert(std::int64_t code, const QString& key);

    std::vector<Assistant> assistants_;
    std::int32_t currentAssistant_ = 0;
    QPointer<QDialog> window_;
    QPushButton* nextButton_ = nullptr;
    QPushButton* prevButton_ = nullptr;
    QAbstractButton* helpButton_ = nullptr;
    QXFwuUIStepView* installStepView_ = nullptr;
    QFrame* assistantBox_ = nullptr;
    QLabel* stepTitle_ = nullptr;
    QWidget* specialView_ = nullptr;
    QWidget* specialView2_ = nullptr;
    QXFwuUICtrlBGView* background_ = nullptr;
    qint64 lastNextPress_ = -1;
    bool alertShowing_ = false;
    bool commandLineRunEnded_ = false;
    QString lastCommandLineAlert_;
    std::deque<std::function<void()>> alertsWaiting_;
    std::shared_ptr<QXFwuUIDevice> eqatecDeviceInfo_;
    std::unique_ptr<orvik::analytics::Monitor> analyticsMonitor_;

    // Device tracking and device facts.
    void tellCurrentAssistant();
    void tellDeviceSelection();
    std::unique_ptr<QXFwuManager> manager_;
    bool updateInProgress_ = false;
    std::unique_ptr<QXFwuTerminalProgress> terminal_;
};
