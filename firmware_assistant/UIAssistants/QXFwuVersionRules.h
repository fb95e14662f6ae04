#pragma once
// Whether the firmware chosen on the device-selection page may go onto the selected device: the checks
// that run when the user presses Continue there, in their fixed order (the page's outcome, the manual
// file, docking, then the version rules with their downgrade floors). A refusal shows its own alert
// through the controller, or none; command-line runs answer every alert with its first button.
//
// A plain function of the page's state and the controller's facts; the facts that cost a device
// request (or change the device's available version, as the DFU-file check does) are asked only when
// the rules reach them. Main thread (alerts).
//
//     if (!qxFwuAcceptFirmware(input, controller)) return;  // stay on the page

#include "fwu_manager/QXFwuRecords.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QXFwuUIController;

// What the page's status line shows; the rules read this, never the line's text.
enum class QXFwuSelectionStatus {
    none,
    newFirmware,
    upToDate,
    failed,              // the fetch failed or its document lacks what it needs
    invalidCertificate,  // the server's certificate was refused
    belowMinimum,        // the device's version is below the firmware's minimum
    notSupported,
    unknown,  // the firmware's state cannot be told
    manualFile,
};

struct QXFwuVersionRuleInput {
    QXFwuSelectionStatus status = QXFwuSelectionStatus::none;
    bool isAutomaticEnabled = false;  // false: a file the user chose
    bool isDfuFile = false;           // false: a firmware package
    bool isRunningFromSDK = false;
    bool allowsDowngrade = false;  // the "FwuVersionCheck" setting is "TRUE"
    std::vector<int> currentDfuPID;
    std::optional<int> firmwareUsbPid;  // the product id a chosen package targets
    QString minFwForAnnouncement;
    std::optional<QString> productTypeId;
    std::shared_ptr<QXFwuUIDevice> device;
    // Asked only when the rules reach them.
    std::function<bool()> isValidFwDfuFile;  // also takes the file's version as the device's available one
    std::function<bool()> isHeadsetDocked;
    std::function<bool()> hasNewerSubComponent;
};

// True: go on to the next assistant.
bool qxFwuAcceptFirmware(const QXFwuVersionRuleInput& input, QXFwuUIController& controller);

// Below (-1), equal (0) or above (1). With shortCompare only the parts of the current version before its
// last are compared, one by one; a part the available version lacks counts as 0.
int qxFwuCompareVersions(const QString& current, const QString& available, bool shortCompare);
