#include "firmware_assistant/QXFwuUIController/QXFwuFonts.h"
#include "firmware_assistant/QXFwuUIController/QXFwuImages.h"
#include "firmware_assistant/QXFwuUIController/QXFwuStrings.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "firmware_assistant/UIAssistants/QXFwuFirmwareDownload.h"
#include "firmware_assistant/UIAssistants/QXFwuUIUpdateFirmware.h"
#include "platform/logging/logging.h"

#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <cmath>

namespace {

constexpr const char* kLog = "FWUUI.UpdateFirmware";

}  // namespace

std::optional<double> QXFwuUIUpdateFirmware::overallProgress(std::int32_t fwuState, double bytesDone,
                                                             double bytesTotal) {
    // A stage that announces nothing to do has made no progress yet.
    const double f = bytesTotal > 0 ? bytesDone / bytesTotal : 0.0;
    switch (fwuState) {
        case kStateReconfigure:
            return 2 * f;
        case kStateDownload:
            return 2 + 97 * f;
        case kStateManifest:
            return 99 + f;
        default:
            return std::nullopt;
    }
}

void QXFwuUIUpdateFirmware::fwuOperationProgress(std::int32_t fwuState, double bytesDone, double bytesTotal) {
    QMetaObject::invokeMethod(
        this, [this, fwuState, bytesDone, bytesTotal] { applyProgress(fwuState, bytesDone, bytesTotal); },
        Qt::QueuedConnection);
}

void QXFwuUIUpdateFirmware::applyProgress(std::int32_t fwuState, double bytesDone, double bytesTotal) {
    // A manifest report without a total only names the device's step (its verification, its restart),
    // which a device of several parts also goes through between them: the bar stays where the writes are.
    if (fwuState == kStateManifest && bytesTotal <= 0)
        return;
    const auto value = overallProgress(fwuState, bytesDone, bytesTotal);
    if (value) {
        progressBar->setRange(0, 100 * kBarSteps);
        progressBar->setValue(int(*value * kBarSteps + 0.5));
        progressBar->repaint();
    }
    // Whole per cents, rounded down: 100% only once the last stage is through.
    if (progressInfo)
        progressInfo->setText(QStringLiteral("Overall Progress: %1%").arg(int(std::floor(value.value_or(0.0)))));
}

void QXFwuUIUpdateFirmware::onFwuOperationCompleted(std::int32_t fwuState) {
    QMetaObject::invokeMethod(
        this, [this, fwuState] { applyCompletion(fwuState); }, Qt::QueuedConnection);
}

void QXFwuUIUpdateFirmware::applyCompletion(std::int32_t fwuState) {
    switch (fwuState) {
        case kStateReconfigure:
            currentUpdateState = fwuState;
            fwuStateText->setText(fwuLocalized("Download Firmware Text"));
            break;
        case kStateDownload:
            currentUpdateState = fwuState;
            fwuStateText->setText(fwuLocalized("Manifest Firmware Text"));
            break;
        case kStateManifest:
            currentUpdateState = fwuState;
            showUpdatedCompletedMessage();
            // The device's report may have come before this end was told (a device quick to restart, in its
            // update mode or already back in its normal mode, on a loaded machine) and found nothing to wait
            // for, or be still to come: from here the run ends when the device shows in its normal mode, and
            // at the latest after its while.
            waitForTheDeviceBack();
            break;
        default:
            orvik::logging::log(kLog, orvik::logging::Level::info,
                                "Completion of an unknown state " + std::to_string(fwuState));
    }
}

