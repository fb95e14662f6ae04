// The device-selection page's firmware-information fetch: one reader at a time, and what its document
// says about the current device.

#include "Common/QXNumericText.h"
#include "Common/QXTrace.h"
#include "dfu_library/QXFwuConfiguration.h"
#include "firmware_assistant/QXFwuUIController/QXFwuStrings.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIProductGroups.h"
#include "firmware_assistant/UIAssistants/QXFwuSelectionLog.h"
#include "firmware_assistant/UIAssistants/QXFwuSpinner.h"
#include "firmware_assistant/UIAssistants/QXFwuTestServerTable.h"
#include "firmware_assistant/UIAssistants/QXFwuUIDeviceSelection.h"
#include "status_menu/QXHyperlinkLabel.h"

#include <QLabel>
#include <QPushButton>
#include <QUrl>

namespace {

constexpr int kAppServiceCategory = 24;

// Decides in setAutomaticFirmwareFileInfo() whether the download is handled as a package, which
// may carry language and region lists, or as a plain DFU file. The match is case-sensitive and
// looks only at the last three characters.
bool endsInZip(const QString& path) {
    return path.endsWith(QStringLiteral("zip"));
}

}  // namespace

// The old reader is dropped before the new one exists, so two never report to this page at once.
// The new one is created without a parent; dropReader() is where it is released.
QXFwuXmlController* QXFwuUIDeviceSelection::freshReader() {
    dropReader();
    xmlController_ = new QXFwuXmlController;
    xmlController_->setParserDelegate(this);
    xmlController_->setHttpsOnly(true);
    return xmlController_;
}

// Stops the reader and detaches the delegate first, so nothing more reaches this page from it.
// deleteLater() leaves the object alive until control is back in the event loop, which a call from
// inside its own callback needs. The pointer is cleared by hand because a QPointer clears itself
// only once the object is destroyed.
void QXFwuUIDeviceSelection::dropReader() {
    if (!xmlController_)
        return;
    xmlController_->stopXmlDataParse();
    xmlController_->setParserDelegate(nullptr);
    // It may be the one calling us right now.
    xmlController_->deleteLater();
    xmlController_ = nullptr;
}

void QXFwuUIDeviceSelection::startParseWithUrl(const std::optional<QString>& givenUrl) {
    auto& c = controller();
    if (isRunningFromNextAssistant) {
        // The last answer goes while the new one is asked: beside the spinner it read as the answer.
        setStatus(QXFwuSelectionStatus::none, QString());
        removeReleaseNotes();
        showChecking();
        isRunningFromNextAssistant = false;
    }
    // Set before the reader starts, because QXXmlDataCompleted() and applyResult() choose between
    // the fetched and the hand-picked path by this flag. handleConnectionErrorInfoFor() switches
    // it off again.
    c.isAutomaticEnabled = true;
    c.languageInfoList.clear();
    c.regionInfoList.clear();
    c.buildVectorInfo.reset();
    c.configType = 0;
    // freshReader() drops the reader too, but the refusal below returns before reaching it, and
    // the previous fetch must not go on in that case either.
    dropReader();

    std::optional<QString> url = givenUrl;
    // The test address replaces the given one only when there is one for this device. It is chosen
    // before the https check, so it has to pass that check as well.
    if (QXFwuConfiguration::getFennickServerKeyValue()) {
        if (auto test = fennickedServerFilePath())
            url = test;
    }
    // Firmware carries no signature of its own: the server's certificate is all that vouches for it.
    if (url && !url->isEmpty() && QUrl(*url).scheme().toLower() != u"https") {
        // An address without a scheme ends here just like an http one. A missing or empty address
        // does not: it goes on to the reader as an empty string.
        const QString refusal = QStringLiteral("Firmware information not fetched, not an https address: %1").arg(*url);
        selectionLog(orvik::logging::Level::error, refusal);
        QXTrace::writeLine(refusal, kAppServiceCategory, 2);
        // No reader was started on this path, so no completion would come to take the spinner
        // away.
        hideChecking();
        c.showCriticalErrorMessage(702);
        return;
    }
    std::optional<int> productId;
    if (c.currentDevice)
        productId = c.currentDevice->productID();
    const int started = freshReader()->startDownloadAndParse(url.value_or(QString()), productId);
    // No completion follows either refusal: left alone, the page would show the fetch running for ever.
    if (started == QXFwuXml::missingArgument || started == QXFwuXml::noConnection)
        handleConnectionErrorInfoFor(started);
}

