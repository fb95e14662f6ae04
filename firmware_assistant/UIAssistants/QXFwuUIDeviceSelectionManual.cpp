// A firmware file chosen by hand on the device-selection page: a bare DFU file, or a package whose
// "info.xml" is read like fetched firmware information.

#include "dfu_library/QXFwuConfiguration.h"
#include "firmware_assistant/QXFwuUIController/QXFwuStrings.h"
#include "firmware_assistant/UIAssistants/QXFwuSelectionLog.h"
#include "firmware_assistant/UIAssistants/QXFwuSelectionProductIds.h"
#include "firmware_assistant/UIAssistants/QXFwuUIDeviceSelection.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>

std::optional<QString> QXFwuUIDeviceSelection::chooseFirmwareFile() {
    QFileDialog panel(controller().window(), fwuLocalized("Select firmware file text"));
    panel.setObjectName(QStringLiteral("firmwareFilePanel"));
    panel.setOption(QFileDialog::DontUseNativeDialog);
    panel.setFileMode(QFileDialog::ExistingFile);
    panel.setNameFilter(QStringLiteral("%1 (*.dfu *.zip)").arg(fwuLocalized("Firmware files")));
    panel.setLabelText(QFileDialog::Accept, fwuLocalized("Select"));
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty())
        return std::nullopt;
    return panel.selectedFiles().first();
}

void QXFwuUIDeviceSelection::manualButtonClicked(QObject*) {
    auto& c = controller();
    std::optional<QString> chosen;
    if (!c.isRunningFromCmd) {
        chosen = chooseFirmwareFile();
        if (!chosen)
            return;
    }
    c.isAutomaticEnabled = false;
    hideChecking();
    removeReleaseNotes();
    const QString path = c.isRunningFromCmd ? c.manualFilePath : chosen.value_or(QString());
    if (!path.isEmpty()) {
        if (path.endsWith(QStringLiteral("zip"))) {
            if (auto* terminal = c.terminalProgress())
                terminal->phase("unpacking the firmware package");
            takePackage(path);
        } else {
            c.subVersionInfo.clear();
            c.isDfuFile = true;
            c.dfuFile = path;
        }
        // The file's own name, as it is on disk: not a text of the strings table.
        setStatus(QXFwuSelectionStatus::manualFile, QStringLiteral("Firmware file: %1").arg(path.section(u'/', -1)));
        c.isAutomaticEnabled = false;
    }
    if (c.isRunningFromCmd)
        c.nextPressed(nullptr);
}

void QXFwuUIDeviceSelection::takePackage(const QString& path) {
    auto& c = controller();
    c.isDfuFile = false;
    // What an earlier package said must not vouch for this one.
    firmwareUsbPid.reset();
    minFwForAnnouncement.clear();
    const std::filesystem::path folder = QXFwuUIController::firmwareWorkFolder();
    if (folder.empty()) {
        selectionLog(orvik::logging::Level::critical, QStringLiteral("No data folder to unpack the package into"));
        c.showErrorMessage(106);
        return;
    }
    c.manualFilePath = QString::fromStdString(folder.string());
    if (!QXFwuConfiguration::unzipFile(path.toStdString(), folder))
        selectionLog(orvik::logging::Level::error, QStringLiteral("Package %1 not wholly unpacked").arg(path));
    const QString document = c.manualFilePath + QStringLiteral("/info.xml");
    if (!QFileInfo(document).isReadable()) {
        selectionLog(orvik::logging::Level::error, QStringLiteral("Package %1 has no readable info.xml").arg(path));
        c.showErrorMessage(104);
        return;
    }
    std::optional<int> productId;
    if (c.currentDevice)
        productId = c.currentDevice->productID();
    // Always a reader of its own: one left from a fetch may be stopped half-way, or there may be none.
    freshReader()->startParse(document, productId);
}

void QXFwuUIDeviceSelection::setManualFirmwareFileInfo(const QVariantMap& dict) {
    auto& c = controller();
    c.languageInfoList.clear();
    c.regionInfoList.clear();
    c.configType = 0;
    c.subVersionInfo = dict.value(QStringLiteral("subversions")).toMap();
    const bool takesBuildVector =
        c.getCurrentDeviceFirmwarePID() != QXFwuSelectionProductIds::buildVectorExemptFirmwareMode;
    if (storePackageLists(dict, takesBuildVector))
        c.dfuFile = c.manualFilePath;
}