void QXFwuUIUpdateFirmware::showUpdatedCompletedMessage() {
    auto* controller = getParentController();
    if (!controller || !view())
        return;
    if (const auto picture = QXFwuImages::named("Completed"); !picture.isNull() && updateImageView)
        updateImageView->setPixmap(QPixmap::fromImage(picture));
    delete progressInfo.data();
    for (QWidget* widget : std::initializer_list<QWidget*>{progressBar, prepFwuMessageText, fwuStateText, alertText})
        widget->hide();

    alertUnderState = true;
    arrange();
    fwuStateText->setAlignment(Qt::AlignCenter);
    fwuStateText->setFont(qxFwuFont(17, true));
    fwuStateText->setText(fwuLocalized("Download Complete Text"));
    fwuStateText->show();

    alertText->setFont(qxFwuFont(13));
    alertText->setAlignment(Qt::AlignCenter);

    const auto device = controller->currentDevice;
    if (device && device->updateProtocol() == kConexantProtocol && !needsDeviceRemoval) {
        // Not complete yet: the device takes the firmware up once it is plugged in again.
        fwuStateText->setText(fwuLocalized("Firmware Written Text"));
        alertText->setText(fwuLocalized("Device Reconnect Text"));
        alertText->show();
        needsDeviceRemoval = true;
        if (controller->isRunningFromCmd) {
            needsDeviceRemoval = false;
            if (controller->nextButton())
                controller->nextButton()->setEnabled(true);
            controller->logEqatecData(std::nullopt);
            // The device stays attached through its update, so no report of its return would end the run.
            endCommandLineRun(true);
        }
        return;
    }
    needsDeviceRemoval = false;
    if (download_)
        download_->releaseSleepBlock();
    const QString missing = notWrittenText();
    if (missing.isEmpty()) {
        alertText->setText(fwuLocalized("Safe Unplug Text"));
    } else {
        // Part of the package never reached the device: the summary says so instead of the plain success.
        fwuStateText->setText(fwuLocalized("Update Incomplete Text"));
        alertText->setText(missing + "\n" + fwuLocalized("Safe Unplug Text"));
    }
    alertText->show();
    setNextButton(fwuLocalized("Finish"), true);
    setCloseButtonEnabled(true);
    controller->logEqatecData(missing.isEmpty() ? std::nullopt : std::optional<QString>("Part Not Written Text"));
}

QString QXFwuUIUpdateFirmware::notWrittenText() const {
    auto* controller = getParentController();
    const QStringList parts = controller ? controller->partsNotWritten() : QStringList();
    return parts.isEmpty() ? QString() : fwuLocalized("Part Not Written Text").arg(parts.join(", "));
}

void QXFwuUIUpdateFirmware::setSelectedRegionInfoFrom(const QList<QXXmlBuildVectorRegionInfo>* regions) {
    auto* controller = getParentController();
    if (!controller || !regions || !controller->selectedRegionInfo)
        return;
    auto& selected = *controller->selectedRegionInfo;
    for (const auto& region : *regions)
        if (region.regionId == selected.regionId) {
            selected.availableRegionVersion = region.availableRegionVersion;
            selected.regionfileName = region.regionfileName;
            selected.regionName = region.regionName;
            return;
        }
}

void QXFwuUIUpdateFirmware::setSelectedLanguageInfoFrom(const QList<QXXmlLanguageInfo>* languages) {
    auto* controller = getParentController();
    if (!controller || !languages || !controller->selectedLanguageInfo)
        return;
    auto& selected = *controller->selectedLanguageInfo;
    for (const auto& language : *languages)
        if (language.languageCode == selected.languageCode) {
            selected.firmwareFileName = language.firmwareFileName;
            selected.languageVersion = language.languageVersion;
            return;
        }
}

void QXFwuUIUpdateFirmware::setSelectedTunesInfoFrom(const QList<QXXmlBuildVectorTunesInfo>* baseTunes,
                                                     const QList<QXXmlBuildVectorTunesInfo>* headsetTunes) {
    auto* controller = getParentController();
    if (!controller || !baseTunes || !headsetTunes || !controller->selectedTunesInfo || !controller->selectedHSTuneInfo)
        return;
    const auto fill = [](QXXmlBuildVectorTunesInfo& selected, const QList<QXXmlBuildVectorTunesInfo>& list) {
        for (const auto& tunes : list)
            if (tunes.regionId == selected.regionId) {
                selected.availableTunesVersion = tunes.availableTunesVersion;
                selected.regionfileName = tunes.regionfileName;
                selected.regionName = tunes.regionName;
                return;
            }
    };
    fill(*controller->selectedTunesInfo, *baseTunes);
    fill(*controller->selectedHSTuneInfo, *headsetTunes);
}

void QXFwuUIUpdateFirmware::setLabelPropertyFor(QLabel* label) {
    if (!label)
        return;
    label->setFont(qxFwuFont(12));
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setFrameShape(QFrame::NoFrame);
    label->setAutoFillBackground(true);
    label->setBackgroundRole(QPalette::Window);
}