std::optional<QString> QXFwuUIDeviceSelection::fennickedServerFilePath() {
    auto& c = controller();
    if (!c.currentDevice)
        return std::nullopt;
    // The product type is handed over as a function, so it is worked out only if the lookup calls
    // it.
    return qxFwuTestServerAddress(c.getCurrentDeviceFirmwarePID(), c.currentDevice->productID(),
                                  [&c] { return c.getProductTypeId(); });
}

// Receives both stages of a fetch. A successful download changes nothing yet, since the parse
// result follows; only a failed one is shown. The parent is tested first because controller()
// dereferences it, and results that arrive after the user has left the first page are dropped.
void QXFwuUIDeviceSelection::QXXmlDataCompleted(int state, int result, const QXFwuXmlData& data) {
    if (!getParentController() || controller().currAssistantIndex() != 0)
        return;
    auto& c = controller();
    if (state == QXFwuXml::downloadState) {
        if (result != QXFwuXml::success && c.isAutomaticEnabled)
            handleConnectionErrorInfoFor(result);
        return;
    }
    if (state != QXFwuXml::parseState) {
        selectionLog(orvik::logging::Level::info,
                     QStringLiteral("Firmware information state %1 result %2").arg(state).arg(result));
        return;
    }
    if (result != QXFwuXml::success) {
        if (!c.currentDevice)
            return;
        // A failed fetch goes into the status line, while a failed hand-picked file gets an error
        // message and leaves the status line alone.
        if (c.isAutomaticEnabled) {
            handleConnectionErrorInfoFor(result);
        } else {
            c.showErrorMessage(104);
        }
        return;
    }
    if (const auto* vector = std::get_if<QXXmlDataVectorInfo>(&data))
        applyResult(*vector);
    // Runs even when applyResult() turned the result away, so the buttons still follow whatever
    // file or address the controller holds.
    applyButtonRule();
}

void QXFwuUIDeviceSelection::applyResult(const QXXmlDataVectorInfo& vector) {
    auto& c = controller();
    const auto device = c.currentDevice;
    // A result fetched for a device chosen before belongs to nobody.
    if (!device || vector.xmlDataType != 0 || !vector.xmlParsedData ||
        vector.xmlParsedData->firmwareInfoDict.value(QStringLiteral("ProductID")) != QVariant(device->productID()))
        return;
    // From here the document is known to name the current device. One without a ProductID was
    // turned away above, as an invalid QVariant does not equal the device's id.
    const QVariantMap& dict = vector.xmlParsedData->firmwareInfoDict;
    hideChecking();
    removeReleaseNotes();
    // A device in DFU mode needs the bootloader update whatever its version. For others a
    // threshold must be given and the current version must lie below it: with threshold 2.0,
    // version 1.9 needs the update and 2.0 does not.
    if (vector.bootLoaderPID) {
        c.bootLoaderPID = vector.bootLoaderPID;
        if (device->isDfuDevice() || (!vector.bootloaderUpdateThresholdVersion.isEmpty() &&
                                      qxCompareNumericText(QString::fromStdString(device->currentFwVersion()),
                                                           vector.bootloaderUpdateThresholdVersion) < 0))
            c.isBootLoaderUpdateNeeded = true;
    }
    if (c.isAutomaticEnabled) {
        setAutomaticFirmwareFileInfo(dict);
        return;
    }
    // Also guards pids.first() below, which requires a non-empty list.
    if (vector.usbPidList.isEmpty())
        return;
    minFwForAnnouncement = vector.minFirmwareForAnnouncement;
    device->setFirmwareVersionAvailable(vector.firmwareVersion.toStdString());
    const QList<int>& pids = vector.usbPidList;
    // The order matters. The special headset pairing comes first and keeps the device's own DFU
    // id, not the listed one. Next comes the device's firmware id if the package lists it, and
    // last the first listed id. With firmware id 5, the list 3, 5 gives 5, and the list 3, 4 gives
    // 3.
    if (device->productID() == QXFwuUIProductGroups::varnokHeadsetDfu &&
        pids.contains(QXFwuUIProductGroups::varnokBlueCoreDfu)) {
        firmwareUsbPid = QXFwuUIProductGroups::varnokHeadsetDfu;
    } else if (const auto own = c.getCurrentDeviceFirmwarePID(); own && pids.contains(*own)) {
        firmwareUsbPid = own;
    } else {
        firmwareUsbPid = pids.first();
    }
    setManualFirmwareFileInfo(dict);
}

