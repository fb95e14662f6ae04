// Which configured entry describes an attached device or a child headset: equality of the identity
// fields, the device-version grammar (exact, "2.5.*", "2.5+", "2.5-", "*..."), and the acceptance
// rules for devices the configuration does not describe.

#include "c_QXDeviceManager.h"

#include "QXDeviceAPIException.h"
#include "QXProductTable.h"
#include "c_QXConfig.h"
#include "c_QXDeviceLibraryTrace.h"
#include "c_QXHIDDriver.h"

#include <exception>
#include <memory>
#include <sstream>

// Picks the configuration entry that fits an attached device or a child headset, and fits that
// entry to the device it is used for. Device lookups walk m_config->devicesAttributes in order and
// share entryMatches, which joins exact product ids with the type id and version tests; headset
// lookups walk headsetsAttributes by type id and version. The first fit wins, so the order of the
// configuration matters. Lookups hand out pointers into the configuration instead of copies, and
// c_QXDeviceManager_AdjustDevice writes through such a pointer. A device without an entry goes
// through the default and unknown device rules, which remember refused devices under m_mutex.
#define MANAGER_TRACE(severity, ...) QXTRACE(k_traceDeviceManager, severity, __VA_ARGS__)

namespace {

// The integer parts of a version text: one character is put in front, then one character is skipped
// before each number, so any single character separates parts ("1.2a3" gives 1, 2, 3).
std::vector<std::int32_t> versionParts(const std::string& text) {
    std::istringstream in("." + text);
    std::vector<std::int32_t> parts;
    // Reading stops at the first piece that is not a number, and the parts found so far are kept:
    // "2.5." gives 2, 5, while "" or "v1.2" gives an empty list. Callers must therefore expect an
    // empty result.
    while (in.get() != std::char_traits<char>::eof()) {
        std::int32_t part = 0;
        if (!(in >> part))
            break;
        parts.push_back(part);
    }
    return parts;
}

// C is smaller than P at the first differing part, or when C ends first with all parts equal.
bool versionIsSmaller(const std::vector<std::int32_t>& c, const std::vector<std::int32_t>& p) {
    // Parts compare as numbers, so 2.9 is smaller than 2.10. A missing part does not count as
    // zero: 2.5 is smaller than 2.5.0. Equal lists give false, which is why "2.5+" includes 2.5
    // itself and "2.5-" leaves it out.
    for (std::size_t i = 0; i < c.size() && i < p.size(); ++i) {
        if (c[i] != p[i])
            return c[i] < p[i];
    }
    return c.size() < p.size();
}

std::vector<std::int32_t> partsBefore(const std::string& text, char marker) {
    // The cut is at the first marker, not the last: "2.5.*" leaves "2.5." and gives 2, 5, but
    // "2-5-" leaves only "2". Callers have checked that the text ends with the marker, so find
    // always succeeds.
    return versionParts(text.substr(0, text.find(marker)));
}

}  // namespace

bool c_QXDeviceManager::c_QXDeviceManager_TypeIdMatch(const std::string& definedTypeId,
                                                      const std::string& checkedTypeId) {
    MANAGER_TRACE(INFO, "DeviceManager: check type ID match  definedTypeID %s checktypeID %s \n ",
                  definedTypeId.c_str(), checkedTypeId.c_str());
    // An empty configured type id is a wildcard. The reverse does not hold: a device that reports
    // no type id fits only entries that leave theirs empty.
    const bool match = definedTypeId.empty() || definedTypeId == checkedTypeId;
    MANAGER_TRACE(INFO, "DeviceManager: TypeIdMatch returning %d \n ", match);
    return match;
}

