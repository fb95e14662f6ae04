#pragma once
// The last assistant of the chain: takes the device and firmware the earlier steps (or the launch) chose,
// has the firmware fetched and the targets built, asks the controller to start the update through the
// manager, and follows the update to its summary. It never switches a device itself: the manager does, and
// reports each stage back through the controller. When the device can only be switched by hand it shows the
// instructions and waits for the device to come back in its update mode.
//
// Owned by the controller's chain; the widgets belong to its view. The flow runs on the main thread;
// fwuOperationProgress and onFwuOperationCompleted may be called from the manager's threads and move their
// work to the main loop. Failures go through the controller's alerts (a critical one ends the application
// with status 1; a command-line run shows none and logs it). The firmware path is guarded: the launcher may
// set it from any thread.
//
//     auto update = std::make_shared<QXFwuUIUpdateFirmware>();
//     update->setFilePath(localPackage);
//     controller.addAssistant(update);

#include "Common/QXFwuXmlModel.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIBaseAssistant.h"
#include "fwu_manager/QXFwuRecords.h"
#include "platform/time/main_loop_timer.h"

#include <QPointer>
#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct QXFwuFrame;
class QLabel;
class QXFwuFirmwareDownload;
class QProgressBar;
class QTextBrowser;

class QXFwuUIUpdateFirmware : public QXFwuUIBaseAssistant {
    Q_OBJECT
public:
    // Update states the manager reports (firmware-mode switch, download, manifest) and the protocol whose
    // device must be reconnected before the summary is final.
    static constexpr std::int32_t kStateReconfigure = 2;
    static constexpr std::int32_t kStateDownload = 4;
    static constexpr std::int32_t kStateManifest = 5;
    static constexpr std::int32_t kConexantProtocol = 7;
    // How long a command-line run waits for an undocked headset before it gives up.
    static constexpr int kCommandLineDockTries = 3;
    // How long a command-line run whose device showed in its update mode after the update waits for it in
    // its normal mode, where it tells its new version, before it ends without that version.
    static constexpr std::chrono::seconds kCommandLineNormalModeWait{10};
    // The bar runs from 0 to 100 per cent in hundredths, so that it moves with the figure shown below it.
    static constexpr int kBarSteps = 100;

    QXFwuUIUpdateFirmware();
    ~QXFwuUIUpdateFirmware() override;

    static void registerInterface();

    QStringList orderedSteps() const override;
    void start() override;
    // Cancel during the download and Finish at the end both end the application.
    void nextPressed(QObject* sender) override;
    void updateAssistant(const std::vector<std::shared_ptr<QXFwuUIDevice>>& attachedDeviceList) override;

    void fwuOperationStarted();
    // True when the device is present and docked, so the start may follow.
    bool prepareFirmware();
    void dfuModeCompleted();
    void showManualDfuMessage();
    void showwNoDeviceError();

    // The controller's target list from the chosen firmware; false (after its alert) when none can be built.
    bool buildTargetList();
    // The firmware fetch: downloads (or takes the preset file), unpacks a package and then begins the update.
    void downloadFirmwareFromServer();
    void startUpdateProcess();
    QXFwuFirmwareDownload& firmwareDownload();

    // Progress and result presentation; callable from any thread.
    void fwuOperationProgress(std::int32_t fwuState, double bytesDone, double bytesTotal) override;
    void onFwuOperationCompleted(std::int32_t fwuState) override;
    void showUpdatedCompletedMessage();
    // The bar's value for a stage's progress; nothing for a state that is not a stage.
    static std::optional<double> overallProgress(std::int32_t fwuState, double bytesDone, double bytesTotal);

    // The package's file names and versions for what the user selected (the controller's selections).
    void setSelectedLanguageInfoFrom(const QList<QXXmlLanguageInfo>* languages);
    void setSelectedRegionInfoFrom(const QList<QXXmlBuildVectorRegionInfo>* regions);
    void setSelectedTunesInfoFrom(const QList<QXXmlBuildVectorTunesInfo>* baseTunes,
                                  const QList<QXXmlBuildVectorTunesInfo>* headsetTunes);
    static void setLabelPropertyFor(QLabel* label);

    QString filePath() const;
    void setFilePath(const QString& path);

    // The view's parts (outlets of the interface and those made in code).
    // Guarded: the window may take the view, and with it these, before the assistant goes.
    QPointer<QLabel> prepFwuMessageText;
    QPointer<QLabel> fwuStateText;
    QPointer<QLabel> alertText;
    QPointer<QLabel> progressInfo;
    QPointer<QProgressBar> progressBar;
    QPointer<QLabel> updateImageView;
    QPointer<QTextBrowser> manualDfuView;

    int deviceState = 0;
    double retryDuration = 15.0;
    bool isWaitinngOperation = false;
    bool needsDeviceRemoval = false;
    bool isDownloadStarted = false;
    bool alertUnderState = false;  // the summary's arrangement
    std::int32_t currentUpdateState = 0;

private:
    // Grows the window so the instructions show whole, up to the screen's height.
    void growWindowToInstructions(QXFwuUIController& controller);
    // Adds a part to the view and lays the view out again.
    void addToView(QWidget* widget);
    // Top to bottom: the stage message, the device's picture, the state line, the bar with its figures
    // under it, and the alert at the foot (in the summary right under the state line); the manual
    // instructions fill the view alone.
    void arrange();
    void makeProgressInfo();
    void setUpProgress();
    void setNextButton(const QString& title, bool enabled);
    void setCloseButtonEnabled(bool enabled);
    void startDownloadAfterDeviceCheck();
    void endCommandLineRun(bool needsReconnect = false);
    // "Part Not Written Text" naming the parts the update passed over; empty when it wrote them all.
    QString notWrittenText() const;
    void onStartResult(std::int32_t result);
    bool matchDevice(const std::vector<std::shared_ptr<QXFwuUIDevice>>& devices, bool& matchedSuiteDevice);
    void applyProgress(std::int32_t fwuState, double bytesDone, double bytesTotal);
    void applyCompletion(std::int32_t fwuState);
    // A command-line run past the update's end whose device is back: ends it (normal mode) or gives the
    // device its while to come back in its normal mode (update mode).
    void endCommandLineRunWhenBack();
    // A command-line run's last while: it ends at the latest kCommandLineNormalModeWait from here.
    void waitForTheDeviceBack();

    std::unique_ptr<QXFwuFirmwareDownload> download_;
    mutable std::mutex filePathMutex_;
    QString filePath_;
    std::shared_ptr<orvik::time::MainLoopTimer> dfuModeTimer_;
    std::shared_ptr<orvik::time::MainLoopTimer> normalModeWait_;
    bool commandLineEnded_ = false;
    int dockTries_ = 0;
};
