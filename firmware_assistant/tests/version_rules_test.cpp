// The version rules of the device-selection page's Continue: one table of their cases, answered alerts
// included, on the controller's real alert path (scripted presenter; command-line runs answer alone).
#include "firmware_assistant/QXFwuUIController/QXFwuUIController.h"
#include "firmware_assistant/UIAssistants/QXFwuVersionRules.h"
#include "firmware_assistant/tests/scripted_alerts.h"

#include <gtest/gtest.h>

namespace {

// These name button positions, not outcomes. For alerts 201 and 202 the first button goes on with
// the update; for 104 and 106 the first one stops it and the second goes on.
constexpr long kOK = QXFwuAlertPresenter::kFirstButton;
constexpr long kCancel = QXFwuAlertPresenter::kSecondButton;

// The defaults describe an ordinary device outside update mode, with none of the product numbers
// that select a special rule, so a row names just the fields its rule looks at.
struct Device {
    int productId = 0x0A10;
    int firmwareModePid = 0x0A19;
    std::string current;
    std::string available;
    bool dfuMode = false;
    // May begin with a zero byte, so the table builds it with an explicit length of 2. Made from
    // the plain literal it would end at that byte and be empty, like a device without a type.
    std::string deviceType;
    int protocol = 1;
};

// One row holds the device, the changes to the default input, the buttons to press in order, and
// what must come out: the verdict and the alert codes. An empty answers list does not mean that no
// alert is expected; the alerts list says that.
struct Case {
    const char* what;
    Device device;
    std::function<void(QXFwuVersionRuleInput&)> setUp;
    std::vector<long> answers;
    bool accepted;
    std::vector<std::int64_t> alerts;
    // Last and defaulted, so that the interactive rows can leave it out.
    bool commandLine = false;
};

// Fills in either kind of device from the same description. The firmware-mode product ID is set
// for a normal device alone, so firmwareModePid has no effect in a row with dfuMode.
std::shared_ptr<QXFwuUIDevice> makeDevice(const Device& d) {
    std::shared_ptr<QXFwuUIDevice> device;
    if (d.dfuMode) {
        device = std::make_shared<QXFwuUIDfuDevice>();
        device->setIsDfuDevice(true);
    } else {
        // Kept under its own type until the firmware-mode ID is set, then handed on as the base
        // type for the setters both kinds share.
        auto normal = std::make_shared<QXFwuUINormalDevice>();
        normal->setFirmwareModePID(d.firmwareModePid);
        device = normal;
    }
    device->setProductID(d.productId);
    device->setCurrentFwVersion(d.current);
    device->setFirmwareVersionAvailable(d.available);
    device->setDeviceType(d.deviceType);
    device->setUpdateProtocol(d.protocol);
    return device;
}

Device versions(std::string current, std::string available) {
    Device d;
    d.current = std::move(current);
    d.available = std::move(available);
    return d;
}

// Works on its own copy and returns it, so a row can change a device in the middle of its
// initializer.
Device with(Device d, const std::function<void(Device&)>& change) {
    change(d);
    return d;
}

void allowDowngrade(QXFwuVersionRuleInput& in) {
    in.allowsDowngrade = true;
}

// A package rather than a DFU file: with isDfuFile false, the rows check it by firmwareUsbPid,
// while the DFU file row is refused through isValidFwDfuFile.
void manualPackage(QXFwuVersionRuleInput& in) {
    in.isAutomaticEnabled = false;
    in.isDfuFile = false;
}

TEST(VersionRules, TableOfCases) {
    const auto none = [](QXFwuVersionRuleInput&) {};
    // The floor rows work in pairs around a limit. With firmware-mode ID 0x0A11, going from 2.37.2
    // to 2.37.1 is refused with 703, while 2.38.0 to 2.37.2 passes without a question, so the
    // limit lies above 2.37.1 and no higher than 2.37.2. A device already below it, 2.30.0 to
    // 2.29.0, gets the ordinary downgrade question 202. For product 0x0D40 the third number is
    // ignored: 2.5.7 against 2.5.9 or 2.5 counts as the same version (201), but 2.6.1 against 2 is
    // a downgrade (203).
    const Case cases[] = {
        {"upgrade", versions("1.2.3", "1.3.0"), none, {}, true, {}},
        {"same version, OK", versions("1.2.3", "1.2.3"), none, {kOK}, true, {201}},
        {"same version, Cancel", versions("1.2.3", "1.2.3"), none, {kCancel}, false, {201}},
        {"same version, a newer part",
         versions("1.2.3", "1.2.3"),
         [](auto& in) { in.hasNewerSubComponent = [] { return true; }; },
         {},
         true,
         {}},
        {"two-part current version", versions("1.2", "0.1.0"), none, {}, true, {}},
        {"digit runs compare as numbers", versions("2.9.0", "2.10.0"), none, {}, true, {}},
        {"downgrade without the setting", versions("1.3.0", "1.2.0"), none, {kOK}, false, {203}},
        {"downgrade without the setting, suite",
         versions("1.3.0", "1.2.0"),
         [](auto& in) { in.isRunningFromSDK = true; },
         {},
         true,
         {}},
        {"downgrade allowed, OK", versions("1.3.0", "1.2.0"), allowDowngrade, {kOK}, true, {202}},
        {"downgrade allowed, Cancel", versions("1.3.0", "1.2.0"), allowDowngrade, {kCancel}, false, {202}},
        {"first floor crossed",
         with(versions("2.37.2", "2.37.1"), [](Device& d) { d.firmwareModePid = 0x0A11; }),
         allowDowngrade,
         {},
         false,
         {703}},
        {"first floor kept",
         with(versions("2.38.0", "2.37.2"), [](Device& d) { d.firmwareModePid = 0x0A11; }),
         allowDowngrade,
         {},
         true,
         {}},
        {"below the first floor already",
         with(versions("2.30.0", "2.29.0"), [](Device& d) { d.firmwareModePid = 0x0A11; }),
         allowDowngrade,
         {kOK},
         true,
         {202}},
        {"product type floor kept",
         versions("3.4.0", "3.3.0"),
         [](auto& in) { allowDowngrade(in), in.productTypeId = QStringLiteral("014A"); },
         {},
         true,
         {}},
        {"product type floor crossed",
         versions("3.4.0", "3.1.0"),
         [](auto& in) { allowDowngrade(in), in.productTypeId = QStringLiteral("014B"); },
         {},
         false,
         {703}},
        {"second floor crossed",
         with(versions("1.7.0", "1.5.9"), [](Device& d) { d.productId = 0x0C30; }),
         allowDowngrade,
         {},
         false,
         {703}},
        {"short compare ignores the build",
         with(versions("2.5.7", "2.5.9"), [](Device& d) { d.productId = 0x0D40; }),
         none,
         {kOK},
         true,
         {201}},
        {"short compare, shorter available",
         with(versions("2.5.7", "2.5"), [](Device& d) { d.productId = 0x0D40; }),
         none,
         {kOK},
         true,
         {201}},
        {"short compare, older release",
         with(versions("2.6.1", "2"), [](Device& d) { d.productId = 0x0D40; }),
         none,
         {},
         false,
         {203}},
        {"device in update mode",
         with(versions("Unknown", "1.0.0"), [](Device& d) { d.dfuMode = true; }),
         none,
         {},
         true,
         {}},
        {"device with a device type",
         with(versions("9.0.0", "1.0.0"), [](Device& d) { d.deviceType = std::string("\0D", 2); }),
         none,
         {},
         true,
         {}},
        {"no available version", versions("1.0.0", ""), none, {}, false, {}},
        {"fetch failed",
         versions("1.0.0", "2.0.0"),
         [](auto& in) { in.status = QXFwuSelectionStatus::failed; },
         {},
         false,
         {}},
        {"below the minimum",
         versions("1.0.0", "2.0.0"),
         [](auto& in) { in.status = QXFwuSelectionStatus::belowMinimum; },
         {},
         false,
         {}},
        {"firmware state unknown, OK",
         versions("1.0.0", "2.0.0"),
         [](auto& in) { in.status = QXFwuSelectionStatus::unknown; },
         {kOK},
         false,
         {106}},
        {"firmware state unknown, Cancel goes on",
         versions("1.0.0", "2.0.0"),
         [](auto& in) { in.status = QXFwuSelectionStatus::unknown; },
         {kCancel},
         true,
         {106}},
        {"headset not docked",
         versions("1.0.0", "2.0.0"),
         [](auto& in) { in.isHeadsetDocked = [] { return false; }; },
         {kOK},
         false,
         {401}},
        {"manual DfuSe file, before docking and versions",
         with(versions("3.0.0", "1.0.0"), [](Device& d) { d.protocol = 2; }),
         [](auto& in) {
             // This row proves an order of checks. The headset is undocked and 3.0.0 to 1.0.0 is a
             // downgrade without the setting, which elsewhere give 401 and 203; here neither
             // appears, because protocol 2 with a DFU file is accepted first.
             in.isAutomaticEnabled = false;
             in.isDfuFile = true;
             in.isHeadsetDocked = [] { return false; };
         },
         {},
         true,
         {}},
        {"manual DfuSe package",
         with(versions("1.0.0", "2.0.0"), [](Device& d) { d.protocol = 2; }),
         manualPackage,
         {kOK},
         false,
         {104}},
        {"manual package for another product",
         versions("1.0.0", "2.0.0"),
         [](auto& in) { manualPackage(in), in.firmwareUsbPid = 0x0B21; },
         {kOK},
         false,
         {104}},
        {"manual package for another product, Cancel goes on",
         versions("1.0.0", "2.0.0"),
         [](auto& in) { manualPackage(in), in.firmwareUsbPid = 0x0B21; },
         {kCancel},
         true,
         {104}},
        {"manual package for this device",
         versions("1.0.0", "2.0.0"),
         [](auto& in) { manualPackage(in), in.firmwareUsbPid = 0x0A19; },
         {},
         true,
         {}},
        {"manual package above the device's minimum",
         versions("1.0.0", "2.0.0"),
         [](auto& in) {
             // The product ID matches the device, so the package passes the check behind 104 and
             // the refusal can come from the minimum alone: the device has 1.0.0, below 1.5.0.
             manualPackage(in), in.firmwareUsbPid = 0x0A19;
             in.minFwForAnnouncement = QStringLiteral("1.5.0");
         },
         {kOK},
         false,
         {701}},
        {"manual DFU file of another device",
         versions("1.0.0", "2.0.0"),
         [](auto& in) {
             in.isAutomaticEnabled = false;
             in.isDfuFile = true;
             // No firmwareUsbPid is set, so the refusal with 104 comes from this callback.
             in.isValidFwDfuFile = [] { return false; };
         },
         {kOK},
         false,
         {104}},
        {"command line: same version", versions("1.2.3", "1.2.3"), none, {}, true, {}, true},
        {"command line: downgrade allowed", versions("1.3.0", "1.2.0"), allowDowngrade, {}, true, {}, true},
        {"command line: downgrade refused", versions("1.3.0", "1.2.0"), none, {}, false, {}, true},
        {"command line: floor crossed",
         with(versions("2.37.2", "2.37.1"), [](Device& d) { d.firmwareModePid = 0x0A11; }),
         allowDowngrade,
         {},
         false,
         {},
         true},
        {"command line: invalid file",
         versions("1.0.0", "2.0.0"),
         [](auto& in) { manualPackage(in), in.firmwareUsbPid = 0x0B21; },
         {},
         false,
         {},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New for each row, so no answers or recorded alerts leak into the next, and declared
        // before the controller, so it outlives it.
        ScriptedAlerts alerts;
        alerts.answers.assign(c.answers.begin(), c.answers.end());
        QXFwuUIController controller;
        controller.isRunningFromCmd = c.commandLine;
        QXFwuVersionRuleInput input;
        // From here to setUp the input is one that passes unasked: new firmware, automatic,
        // docked, valid file, no newer part. An alert in a row therefore comes from its device or
        // its setUp.
        input.status = QXFwuSelectionStatus::newFirmware;
        input.isAutomaticEnabled = true;
        // The manual package rows are measured against this: 0x0A19 is accepted, 0x0B21 draws 104.
        input.currentDfuPID = {0x0A19};
        input.device = makeDevice(c.device);
        input.isValidFwDfuFile = [] { return true; };
        input.isHeadsetDocked = [] { return true; };
        input.hasNewerSubComponent = [] { return false; };
        // Runs after the defaults, so what a row sets wins over them.
        c.setUp(input);
        EXPECT_EQ(qxFwuAcceptFirmware(input, controller), c.accepted);
        std::vector<std::int64_t> shown;
        for (const auto& alert : alerts.shown)
            shown.push_back(alert.code);
        // Compares the whole sequence, so an extra, missing or reordered alert fails even when the
        // verdict is right. Command-line rows expect an empty list, as no alert may reach the
        // presenter there.
        EXPECT_EQ(shown, c.alerts);
    }
}

}  // namespace