bool c_QXDeviceManager::c_QXDeviceManager_EndsWith(const std::string& text, const std::string& suffix) {
    // The length test must come first, because the subtraction is unsigned and would wrap for a
    // text shorter than the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool c_QXDeviceManager::c_QXDeviceManager_VersionMatch(const std::string& definedVersion,
                                                       const std::string& checkedVersion) {
    MANAGER_TRACE(INFO, "DeviceManager: check version mismatch  \n ");
    MANAGER_TRACE(INFO, "indefinedTypeID = %s\n incheckTypeID = %s\n ", definedVersion.c_str(), checkedVersion.c_str());
    // A missing version or a leading star accepts every device, even one that reports no version.
    // The forms below are told apart by the last character alone, in the order star, plus, minus,
    // exact.
    if (definedVersion.empty() || definedVersion[0] == '*')
        return true;

    const std::vector<std::int32_t> checked = versionParts(checkedVersion);
    if (c_QXDeviceManager_EndsWith(definedVersion, "*")) {
        // Whole parts are compared, not characters: "2.5.*" accepts 2.5 and 2.5.7 but refuses
        // 2.50.1, since 50 is not 5, and refuses 2, which has too few parts. The size test also
        // keeps the loop inside the checked list.
        const std::vector<std::int32_t> prefix = partsBefore(definedVersion, '*');
        bool match = checked.size() >= prefix.size();
        for (std::size_t i = 0; match && i < prefix.size(); ++i)
            match = checked[i] == prefix[i];
        MANAGER_TRACE(
            INFO, match ? "DeviceManager: Compare version is substing of deviceversion. Hence Accept  \n "
                        : "DeviceManager: Compare version is not substing of deviceversion. Hence do not accept  \n ");
        return match;
    }
    if (c_QXDeviceManager_EndsWith(definedVersion, "+")) {
        // With "2.5+", versions 2.5, 2.5.1 and 2.10 pass and 2.4.9 fails. A bound without a
        // readable number, such as a lone "+", accepts everything.
        const std::vector<std::int32_t> lowest = partsBefore(definedVersion, '+');
        const bool match = lowest.empty() || !versionIsSmaller(checked, lowest);
        MANAGER_TRACE(INFO, match ? "DeviceManager: Device version is more than XML version. Hence Accept  \n "
                                  : "DeviceManager: Device version is less than XML version. Hence do not accept  \n ");
        return match;
    }
    if (c_QXDeviceManager_EndsWith(definedVersion, "-")) {
        // With "2.5-", versions 2.4.9 and 2 pass, while 2.5 and 2.5.1 fail. A bound without a
        // number accepts nothing, the opposite of the plus form. A device version without a number
        // gives an empty list, which counts as smaller than any real bound and so passes.
        const std::vector<std::int32_t> bound = partsBefore(definedVersion, '-');
        const bool match = !bound.empty() && versionIsSmaller(checked, bound);
        MANAGER_TRACE(INFO, match ? "DeviceManager: Device version is less than XML version. Hence Accept  \n "
                                  : "DeviceManager: Device version is more than XML version. Hence Do not Accept  \n ");
        return match;
    }
    // Without a marker the texts themselves must be equal, so "2.5" does not fit a device that
    // reports "2.5.0" or "2.05".
    const bool match = checkedVersion == definedVersion;
    if (!match)
        MANAGER_TRACE(INFO, "DeviceManager: VersionMatch returning \n ");
    return match;
}

bool c_QXDeviceManager::entryMatches(const c_deviceAttributes& entry, const c_deviceInfo& device) {
    // Both product ids are compared as plain text with no wildcard, so an empty sub id in the
    // entry fits only a device whose sub id is empty too. These comparisons run first and spare
    // other products the tracing type and version tests.
    return entry.productId == device.productId && entry.productSubId == device.productSubId &&
           c_QXDeviceManager_TypeIdMatch(entry.productTypeId, device.productTypeId) &&
           c_QXDeviceManager_VersionMatch(entry.deviceVersion, device.firmwareVersion);
}