// Only ever enables. With no device, or with none of the three firmware sources set, both buttons
// stay as they were.
void QXFwuUIDeviceSelection::applyButtonRule() {
    auto& c = controller();
    if (!c.currentDevice || (c.dfuFile.isEmpty() && c.serverFilePath.isEmpty() && c.manualFilePath.isEmpty()))
        return;
    if (c.nextButton())
        c.nextButton()->setEnabled(true);
    if (c.prevButton())
        c.prevButton()->setEnabled(true);
}

// Encodes in configType which choices the package leaves open: 1 for languages, 2 for regions, 4
// for both. Languages must be stored first, because the region step tests for 1 to arrive at 4. A
// build vector without regions leaves configType alone but still returns true.
bool QXFwuUIDeviceSelection::storePackageLists(const QVariantMap& dict, bool withBuildVector) {
    auto& c = controller();
    if (dict.contains(QStringLiteral("languageInfo"))) {
        c.languageInfoList = dict.value(QStringLiteral("languageInfo")).value<QList<QXXmlLanguageInfo>>();
        c.configType = 1;
    }
    if (!withBuildVector || !dict.contains(QStringLiteral("buildVectorInfo")))
        return false;
    c.buildVectorInfo = dict.value(QStringLiteral("buildVectorInfo")).value<QXXmlBuildVectorInfo>();
    if (!c.buildVectorInfo->availableRegionInfo.isEmpty()) {
        c.regionInfoList = c.buildVectorInfo->availableRegionInfo;
        c.configType = c.configType == 1 ? 4 : 2;
    }
    return true;
}

