/*
 * Decides whether the chosen firmware may go onto the device, asking the user through the
 * controller's alerts where a rule can be overridden. qxFwuAcceptFirmware runs the checks in
 * order: selection status, the rules for a manually chosen file, the headset's docking, then the
 * version comparison with its downgrade rules. The first refusal ends the run of checks.
 */
#include "firmware_assistant/UIAssistants/QXFwuVersionRules.h"

#include "Common/QXNumericText.h"
#include "firmware_assistant/QXFwuUIController/QXFwuAlertPresenter.h"
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "firmware_assistant/UIAssistants/QXFwuSelectionLog.h"
#include "firmware_assistant/UIAssistants/QXFwuSelectionProductIds.h"

#include <algorithm>

namespace {

namespace ids = QXFwuSelectionProductIds;

// The buttons mean opposite things: kOK on the error alerts 104, 106, 401 and 701 accepts the
// refusal, while on the warnings 201 and 202 it is kCancel that refuses.
constexpr long kOK = QXFwuAlertPresenter::kFirstButton;
constexpr long kCancel = QXFwuAlertPresenter::kSecondButton;

void log(const QString& text) {
    selectionLog(orvik::logging::Level::info, text);
}

bool contains(const std::vector<int>& list, std::optional<int> value) {
    return value && std::find(list.begin(), list.end(), *value) != list.end();
}

bool atOrAbove(const QString& version, const QString& floor) {
    return qxCompareNumericText(version, floor) >= 0;
}

// A downgrade across a floor is refused outright; one that stays at or above it passes silently.
// None when the device's version is below the floor: the next rule decides.
std::optional<bool> floorRule(bool applies, const QString& current, const QString& available, const QString& floor,
                              QXFwuUIController& controller) {
    // With a floor of 3.0 and a device at 3.5, firmware 3.2 passes and 2.9 is refused with warning
    // 703. A device at 2.8 gets no decision here.
    if (!applies || !atOrAbove(current, floor))
        return std::nullopt;
    if (atOrAbove(available, floor))
        return true;
    controller.showWarningMessage(703);
    return false;
}

bool downgradeRules(const QXFwuVersionRuleInput& in, const QString& current, const QString& available,
                    QXFwuUIController& controller) {
    // Where downgrades are not allowed, an SDK run passes without a message and other runs are
    // refused with 203; the floors below are not consulted.
    if (!in.allowsDowngrade) {
        if (in.isRunningFromSDK)
            return true;
        controller.showWarningMessage(203);
        return false;
    }
    // A device of another class gives null here, which switches the first floor off.
    const auto* normal = dynamic_cast<const QXFwuUINormalDevice*>(in.device.get());
    const bool firstFloor = normal && normal->firmwareModePID() == ids::firstThresholdFirmwareMode;
    if (auto decided = floorRule(firstFloor, current, available, ids::firstThresholdVersion, controller))
        return *decided;
    const bool typeFloor = in.productTypeId && (*in.productTypeId == u"014A" || *in.productTypeId == u"014B");
    if (auto decided = floorRule(typeFloor, current, available, ids::productTypeThresholdVersion, controller))
        return *decided;
    const bool secondFloor = in.device->productID() == ids::secondThreshold;
    if (auto decided = floorRule(secondFloor, current, available, ids::secondThresholdVersion, controller))
        return *decided;
    // No floor has decided, so the user does.
    return controller.showWarningMessage(202) != kCancel;
}

bool versionRules(const QXFwuVersionRuleInput& in, QXFwuUIController& controller) {
    const auto& device = in.device;
    // A missing device, one in DFU mode or one with a device type set passes without a version
    // comparison.
    if (!device || device->isDfuDevice() || !device->deviceType().empty())
        return true;
    const QString current = QString::fromStdString(device->currentFwVersion());
    const QString available = QString::fromStdString(device->firmwareVersionAvailable());
    // Refused with a log entry alone; no alert is raised.
    if (current.isEmpty() || available.isEmpty()) {
        log("Current or available firmware version missing");
        return false;
    }
    // A version such as 1.2 has too few parts to be compared and passes; 1.2.3 goes on.
    if (current.split(u'.').size() < 3)
        return true;
    const int order = qxFwuCompareVersions(current, available, device->productID() == ids::shortCompare);
    if (order < 0)
        return true;
    if (order == 0) {
        // The same main version still passes unasked when a sub-component is newer. The callback
        // may be unset, and then the user is asked.
        if (in.hasNewerSubComponent && in.hasNewerSubComponent())
            return true;
        return controller.showWarningMessage(201) != kCancel;
    }
    return downgradeRules(in, current, available, controller);
}

// The checks of a file the user chose; false: refused.
bool manualFileRules(const QXFwuVersionRuleInput& in, QXFwuUIController& controller, bool& acceptedAtOnce) {
    const auto& device = in.device;
    bool valid = false;
    // For a protocol 2 device a DFU file is accepted at once, which also skips the docking and
    // version checks. A file of another kind leaves valid false and leads to alert 104.
    if (device && device->updateProtocol() == 2) {
        if (in.isDfuFile) {
            acceptedAtOnce = true;
            return true;
        }
    } else if (in.isDfuFile) {
        valid = in.isValidFwDfuFile && in.isValidFwDfuFile();
    } else {
        // The package's USB product id must be among the device's DFU ids; a missing id never
        // matches.
        valid = contains(in.currentDfuPID, in.firmwareUsbPid);
    }
    // The alert is raised for an invalid file alone, and an answer other than kOK carries on with
    // that file.
    if (!valid && controller.showErrorMessage(104) == kOK)
        return false;
    if (!in.minFwForAnnouncement.isEmpty() && device &&
        qxCompareNumericText(QString::fromStdString(device->currentFwVersion()), in.minFwForAnnouncement) < 0 &&
        controller.showErrorMessage(701) == kOK)
        return false;
    return true;
}

}  // namespace

int qxFwuCompareVersions(const QString& current, const QString& available, bool shortCompare) {
    // The short form ignores the last part of the current version: 1.2.3 against 1.2.9 gives 0,
    // against 1.3.0 a negative result. Parts the available version lacks count as 0.
    if (!shortCompare)
        return qxCompareNumericText(current, available);
    const QStringList mine = current.split(u'.');
    const QStringList theirs = available.split(u'.');
    for (qsizetype i = 0; i + 1 < mine.size(); ++i) {
        const QString other = i < theirs.size() ? theirs[i] : QStringLiteral("0");
        if (const int order = qxCompareNumericText(mine[i], other); order != 0)
            return order;
    }
    return 0;
}

bool qxFwuAcceptFirmware(const QXFwuVersionRuleInput& in, QXFwuUIController& controller) {
    bool skipToDocking = false;
    switch (in.status) {
        case QXFwuSelectionStatus::unknown:
            if (controller.showErrorMessage(106) == kOK)
                return false;
            // Going on despite an unknown status skips the file rules, but docking and versions
            // are still checked.
            skipToDocking = true;
            break;
        case QXFwuSelectionStatus::failed:
        case QXFwuSelectionStatus::belowMinimum:
            return false;
        default:
            break;
    }
    if (!skipToDocking && !in.isAutomaticEnabled) {
        bool acceptedAtOnce = false;
        if (!manualFileRules(in, controller, acceptedAtOnce))
            return false;
        if (acceptedAtOnce)
            return true;
    }
    // An unset callback counts as undocked, so alert 401 is raised.
    const bool docked = in.isHeadsetDocked && in.isHeadsetDocked();
    if (!docked && controller.showErrorMessage(401) == kOK)
        return false;
    return versionRules(in, controller);
}