bool c_QXDeviceManager::c_QXDeviceManager_DeviceIsKnown(const c_deviceInfo* device) {
    if (!device)
        return false;
    try {
        MANAGER_TRACE(INFO,
                      "Incoming ProductID = %s\n ProductTypeId = %s\n FirmwareVersion = %s\n Product Sub ID = %s\n",
                      device->productId.c_str(), device->productTypeId.c_str(), device->firmwareVersion.c_str(),
                      device->productSubId.c_str());
        for (const c_deviceAttributes& entry : m_config->devicesAttributes) {
            if (entryMatches(entry, *device)) {
                MANAGER_TRACE(INFO, "DeviceManager: Known device found; returning true \n ");
                return true;
            }
        }
    } catch (std::exception* e) {
        // The exception is caught as a pointer, so this handler owns the object and must delete
        // it, but only after the last use of what(). The other handlers here follow the same rule.
        MANAGER_TRACE(CRITICAL, "QXDeviceManager : DeviceIsKnown : %s\n", e->what());
        delete e;
    }
    return false;
}

c_deviceAttributes* c_QXDeviceManager::c_QXDeviceManager_GetDeviceAttributes(const c_deviceInfo* device) {
    try {
        if (device) {
            // The answer depends only on the device, so it is asked once before the walk.
            const bool byProductIdAlone = QXProductTable::QXProductTable_MatchesByProductIdAlone(device->productId);
            for (c_deviceAttributes& entry : m_config->devicesAttributes) {
                if (entryMatches(entry, *device)) {
                    MANAGER_TRACE(INFO, "DeviceManager: device match found   ");
                    MANAGER_TRACE(INFO, "%s %s %s %s\n", entry.productId.c_str(), entry.productSubId.c_str(),
                                  entry.productTypeId.c_str(), entry.deviceVersion.c_str());
                    // The caller gets the configuration's own entry, so changes made through the
                    // pointer are seen by later lookups, and the caller must not delete it.
                    return &entry;
                }
                // For such products a shared product id is enough. An earlier entry accepted this
                // way wins over a later one that would match in full.
                if (byProductIdAlone && entry.productId == device->productId)
                    return &entry;
            }
        }
        // A null device and a failed search both end here. The handler below traces the text and
        // the caller sees only nullptr, never the exception.
        throw new QXDeviceAPIException("Device attribute not found\n");
    } catch (std::exception* e) {
        MANAGER_TRACE(INFO, "QXDeviceManager : GetDeviceAttributes : %s\n", e->what());
        delete e;
    }
    return nullptr;
}

c_deviceAttributes* c_QXDeviceManager::c_QXDeviceManager_GetHeadsetAttributes(const std::string& typeId,
                                                                              const std::string& version) {
    try {
        for (c_deviceAttributes& entry : m_config->headsetsAttributes) {
            // An entry without a type id describes no headset.
            if (entry.productTypeId.empty())
                continue;
            // Product ids play no part for a headset. The version follows the same grammar as for
            // devices, so an entry with an empty version fits every version of its type.
            if (entry.productTypeId == typeId && c_QXDeviceManager_VersionMatch(entry.deviceVersion, version)) {
                QXTRACE(k_traceConfig, INFO, "DeviceManager: headset match found %s\n", entry.productId.c_str());
                return &entry;
            }
        }
    } catch (std::exception* e) {
        QXTRACE(k_traceConfig, CRITICAL, "QXDeviceManager : GetHeadsetAttributes : %s\n", e->what());
        delete e;
    }
    return nullptr;
}

bool c_QXDeviceManager::c_QXDeviceManager_HeadsetIsKnown(const std::string& typeId, const std::string& version) {
    return c_QXDeviceManager_GetHeadsetAttributes(typeId, version) != nullptr;
}

bool c_QXDeviceManager::c_QXDeviceManager_DefaultDeviceIsAccepted(const c_deviceInfo* device) {
    if (!device)
        return false;
    for (const c_deviceAttributes& entry : m_config->devicesAttributes) {
        // The device itself is only tested for null. The answer says whether the configuration
        // lists the default product id together with the default sub id.
        if (entry.productId == m_defaultProductId && entry.productSubId == m_defaultProductSubId) {
            MANAGER_TRACE(INFO, "DeviceManager: Default device is found in the list  ");
            MANAGER_TRACE(INFO, "%s %s\n", entry.productId.c_str(), entry.productName.c_str());
            return true;
        }
    }
    return false;
}

