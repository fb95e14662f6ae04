/*
 * Maps the file roles of a firmware package to paths and picks, by update protocol and DFU product
 * id, which parts are written and under which target ids. One Builder runs once per call: build()
 * settles the protocol, hands over to one family method and then judges the outcome. The family
 * methods hold parts as optional paths, where none means leave the part out, and the order of
 * their add() calls becomes the write order. An unsafe file name is only noted while paths are
 * formed, so build() looks for one before checkFiles() goes to the disk.
 */
#include "firmware_assistant/UIAssistants/QXFwuTargetLists.h"

#include "firmware_assistant/QXFwuUIController/QXFwuUIProductGroups.h"
#include "fwu_manager/QXFwuCodes.h"
#include "hid_device_library/Sources/QXProductTable.h"
#include "platform/logging/logging.h"
#include "platform/paths/paths.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

namespace {

constexpr const char* kLog = "FWUUI.UpdateFirmware";
// Target id given to the lone target of the CSR and ST DFU protocols.
constexpr std::int32_t kSingleTarget = -1;

void info(const QString& text) {
    orvik::logging::log(kLog, orvik::logging::Level::info, text.toStdString());
}

template <typename List>
bool listed(const List& list, std::int64_t value) {
    return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

using Targets = std::vector<std::shared_ptr<QXFwuTarget>>;
using File = std::optional<QString>;

// Forms the package's file paths and the targets; remembers the first file name that would leave the
// package folder.
class Builder {
public:
    // Both arguments are kept as references, so they must outlive the Builder.
    Builder(const QXFwuTargetListInputs& in, QXFwuTargetListResult& out) : in_(in), out_(out) {}

    QXFwuTargetListResult build();

private:
    bool hasFileNames() const { return in_.buildVector && !in_.buildVector->firmwareFileNames.isEmpty(); }
    bool hasRole(const char* role) const { return hasFileNames() && in_.buildVector->firmwareFileNames.contains(role); }
    // None means the package does not list the role. A role listed with an empty name still yields
    // a path, the folder with a trailing slash, which checkFiles() then refuses because it is not
    // a regular file.
    File role(const char* role) {
        return hasRole(role) ? File(named(in_.buildVector->firmwareFileNames.value(role))) : std::nullopt;
    }
    // Forms the path even for an unsafe name and leaves the refusal to build(), so callers need no
    // error path. The two-argument arg() fills both places in one pass, so a "%2" inside the
    // folder's own path is not replaced.
    QString named(const QString& name) {
        if (!name.isEmpty() && !orvik::paths::isSafeComponent(name.toStdString()) && unsafeName_.isNull())
            unsafeName_ = name;
        return QString("%1/%2").arg(in_.dfuFile, name);
    }
    // An absent file adds nothing, so callers can list a family's parts in write order without
    // testing each one.
    void add(Targets& list, const File& file, std::int32_t id, std::int32_t protocol) {
        if (!file)
            return;
        auto target = std::make_shared<QXFwuTarget>();
        target->setTargetFile(file->toStdString());
        target->setTargetID(id);
        target->setTargetProtocol(protocol);
        list.push_back(std::move(target));
    }
    void logMissing(const char* builder, const File& file, const char* part) const {
        if (!file)
            info(QString("%1 : %2 is nil").arg(builder, part));
    }
    // The six parts a base's package may hold, each said when the builder found none.
    void logMissingBaseParts(const char* builder, const File& headset, const File& graphics, const File& languagePack,
                             const File& externalFlash, const File& base, const File& bluetooth) const {
        logMissing(builder, headset, "headsetFirmware");
        logMissing(builder, graphics, "graphicsFirmware");
        logMissing(builder, languagePack, "languagePackFirmware");
        logMissing(builder, externalFlash, "baseProcessorExtFlashFirmware");
        logMissing(builder, base, "baseProcessorFirmware");
        logMissing(builder, bluetooth, "bluetoothFirmware");
    }
    // Without a callback the set is empty, and parts that depend on a component are then left out.
    QVariantMap components() const { return in_.componentsForUpdate ? in_.componentsForUpdate() : QVariantMap{}; }

    std::optional<Targets> singleTarget(std::int32_t protocol);
    std::optional<Targets> varnok();
    std::optional<Targets> vantorAdvanced();
    std::optional<Targets> sitel();
    void checkFiles();

    const QXFwuTargetListInputs& in_;
    QXFwuTargetListResult& out_;
    QString unsafeName_;
};

// Builds a list of one target for the protocols that write a single file. None leaves the
// controller's list as it was.
std::optional<Targets> Builder::singleTarget(std::int32_t protocol) {
    const std::int32_t dfuPid = in_.dfuProductId;
    Targets list;
    switch (protocol) {
        case QXFwu::kProtocolCsrDfu: {
            File file;
            // These two product ids take their file from the package's roles even when isDfuFile
            // is set; the direct file is considered only for other devices.
            if (dfuPid == QXProductTable::k_varnokHeadsetDfuProductId)
                file = role("headsetFirmwareFilename");
            else if (dfuPid == QXFwuUIProductGroups::varnokCompanionAdapter)
                file = role("dongleFirmwareFilename");
            else if (in_.isDfuFile)
                file = in_.dfuFile;
            else if (hasFileNames())
                file = role("headsetFirmwareFilename");
            // A target without a file still goes in: the file check refuses it before the start.
            add(list, file.value_or(QString()), kSingleTarget, protocol);
            return list;
        }
        case QXFwu::kProtocolStDfu:
            if (!in_.isDfuFile)
                return std::nullopt;
            add(list, in_.dfuFile, kSingleTarget, protocol);
            return list;
        case QXFwu::kProtocolConexant: {
            File file;
            // A direct file is the path itself; otherwise dfuFile is the package folder, and an
            // empty one would turn the role's name into a path from the root.
            if (in_.isDfuFile)
                file = in_.dfuFile;
            else if (!in_.dfuFile.isEmpty() && hasRole("headsetFirmwareFilename"))
                file = role("headsetFirmwareFilename");
            if (!file)
                return std::nullopt;
            // The protocol number doubles as the target id here.
            add(list, file, QXFwu::kProtocolConexant, protocol);
            return list;
        }
        default:
            return std::nullopt;
    }
}

// Headset, graphics and language pack go in only when the component set asks for them; external
// flash, base and bluetooth go in whenever the package lists them. With only HEADSET needed and a
// package of headset, graphics and base, the list is 29, then 31.
std::optional<Targets> Builder::varnok() {
    if (!hasFileNames())
        return std::nullopt;
    const QVariantMap needed = components();
    constexpr const char* kName = "buildCSRSTTargetListFrom";
    const File headset = needed.contains("HEADSET") ? role("headsetFirmwareFilename") : std::nullopt;
    const File graphics = needed.contains("GRAPHICS") ? role("graphicsFilename") : std::nullopt;
    // The language pack's file comes from the selected region, not from a role, so without a
    // region there is none even when the component is needed.
    const File languagePack = in_.selectedRegion && needed.contains("LANGUAGEPACK")
                                  ? File(named(in_.selectedRegion->regionfileName))
                                  : std::nullopt;
    const File externalFlash = role("baseProcessorExtFlashFirmwareFilename");
    const File base = role("baseProcessorFirmwareFilename");
    const File bluetooth = role("bluetoothFirmwareFilename");
    logMissingBaseParts(kName, headset, graphics, languagePack, externalFlash, base, bluetooth);
    // Checked after the paths are formed, so an unsafe name is still noted and build() reports it
    // even when this returns none.
    if (in_.dfuFile.isEmpty())
        return std::nullopt;
    Targets list;
    const auto p = QXFwu::kProtocolCsrStDfu;
    add(list, headset, 29, p);
    add(list, graphics, 33, p);
    add(list, languagePack, 34, p);
    add(list, externalFlash, 32, p);
    add(list, base, 31, p);
    add(list, bluetooth, 30, p);
    return list;
}

// The bluetooth part and the headset's language go by the CSR DFU protocol and the base's parts by
// the Sitel HID one, all in a single list. An empty list is returned as such and replaces the
// controller's, unlike in sitel().
std::optional<Targets> Builder::vantorAdvanced() {
    constexpr const char* kName = "buildVantorAdvancedTargetListFrom";
    if (!hasFileNames()) {
        info(QString("%1 : BuidVector Info is null").arg(kName));
        return std::nullopt;
    }
    // A device that tells its device type is in recovery: everything the package offers is written.
    const bool recovery = !in_.deviceType.empty();
    // In recovery the keys come from the package's sub-version info, so componentsForUpdate is not
    // asked.
    const QVariantMap needed = recovery ? in_.subVersionInfo : components();
    // Versions are compared as text for difference only, so an older available version also brings
    // the bluetooth part in.
    bool bluetoothWanted = recovery || in_.currentFwVersion != in_.firmwareVersionAvailable;
    File headset, graphics, languagePack, externalFlash, base;
    // A device already in DFU mode gets the bluetooth part alone; the other files stay none and
    // are logged as nil.
    if (in_.isDfuDevice) {
        bluetoothWanted = true;
    } else {
        // The headset file is the selected language's firmware, not the package's headset role.
        if (in_.selectedLanguage && !in_.selectedLanguage->firmwareFileName.isEmpty())
            headset = named(in_.selectedLanguage->firmwareFileName);
        if (needed.contains("GRAPHICS"))
            graphics = role("graphicsFilename");
        if (in_.selectedRegion && needed.contains("LANGUAGEPACK"))
            languagePack = named(in_.selectedRegion->regionfileName);
        if (needed.contains("CHILDADDRESS2"))
            externalFlash = role("baseProcessorExtFlashFirmwareFilename");
        base = role("baseProcessorFirmwareFilename");
    }
    const File bluetooth = bluetoothWanted ? role("bluetoothFirmwareFilename") : std::nullopt;
    logMissingBaseParts(kName, headset, graphics, languagePack, externalFlash, base, bluetooth);
    Targets list;
    add(list, headset, QXFwu::kTargetTandrilHeadset, QXFwu::kProtocolCsrDfu);
    add(list, graphics, 19, QXFwu::kProtocolSitelHid);
    add(list, languagePack, 20, QXFwu::kProtocolSitelHid);
    add(list, externalFlash, 18, QXFwu::kProtocolSitelHid);
    add(list, base, 17, QXFwu::kProtocolSitelHid);
    add(list, bluetooth, QXFwu::kTargetTandrilBlueCore, QXFwu::kProtocolCsrDfu);
    return list;
}

// Resolves every role first, thins the parts out by the component set, then lets the product id
// choose the ids and the order. A part that a branch does not add is not written, even if the
// package holds it.
std::optional<Targets> Builder::sitel() {
    if (!hasFileNames()) {
        info("BuidVector Info is null");
        return std::nullopt;
    }
    File headset = role("headsetFirmwareFilename");
    File graphics = role("graphicsFilename");
    const File base = role("baseProcessorFirmwareFilename");
    File usbController = role("usbControllerFirmwareFilename");
    File bluetooth = role("bluetoothFirmwareFilename");
    const File basePsKeys = role("basePsKeysFilename");
    const File headsetPsKeys = role("headsetPsKeysFilename");
    const File headsetSecond = role("headset2ndProcessorFilename");
    File baseTunes = role("baseTunePackFilename");
    File headsetTunes = role("headsetTunePackFilename");
    File languagePack;
    if (in_.selectedRegion && !in_.selectedRegion->regionfileName.isEmpty())
        languagePack = named(in_.selectedRegion->regionfileName);
    const std::int32_t dfuPid = in_.dfuProductId;

    // Without a base file the package is a partial one and everything in it is written.
    if (base) {
        const QVariantMap needed = components();
        // Drops a part the component set does not name. The PS-key and second-processor files are
        // not thinned here; the headset's two follow the headset file further down.
        const auto keepIf = [&needed](File& file, const char* component) {
            if (!needed.contains(component))
                file.reset();
        };
        keepIf(headset, "HEADSET");
        keepIf(graphics, "GRAPHICS");
        keepIf(languagePack, "LANGUAGEPACK");
        keepIf(usbController, "CHILDADDRESS2");
        // One component key decides for both the USB controller and the bluetooth file.
        keepIf(bluetooth, "CHILDADDRESS2");
        keepIf(baseTunes, "BASETUNESPACK");
        keepIf(headsetTunes, "HEADSETTUNESPACK");
    }

    Targets list;
    const auto p = QXFwu::kProtocolSitelHid;
    // Tested before the other families, so a device whose product id equals its boot-loader id
    // lands here whatever its DFU product id is.
    const bool bootLoaderDevice = QXProductTable::QXProductTable_IsBootLoaderFamilyDfuProductId(dfuPid) ||
                                  (in_.bootLoaderPID && *in_.bootLoaderPID == in_.productID);
    if (bootLoaderDevice) {
        if (in_.isBootLoaderUpdateNeeded) {
            // Set before the files are looked up, so the manager is given the boot-loader id even
            // when the package lacks them.
            out_.giveBootLoaderPID = true;
            // Both files or neither: 38 goes in directly before 39, and one without the other adds
            // no boot-loader target.
            if (hasRole("BOOTLOADERLOADER") && hasRole("BOOTLOADER")) {
                add(list, role("BOOTLOADERLOADER"), 38, p);
                add(list, role("BOOTLOADER"), 39, p);
            } else {
                info("bootlaoder files are nil");
            }
        }
        // The package's headset role must have survived the thinning even when a direct file is
        // written in its place.
        if (headset && !in_.dfuFile.isEmpty())
            add(list, in_.isDfuFile ? in_.dfuFile : *headset, 3, p);
    } else if (listed(QXProductTable::k_threePartDfuProductIds, dfuPid)) {
        if (in_.isDfuFile) {
            info(" Direct firmware file not handled yet");
        } else {
            add(list, headset, 1, p);
            add(list, usbController, 7, p);
            add(list, base, 6, p);
        }
    } else if (dfuPid == QXProductTable::k_graphicsBase3DfuProductId ||
               dfuPid == QXProductTable::k_graphicsBase0DfuProductId) {
        if (!in_.dfuFile.isEmpty()) {
            add(list, headset, 1, p);
            if (bluetooth) {
                // The manager is asked for the type bytes only when the package offers a bluetooth
                // file and the device is not in DFU mode. Bytes 0, 12 bring the part in; 0, 11 or
                // a single byte leave it out.
                const auto type = in_.isDfuDevice || !in_.deviceTypeBytes ? std::nullopt : in_.deviceTypeBytes();
                const bool bluetoothPart =
                    in_.isDfuDevice || (type && type->size() >= 2 && (*type)[0] == 0 && (*type)[1] == 12);
                if (bluetoothPart)
                    add(list, bluetooth, QXFwu::kTargetSitelBlueCore, p);
            }
            add(list, languagePack, 5, p);
            add(list, graphics, 4, p);
            // The two graphics bases share parts and order and differ only in the base's target
            // id, 3 or 0.
            add(list, base, dfuPid == QXProductTable::k_graphicsBase3DfuProductId ? 3 : 0, p);
        }
    } else if (dfuPid == QXProductTable::k_dualProcessorDfuProductId) {
        if (!in_.dfuFile.isEmpty()) {
            // The second processor and the PS keys are written only along with the headset
            // firmware, giving 14, 13, 16; without a headset file the list starts at the base, 12.
            if (headset)
                add(list, headsetSecond, 14, p);
            add(list, headset, 13, p);
            if (headset)
                add(list, headsetPsKeys, 16, p);
            add(list, base, 12, p);
            add(list, bluetooth, 11, p);
            add(list, basePsKeys, 15, p);
        }
    } else if (dfuPid == QXProductTable::k_fourPartDfuProductId) {
        if (!in_.dfuFile.isEmpty()) {
            add(list, languagePack, 10, p);
            add(list, graphics, 9, p);
            add(list, usbController, 7, p);
            add(list, base, 8, p);
        }
    } else if (listed(QXProductTable::k_tunePackProductIds, dfuPid)) {
        // Each tune pack follows the firmware it belongs to: 28 after the headset's 1, and 27
        // after the base's 0, with language pack and graphics between.
        if (!in_.dfuFile.isEmpty()) {
            add(list, headset, 1, p);
            add(list, headsetTunes, 28, p);
            add(list, base, 0, p);
            add(list, languagePack, 5, p);
            add(list, graphics, 4, p);
            add(list, baseTunes, 27, p);
        }
    } else {
        info(" target not handled");
    }
    // An empty list becomes none, so the controller keeps the list it had.
    if (list.empty()) {
        info("TargetList is  empty");
        return std::nullopt;
    }
    return list;
}

// Every target must name a file that is there now: a missing one would fail in the middle of the update,
// with the device already in its firmware-update mode.
void Builder::checkFiles() {
    if (!out_.targets)
        return;
    for (const auto& target : *out_.targets) {
        // The error_code overload keeps a failed file query from throwing; it returns false, and
        // the file counts as missing.
        std::error_code error;
        const std::string file = target->targetFile();
        if (file.empty() || !std::filesystem::is_regular_file(file, error)) {
            out_.alert = 106;
            out_.reason =
                file.empty()
                    ? QString("target %1 names no file").arg(target->targetID())
                    : QString("target %1: no file %2").arg(target->targetID()).arg(QString::fromStdString(file));
            // The first bad target drops the whole list, so no partial update can start from it.
            out_.targets.reset();
            return;
        }
    }
}

QXFwuTargetListResult Builder::build() {
    out_.updateProtocol = in_.updateProtocol;
    const std::int32_t protocol = in_.updateProtocol;
    // This part is handled as a CSR/ST DFU device whatever protocol came in, and the changed
    // protocol is handed back to the caller in the result.
    if (in_.dfuProductId == QXProductTable::k_varnokBlueCoreDfuProductId)
        out_.updateProtocol = QXFwu::kProtocolCsrStDfu;
    switch (out_.updateProtocol) {
        case QXFwu::kProtocolCsrDfu:
        case QXFwu::kProtocolStDfu:
        case QXFwu::kProtocolConexant:
            out_.targets = singleTarget(protocol);
            break;
        case QXFwu::kProtocolCsrStDfu:
            out_.targets = varnok();
            break;
        case QXFwu::kProtocolSitelHid:
            out_.targets = sitel();
            break;
        case QXFwu::kProtocolCsrDfuStmHid:
            out_.targets = vantorAdvanced();
            break;
        default:
            // Protocol 5 ends here without a log line, other unknown ones with one; both leave the
            // targets unset and raise no alert.
            if (out_.updateProtocol != 5)
                info("Protocol no handled");
            break;
    }
    // Comes before checkFiles() so that no path outside the package folder is looked up on disk,
    // and so that alert 104 wins over 106 when both would apply.
    if (!unsafeName_.isNull()) {
        out_.alert = 104;
        out_.reason = QString("the package names the file \"%1\", which is not a plain file name").arg(unsafeName_);
        out_.targets.reset();
        return out_;
    }
    checkFiles();
    return out_;
}

}  // namespace

QXFwuTargetListResult QXFwuBuildTargetList(const QXFwuTargetListInputs& inputs) {
    QXFwuTargetListResult result;
    return Builder(inputs, result).build();
}
