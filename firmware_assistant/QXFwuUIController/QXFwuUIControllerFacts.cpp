/*
 * Answers questions about the selected device and its DFU file by asking the manager. A missing
 * manager or device gives a neutral answer (0, false, no value, an empty list) or, from the calls
 * that start something, a non-zero code. The location id picks the device in these queries, joined
 * by the product id as text where the lookup takes both. setdfuPIDForSelectedDevice() fills the
 * two id lists that the file check, the search for a second identical device and getDFUDeviceAt()
 * match against, so it belongs after a device is chosen and before those. getDFUDeviceAt() then
 * narrows one of these lists to the id it found.
 */
#include "Common/QXNumericText.h"
#include "firmware_assistant/QXFwuUIController/QXFwuStrings.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIProductGroups.h"
#include "fwu_manager/QXDeviceList.h"
#include "fwu_manager/QXFwuCodes.h"
#include "fwu_manager/QXFwuController.h"
#include "platform/hid/vendor_id.h"
#include "platform/logging/logging.h"
#include "status_menu/ImageUtility.h"
#include "status_menu/QXSheetResources.h"

#include <algorithm>

namespace {

constexpr const char* kLog = "FWUUI.Controller";

void log(orvik::logging::Level level, const QString& text) {
    orvik::logging::log(kLog, level, text.toStdString());
}

// Keeps "no answer" apart from an empty text: nullopt stays nullopt, while "" becomes a QString
// that has a value.
std::optional<QString> qtext(const std::optional<std::string>& value) {
    if (!value)
        return std::nullopt;
    return QString::fromStdString(*value);
}

bool contains(const std::vector<int>& list, int value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The product id text the device list files the Varnok headset's facts under.
std::string productIdTextForFacts(int productId) {
    // The headset's update-mode id is swapped for the companion adapter's 0x0E20, so the lookup
    // text becomes "3616"; other ids pass through as their own decimal text.
    if (productId == QXFwuUIProductGroups::varnokHeadsetDfu)
        return std::to_string(QXFwuUIProductGroups::varnokCompanionAdapter);
    return std::to_string(productId);
}

}  // namespace

// ---- pass-throughs ----

bool QXFwuUIController::isHeadsetDockedInterface(std::uint64_t locationId) {
    return manager_ && manager_->isHeadsetDocked(locationId);
}

// Without a manager the code is 0, which a caller can't tell from a manager that answers 0 itself.
// The three code getters below behave alike.
std::int32_t QXFwuUIController::getCurrentRegionCode(std::uint64_t locationId) {
    return manager_ ? manager_->getCurrentRegionCode(locationId) : 0;
}

std::int32_t QXFwuUIController::getCurrentTunesCode(std::uint64_t locationId) {
    return manager_ ? manager_->getCurrentTunesCode(locationId) : 0;
}

std::int32_t QXFwuUIController::getCurrentLanguageCode(std::uint64_t locationId) {
    return manager_ ? manager_->getCurrentLanguageCode(locationId) : 0;
}

std::int32_t QXFwuUIController::getDockedHeadsetLanguageCode(std::uint64_t locationId) {
    return manager_ ? manager_->getDockedHeadsetLanguageCode(locationId) : 0;
}

std::optional<QString> QXFwuUIController::getChild2FirmwareVersion(std::uint64_t locationId) {
    return manager_ ? qtext(manager_->getChild2FirmwareVersion(locationId)) : std::nullopt;
}

std::optional<QString> QXFwuUIController::getExtendedFirmwareVersion(std::uint64_t locationId) {
    return manager_ ? qtext(manager_->getExtendedFirmwareVersion(locationId)) : std::nullopt;
}

std::optional<std::vector<std::uint8_t>> QXFwuUIController::getDeviceType(std::uint64_t locationId) {
    return manager_ ? manager_->getDeviceType(locationId) : std::nullopt;
}

std::optional<QXFwuDfuController::FileInfo> QXFwuUIController::getDfuFileInfo(const QString& path) {
    return manager_ ? manager_->getDFUFileInfo(path.toStdString()) : std::nullopt;
}

std::int32_t QXFwuUIController::getNormalModeDevicesCount() {
    return manager_ ? manager_->getNormalModeDevicesCount() : 0;
}

// Gives 1 without sending anything when there is no manager or selected device; otherwise the
// device list's own result is passed on.
std::int32_t QXFwuUIController::switchToDfuMode() {
    // The facade does not carry the request; the device list behind it does.
    if (!manager_ || !currentDevice)
        return 1;
    return manager_->fwuController().deviceListRef().switchDeviceToDFUMode(currentDevice->locationID());
}

void QXFwuUIController::setCurrentDeviceVariant() {
    if (manager_ && currentDevice)
        manager_->setDeviceVariant(currentDevice->locationID());
}

QStringList QXFwuUIController::partsNotWritten() const {
    QStringList parts;
    if (!manager_)
        return parts;
    // A target that is neither the headset nor the BlueCore part counts as the base, so a new
    // target constant would also be shown as "Base Part" until it gets its own case.
    for (const int target : manager_->skippedTargets()) {
        const char* key = target == QXFwu::kTargetVarnokHeadset    ? "Headset Part"
                          : target == QXFwu::kTargetVarnokBlueCore ? "Bluetooth Part"
                                                                   : "Base Part";
        // Duplicates are dropped by the localized name, not by target: skipping the headset and
        // two base targets gives two names, in the order they first turned up.
        if (const QString name = fwuLocalized(key); !parts.contains(name))
            parts << name;
    }
    return parts;
}

void QXFwuUIController::setFwuMgrBootLoaderPID() {
    if (manager_)
        manager_->setBootLoaderPID(bootLoaderPID);
}

bool QXFwuUIController::isDeviceSelfPowered() {
    if (!manager_ || !currentDevice)
        return false;
    return manager_->isDeviceSelfPowered(std::to_string(currentDevice->productID()),
                                         static_cast<std::int64_t>(currentDevice->locationID()));
}

std::optional<QString> QXFwuUIController::getProductTypeId() {
    if (!manager_ || !currentDevice)
        return std::nullopt;
    return qtext(manager_->getProductTypeID(currentDevice->locationID()));
}

bool QXFwuUIController::isDevicePresent() {
    if (!manager_ || !currentDevice)
        return false;
    return manager_->isDevicePresent(std::to_string(currentDevice->productID()), currentDevice->locationID());
}

std::int32_t QXFwuUIController::QXFwuStartDownload() {
    // One code and one log line cover three cases: no targets, no selected device and no manager.
    if (updateTargetList.empty() || !currentDevice || !manager_) {
        log(orvik::logging::Level::critical, "TargetList is empty!");
        return kTargetListEmpty;
    }
    const std::int32_t result = manager_->startDownloadtoDevice(currentDevice->locationID(), updateTargetList);
    // Only a start the manager accepted with 0 marks an update as running; a refused one leaves
    // the flag as it was and hands the manager's code to the caller.
    if (result == 0)
        updateInProgress_ = true;
    return result;
}

// ---- facts and checks ----

bool QXFwuUIController::isValidDfuComment(const std::optional<QString>& comment, QString& fwVersion) {
    // fwVersion is written only when the result is true; on each false return the caller's text
    // stays untouched.
    if (!comment) {
        log(orvik::logging::Level::critical, "dfuComment is nil");
        return false;
    }
    // The version is the second word: "1 3.12 beta" gives "3.12". Empty parts are kept, so two
    // spaces in a row, as in "1  3.12", make the second word empty and the version "Unknown".
    const QStringList words = comment->split(' ');
    if (words.size() < 2) {
        // A single word passes only if it is "1". An empty comment splits into one empty word and
        // is refused here. With two or more words the first one isn't looked at.
        if (words.value(0) != "1") {
            log(orvik::logging::Level::critical, "Invalid DFU Comment");
            return false;
        }
    }
    // A lone "1" or an empty second word names no version.
    const QString version = words.value(1);
    fwVersion = version.isEmpty() ? QStringLiteral("Unknown") : version;
    return true;
}

// Accepts the file when its product id is in currentDfuPID and its vendor id is the maker's. As a
// side effect it stores the file's version on the selected device, so callers must expect that
// change even when the answer is false.
bool QXFwuUIController::isValidFwDfuFile() {
    const auto info = getDfuFileInfo(dfuFile);
    std::optional<std::int64_t> productId;
    QString vendorText;
    QString available = QStringLiteral("Unknown");
    if (info) {
        // An entry that holds another type than the expected one is treated like a missing entry:
        // get_if gives null and the value stays unset.
        if (const auto found = info->find("ProductID"); found != info->end())
            if (const auto* number = std::get_if<std::int64_t>(&found->second))
                productId = *number;
        if (const auto found = info->find("VendorID"); found != info->end())
            if (const auto* number = std::get_if<std::int64_t>(&found->second))
                vendorText = QString::number(*number);
        std::optional<QString> comment;
        if (const auto found = info->find("DFUComment"); found != info->end())
            if (const auto* text = std::get_if<std::string>(&found->second))
                comment = QString::fromStdString(*text);
        QString version;
        // A bad comment doesn't reject the file; it only leaves the available version at
        // "Unknown".
        if (isValidDfuComment(comment, version))
            available = version;
    }
    // Stored ahead of the id checks, so a refused or unreadable file also replaces the version
    // offered before.
    if (currentDevice)
        currentDevice->setFirmwareVersionAvailable(available.toStdString());
    const bool productMatches =
        productId && std::find(currentDfuPID.begin(), currentDfuPID.end(), *productId) != currentDfuPID.end();
    // Vendor ids are compared as decimal text. A file without one leaves vendorText empty, which
    // never equals a printed number, so it is refused.
    if (productMatches && vendorText == QString::number(orvik::hid::makerVendorId()))
        return true;
    log(orvik::logging::Level::critical, QString("Invalid Dfu file with DFUPid: %1 VendorId: %2")
                                             .arg(productId ? QString::number(*productId) : QStringLiteral("(null)"),
                                                  vendorText.isEmpty() ? QStringLiteral("(null)") : vendorText));
    return false;
}

// A part without a version gets no key at all rather than an empty value, and a map that would be
// empty becomes nullopt. Callers can therefore test for a key to learn whether that part reported
// a version.
std::optional<std::map<std::string, std::string>> QXFwuUIController::readComponentsVersionAt(std::uint64_t locationId) {
    if (!manager_)
        return std::nullopt;
    std::map<std::string, std::string> versions;
    if (auto version = manager_->getChild2FirmwareVersion(locationId))
        versions["CHILDADDRESS2"] = *version;
    if (auto version = manager_->getDockedHeadsetFwVersion(locationId))
        versions["HEADSET"] = *version;
    if (auto version = manager_->getGraphicsVersion(locationId))
        versions["GRAPHICS"] = *version;
    if (auto version = manager_->getLanguagePackVersion(locationId))
        versions["LANGUAGEPACK"] = *version;
    if (versions.empty())
        return std::nullopt;
    return versions;
}

// Lists the installed components for which a newer version is offered. No device, another protocol
// than 3, 4 or 8, and nothing newer all give nullopt, so a returned list has at least one name.
std::optional<QStringList> QXFwuUIController::getUpdatableComponentList(const QVariantMap& availableVersions) {
    if (!currentDevice)
        return std::nullopt;
    const int protocol = currentDevice->updateProtocol();
    if (protocol != 3 && protocol != 4 && protocol != 8)
        return std::nullopt;
    QStringList updatable;
    for (const auto& [key, installed] : currentDevice->componentVersion()) {
        const QString name = QString::fromStdString(key);
        // Without this test a component that isn't on offer would be compared with the empty text
        // of a default QVariant.
        if (!availableVersions.contains(name))
            continue;
        // Strictly greater: a component whose offered version compares equal to the installed one
        // is left out.
        if (qxCompareNumericText(availableVersions.value(name).toString(), QString::fromStdString(installed)) > 0)
            updatable << name;
    }
    if (updatable.isEmpty())
        return std::nullopt;
    return updatable;
}

QImage QXFwuUIController::getDeviceImage(std::optional<int> productId, std::int32_t fwProtocol,
                                         std::int32_t headsetType) {
    if (!productId)
        return {};
    // These protocols get the default picture whatever the product id is, so the check has to stay
    // ahead of the lookup by id.
    if (fwProtocol == 0 || fwProtocol == 5 || fwProtocol == 6)
        return QXSheetResources::png("DefaultFWUDevice").toImage();
    // The id is padded to four uppercase hex digits: 0x0A10 gives "QX0A10" and 0x52 would give
    // "QX0052".
    const QString text = QString::asprintf("QX%04X", static_cast<unsigned int>(*productId));
    std::optional<QString> name;
    if (QXFwuUIProductGroups::contains(QXFwuUIProductGroups::headsetTypeImage, *productId)) {
        // Headset type 72 asks for variant 2 and 71 for variant 1; any other type, 0 included,
        // falls back to variant 0. Products outside the group are looked up without a variant.
        const std::int32_t variant = headsetType == 72 ? 2 : headsetType == 71 ? 1 : 0;
        name = ImageUtility::getDeviceImageNameForProdId(text, variant, ImageUtility::kUpdateView);
    } else {
        name = ImageUtility::getDeviceImageNameForProdId(text, ImageUtility::kUpdateView);
    }
    if (!name)
        return {};
    return QXSheetResources::png(*name).toImage();
}

std::optional<QString> QXFwuUIController::firmwareURLPath() {
    if (!manager_ || !currentDevice)
        return std::nullopt;
    // A headset in update mode is looked up under the companion adapter's id, but with its own
    // location, since only the product text is replaced.
    return qtext(manager_->getfirmwareURLPath(productIdTextForFacts(currentDevice->productID()),
                                              static_cast<std::int64_t>(currentDevice->locationID())));
}

// Decides whether the update may count on a headset being there. True also means that none is
// needed, so it is no proof of a docked headset. The tests run from cases that need no query to
// the manager's answers, apart from the multi-part bases, which are settled first and never reach
// the later ones.
bool QXFwuUIController::isHeadsetDocked() {
    using orvik::logging::Level;
    if (!currentDevice)
        return false;
    const int productId = currentDevice->productID();
    const std::uint64_t location = currentDevice->locationID();
    if (QXFwuUIProductGroups::contains(QXFwuUIProductGroups::multiPartBases, productId)) {
        // An empty device type means the base runs normally, and then only a readable headset
        // version counts as docked. A filled one is taken as recovery mode and needs no headset.
        if (currentDevice->deviceType().empty()) {
            const auto version = manager_ ? manager_->getDockedHeadsetFwVersion(location) : std::nullopt;
            log(Level::critical, QString("Varnok Hs Fw version %1").arg(qtext(version).value_or("(null)")));
            return version.has_value();
        }
        log(Level::info, "Device is in recovery mode hence no headset docking needed");
        return true;
    }
    // Without a HEADSET entry the update has no headset part, so there is nothing to wait for.
    if (!subVersionInfo.contains("HEADSET"))
        return true;
    if (QXFwuUIProductGroups::contains(QXFwuUIProductGroups::noDockCheck, productId))
        return true;
    log(Level::info, "Headset is needed for the device");
    if (currentDevice->isDfuDevice() || isHeadsetDockedInterface(location))
        return true;
    log(Level::info, "isHeadsetDockedInterface failed");
    // Second try after the interface check failed: a headset whose version can be read through the
    // base must be docked, even if its interface wasn't reported.
    if (manager_ && manager_->getDockedHeadsetFwVersion(location)) {
        log(Level::info, "Headset version is found,hence docked");
        return true;
    }
    log(Level::info, "Headset version is not found, nor docked");
    return false;
}

// A device counts as identical when its own id or, for one in normal mode, its firmware-mode id is
// in currentDfuPID. The second test is needed because a unit not yet switched shows a different
// product id from the one it will update under.
bool QXFwuUIController::isAnotherIdenticalDeviceConnected() {
    for (const auto& device : attachedDeviceList) {
        bool identical = contains(currentDfuPID, device->productID());
        if (const auto* normal = dynamic_cast<const QXFwuUINormalDevice*>(device.get()); normal && !identical)
            identical = contains(currentDfuPID, normal->firmwareModePID());
        // The selected device is in the attached list too; its location keeps it from being
        // counted as its own twin.
        if (identical && device->locationID() != currLocationID) {
            log(orvik::logging::Level::critical, "Multiple Device of same type connected at a same time");
            return true;
        }
    }
    return false;
}

void QXFwuUIController::setdfuPIDForSelectedDevice() {
    if (!currentDevice)
        return;
    // Both lists are replaced, not extended, so ids of an earlier selection don't linger. This one
    // holds the id the device shows now, currentDfuPID the one it has in firmware mode; for a
    // device that isn't in normal mode the two are the same.
    supprtedPIDList = {currentDevice->productID()};
    const auto firmwarePid = getCurrentDeviceFirmwarePID();
    log(orvik::logging::Level::info,
        QString("firmwareModePID: %1").arg(firmwarePid ? QString::number(*firmwarePid) : QStringLiteral("(null)")));
    if (firmwarePid)
        currentDfuPID = {*firmwarePid};
}

std::optional<int> QXFwuUIController::getCurrentDeviceFirmwarePID() {
    if (!currentDevice)
        return std::nullopt;
    // Only a normal-mode device carries a separate firmware-mode id. For other devices the product
    // id is already the one to use.
    if (const auto* normal = dynamic_cast<const QXFwuUINormalDevice*>(currentDevice.get()))
        return normal->firmwareModePID();
    return currentDevice->productID();
}

std::shared_ptr<QXFwuUIDfuDevice> QXFwuUIController::getDFUDeviceAt() {
    if (!manager_)
        return nullptr;
    // The answer is a list of texts: the product id first, then the device name, which may be
    // missing.
    const auto answer = manager_->getDFUDeviceAt(currLocationID);
    if (!answer || answer->empty())
        return nullptr;
    const int productId = static_cast<int>(qxLeadingInteger(QString::fromStdString((*answer)[0])));
    // A device at the same location with an id outside the supported list is ignored before any
    // state changes, so currentDfuPID keeps its value on each null return.
    if (!contains(supprtedPIDList, productId))
        return nullptr;
    auto device = std::make_shared<QXFwuUIDfuDevice>();
    device->setDeviceName(answer->size() > 1 ? (*answer)[1] : std::string());
    device->setLocationID(currLocationID);
    device->setIsDfuDevice(true);
    device->setProductID(productId);
    device->setCurrentFwVersion("Unknown");
    device->setFirmwareVersionAvailable(avlFwVersionFromZqs.toStdString());
    // From here on the file check accepts only files for the id just found. The new device itself
    // is only returned; currentDevice isn't touched.
    currentDfuPID = {productId};
    // The headset's protocol is filed under the companion adapter, so "3616" is asked for. In
    // other cases the manager gets back its own id text unchanged, not the parsed number printed
    // again.
    const std::string asked =
        productId == QXFwuUIProductGroups::varnokHeadsetDfu ? productIdTextForFacts(productId) : (*answer)[0];
    device->setUpdateProtocol(manager_->getFirmwareUpdateProtocol(asked, currLocationID));
    log(orvik::logging::Level::info, QString(" device protocol:%1").arg(device->updateProtocol()));
    return device;
}