void QXFwuUIDeviceSelection::setAutomaticFirmwareFileInfo(const std::optional<QVariantMap>& dict) {
    auto& c = controller();
    c.languageInfoList.clear();
    c.regionInfoList.clear();
    c.tunesInfoList.clear();
    c.configType = 0;
    // Stored before the version checks, since the up-to-date test below passes it to
    // getUpdatableComponentList().
    if (dict)
        c.subVersionInfo = dict->value(QStringLiteral("subversions")).toMap();
    const auto device = c.currentDevice;
    const QString version = dict ? dict->value(QStringLiteral("version")).toString() : QString();
    if (!dict || !dict->contains(QStringLiteral("releaseNotesUrl")) || version.isEmpty()) {
        if (device)
            device->setFirmwareVersionAvailable({});
        // An address left from an earlier fetch would let applyButtonRule(), which runs after
        // this, enable Continue again.
        c.serverFilePath.clear();
        if (c.nextButton())
            c.nextButton()->setEnabled(false);
        if (c.prevButton())
            c.prevButton()->setEnabled(true);
        setStatus(QXFwuSelectionStatus::failed, fwuLocalized("Failed release notes"));
        endCommandLineRun(QStringLiteral("the firmware information is incomplete"));
        return;
    }
    if (device) {
        device->setFirmwareVersionAvailable(version.toStdString());
        const QString current = QString::fromStdString(device->currentFwVersion());
        const QString minimum = dict->value(QStringLiteral("minFirmwareForAnnouncement")).toString();
        // An empty minimum sets no limit. With minimum 3.0, a device at 2.5 stops here and one at
        // 3.0 goes on.
        if (!minimum.isEmpty() && qxCompareNumericText(current, minimum) < 0) {
            if (c.prevButton())
                c.prevButton()->setEnabled(true);
            setStatus(QXFwuSelectionStatus::belowMinimum, fwuLocalized("Minimum firmware not supported"));
            endCommandLineRun(QStringLiteral("the device's firmware is below the update's minimum"));
            return;
        }
        // All four conditions must hold. A device already at the offered version still counts as
        // having new firmware if it is in DFU mode, has a device type set, or has a component to
        // update.
        const bool upToDate = qxCompareNumericText(current, version) >= 0 && !device->isDfuDevice() &&
                              device->deviceType().empty() && !c.getUpdatableComponentList(c.subVersionInfo);
        if (upToDate) {
            setStatus(QXFwuSelectionStatus::upToDate, fwuLocalized("Firmware UpToDate"));
        } else if (!c.isRunningFromSDK) {
            setStatus(QXFwuSelectionStatus::newFirmware, fwuLocalized("New firmware available"));
            showReleaseNotes(dict->value(QStringLiteral("releaseNotesUrl")).toString());
        } else {
            setStatus(QXFwuSelectionStatus::newFirmware, QString());  // the suite tells the user itself
        }
        // Also set when the device is up to date, so applyButtonRule() can offer the same firmware
        // again.
        c.serverFilePath = dict->value(QStringLiteral("downloadUrl")).toString();
        if (endsInZip(c.serverFilePath)) {
            c.isDfuFile = false;
            storePackageLists(*dict, true);
        } else {
            c.isDfuFile = true;
        }
    }
    // Nobody is there to press Continue, so the run moves on by itself. This comes last because
    // the address, the file kind and the package lists must already be in the controller.
    if (c.isRunningFromCmd)
        c.nextPressed(nullptr);
}

// The old label is removed first, as assigning urlNotes_ would otherwise lose track of it.
void QXFwuUIDeviceSelection::showReleaseNotes(const QString& url) {
    removeReleaseNotes();
    urlNotes_ = qxHyperlinkLabel(fwuLocalized("Release notes"), url, view());
    urlNotes_->setObjectName(QStringLiteral("urlNotes"));
    place(urlNotes_, Slot::releaseNotes);
    // The pointing hand over the link, the arrow elsewhere.
    urlNotes_->setCursor(Qt::PointingHandCursor);
    urlNotes_->show();
}

// Shared ending for a fetch refused at the start, a failed download and a failed parse. Without a
// current device the status line stays as it is.
void QXFwuUIDeviceSelection::handleConnectionErrorInfoFor(int result) {
    auto& c = controller();
    hideChecking();
    removeReleaseNotes();
    if (c.currentDevice) {
        if (result == QXFwuXml::certificateRefused) {
            setStatus(QXFwuSelectionStatus::invalidCertificate, fwuLocalized("Invalid Certificate"));
        } else {
            setStatus(QXFwuSelectionStatus::failed, fwuLocalized("Failed release notes"));
        }
    }
    // Keeps a second download failure from being reported again; the next startParseWithUrl()
    // turns it back on.
    c.isAutomaticEnabled = false;
    endCommandLineRun(QStringLiteral("the firmware information was not fetched"));
}

// True at the first installed component older than the one offered: 1.2 against 1.3 counts, equal
// versions do not. Without a document or a device the answer is false.
bool QXFwuUIDeviceSelection::isSubComponenetsNeedsUpdatefor(const std::optional<QVariantMap>& available) {
    auto& c = controller();
    if (!available || !c.currentDevice)
        return false;
    for (const auto& [component, installed] : c.currentDevice->componentVersion()) {
        const QString key = QString::fromStdString(component);
        // A component the document does not name has nothing newer to offer.
        if (available->contains(key) &&
            qxCompareNumericText(QString::fromStdString(installed), available->value(key).toString()) < 0)
            return true;
    }
    return false;
}