bool c_QXDeviceManager::c_QXDeviceManager_UnknownDeviceIsAccepted(const c_deviceInfo* device) {
    if (!device)
        return false;
    MANAGER_TRACE(INFO, " Unknown device is  device  is accepted \n");
    bool otherSubId = false;
    for (const c_deviceAttributes& entry : m_config->devicesAttributes) {
        // A configured product that is listed with another sub id makes this device a variant the
        // configuration knows about, and the variant is refused before the remembered list is
        // touched.
        if (entry.productId == device->productId && entry.productSubId != device->productSubId) {
            MANAGER_TRACE(INFO, " Found devices in XML which matches with unknown device \n");
            otherSubId = true;
        }
    }
    if (otherSubId)
        return false;

    // The lock spans both the search and the append, so two threads reporting the same device
    // cannot both add it. c_QXDeviceManager_DefaultDeviceIsAccepted runs under it and takes no
    // lock itself.
    std::lock_guard lock(m_mutex);
    try {
        for (const c_deviceInfo* remembered : m_unknownDevices) {
            // Product id and firmware version identify a remembered device. It was refused when it
            // was stored, and it is refused again here without a second copy.
            if (remembered->productId == device->productId && remembered->firmwareVersion == device->firmwareVersion)
                return false;
        }
        if (device->name.empty() || device->firmwareVersion.empty())
            return false;
        // Acceptance rests on the configured default entry. Without one the device is remembered
        // and the result is false.
        if (c_QXDeviceManager_DefaultDeviceIsAccepted(device))
            return true;
        // The manager keeps its own copy: the caller's record stays the caller's.
        m_unknownDevices.push_back(new c_deviceInfo(*device));
    } catch (std::exception* e) {
        MANAGER_TRACE(CRITICAL, "DeviceManager : UnknownDeviceIsAccepted : %s\n", e->what());
        delete e;
    }
    return false;
}

void c_QXDeviceManager::c_QXDeviceManager_AdjustDevice(const c_deviceInfo* device, c_deviceAttributes* attributes) {
    if (!device || !attributes)
        return;
    try {
        // The name is replaced even when the entry has no parameters or none of them survives
        // below.
        attributes->productName = device->name;
        if (!attributes->parameters)
            return;
        c_QXHIDDriver* driver = c_QXHIDDriver::c_QXHIDDriver_GetSharedInstance();
        auto adjusted = std::make_unique<std::vector<c_deviceParameter>>();
        for (const c_deviceParameter& parameter : *attributes->parameters) {
            const c_HIDCommand* command = parameter.hidCommand;
            if (!command || (command->page == 0 && command->usage == 0))
                continue;
            t_HIDUsageInfo query;
            query.usagePage = command->page;
            query.usage = command->usage;
            // The driver looks up page and usage on this device and fills in the rest of the
            // query. Any result other than 0 drops the parameter from the new list.
            if (driver->c_QXHIDDriver_GetUsageInfo(query, command->reportType, device->handle) != 0)
                continue;
            // The command is copied before its absolute flag changes, because the configured
            // parameter still points to the original.
            auto hidCommand = std::make_unique<c_HIDCommand>(*command);
            hidCommand->absolute = query.absolute;
            c_deviceParameter copy = parameter;
            copy.hidCommand = hidCommand.get();
            copy.qxpCommands = m_noQxpCommands.get();
            // The parameter holds a plain pointer, so the manager keeps the command alive. Moving
            // the unique_ptr leaves the command at its address, and the pointer in the copy stays
            // valid.
            m_adjustedCommands.push_back(std::move(hidCommand));
            adjusted->push_back(copy);
        }
        // When no parameter fits, the entry keeps the list it had instead of getting an empty one.
        if (adjusted->empty())
            return;
        // The configuration entry itself changes, for every device that uses it.
        attributes->parameters = adjusted.get();
        // The entry points to this list without owning it, so the manager must keep it for as long
        // as the entry is used. A later call starts from the list left here, so a parameter
        // dropped once does not come back.
        m_adjustedParameterLists.push_back(std::move(adjusted));
    } catch (std::exception* e) {
        MANAGER_TRACE(CRITICAL, "QXDeviceManager : AdjustDevice : %s\n", e->what());
        delete e;
    }
}
