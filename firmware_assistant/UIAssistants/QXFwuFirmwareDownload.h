#pragma once
// The update assistant's download and package step: fetches the chosen firmware over https into the
// work folder (streamed to disk, never sized from what the server announces, capped at kFirmwareLimit),
// shows its progress, and for a package unpacks it into the work folder's "Device" folder and reads its
// "info.xml" with a fresh reader, recording what the package offers before the update begins.
//
// Owned by the update assistant, which gives it its views and next steps; the controller must outlive
// it. Main thread only. Failures end as the controller's alerts: 702 for a server that answers with an
// error or a web page (or an address that is not https), 10 for a broken transfer (critical when the
// suite launched the run), 104 for an unusable package, 106 when there is no work folder, 301 when
// the device is gone.
//
//     download.fwuOperationStarted = [this] { fwuOperationStarted(); };
//     download.downloadFirmwareFromServer();

#include "Common/QXFwuXmlController.h"
#include "Common/QXUrlLoader.h"
#include "platform/power/power.h"

#include <QObject>
#include <QPointer>
#include <QSaveFile>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QXFwuUIController;

class QXFwuFirmwareDownload : public QObject, public QXFwuXmlControllerDelegate {
    Q_OBJECT
public:
    static constexpr qint64 kFirmwareLimit = 256 * 1024 * 1024;
    // Progress of a reply without a length is shown against this.
    static constexpr qint64 kAssumedLength = 31457280;

    explicit QXFwuFirmwareDownload(QXFwuUIController& controller, QObject* parent = nullptr);
    ~QXFwuFirmwareDownload() override;

    // The assistant's views (either may be absent, as in a command-line run).
    QPointer<QProgressBar> progressBar;
    QPointer<QLabel> progressInfo;

    // The assistant's steps: the firmware is on disk and recorded, the update may begin; the download's
    // views leave the window; the application comes to the front.
    std::function<void()> fwuOperationStarted = [] {};
    std::function<void()> removeDownloadViews = [] {};
    std::function<void()> bringToFront = [] {};

    // The choices a package offers, made by the steps that own them: the languages (answering the
    // language now selected, if any), and the build vector (regions and tunes are selected from it).
    struct PackageSteps {
        std::function<std::optional<QXXmlLanguageInfo>(const QList<QXXmlLanguageInfo>&)> setSelectedLanguageInfoFrom =
            [](const QList<QXXmlLanguageInfo>&) { return std::nullopt; };
        std::function<void(const QXXmlBuildVectorInfo&)> setBuildVectorInfo = [](const QXXmlBuildVectorInfo&) {};
    };
    PackageSteps packageSteps;
    // How the package's reader treats special products (language packs among them).
    QXFwuProductRules productRules = QXFwuProductRules::defaults();

    // Caps of the download and of what unpacking a package may write.
    qint64 downloadLimit = kFirmwareLimit;
    std::uint64_t packageLimit = kFirmwareLimit;

    // The file to use; a launcher presets it for a local file or package.
    QString filePath;
    // Expected size of the running download; none before its reply.
    std::optional<qint64> fileLength;
    // Why the last transfer failed.
    QString errorCode;

    void downloadFirmwareFromServer();
    // Empties the folder (removed and made again); false when that cannot be done.
    static bool createDirectoryAt(const std::filesystem::path& path);
    void downloadFirmwareProgress(double received, double expected);
    void connectionFinishLoading();
    void connectionDidFailWithError();
    void startUpdateProcess();
    void QXXmlDataCompleted(int state, int fwuResult, const QXFwuXmlData& data) override;

    // Idle sleep stays held off from the download's start (or the start of writing a local or preset
    // file) until the update ends.
    void holdSleepBlock();
    void releaseSleepBlock();
    bool isDownloading() const { return loader_.isRunning(); }
    qint64 bytesReceived() const { return received_; }

private:
    void onResponse(int status, qint64 announcedLength);
    void onBlock(const QByteArray& block);
    void onFailed(QXUrlLoader::Failure failure, const QString& reason);
    void refuse(const QString& reason);  // 702
    void brokenTransfer(const QString& reason);
    bool looksLikeWebPage();
    bool hasCurrentDevice();
    void finishWithFirmware();

    QXFwuUIController& controller_;
    QXUrlLoader loader_;
    std::unique_ptr<QSaveFile> file_;
    std::unique_ptr<QXFwuXmlController> reader_;
    std::unique_ptr<orvik::power::SleepInhibitor> awake_;
    QByteArray head_;  // the body's first bytes, until judged
    bool headJudged_ = false;
    qint64 received_ = 0;
    bool packageCompleted_ = false;
};
