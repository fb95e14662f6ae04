/*
 * Maps numeric codes to string-table keys through two constant tables searched from the top. Alert
 * codes and update result codes are separate number ranges that can lead to the same key: alert
 * 401 and result 35 both give "Error Headset Not Docked". A code without a row gives empty keys in
 * the alert lookup, but a general failure key in the result lookup. The power-source key is chosen
 * by conditions instead, as it depends on the device.
 */
#include "firmware_assistant/QXFwuUIController/QXFwuAlertTables.h"

#include <array>

namespace {

// One alert code with a message key for each kind of alert. A null key means the code has no
// message for that kind.
struct Row {
    std::int64_t code;
    const char* error;
    const char* critical;
    const char* warning;
    // The kind of alert that gets the second button. In rows whose secondButton is null this value
    // has no effect.
    QXFwuAlertKind secondButtonFor;
    const char* secondButton;
};

// Short names that keep the rows below readable; they fill the secondButtonFor column.
constexpr auto E = QXFwuAlertKind::error;
constexpr auto W = QXFwuAlertKind::warning;

// Alert 103's critical key depends on the device and comes from powerSourceKey().
constexpr std::array kRows{
    Row{10, "Connection Failed Error", "Connection Failed Error", nullptr, E, nullptr},
    Row{100, "Multiple Devices Connected Error", "Multiple Devices Connected Error", nullptr, E, nullptr},
    Row{101, nullptr, "Device FWU Mode Error", nullptr, E, nullptr},
    Row{102, nullptr, "DFU Switch Failed Retry Error", nullptr, E, nullptr},
    Row{104, "Invalid Firmware Error", "Invalid Firmware Error", nullptr, E, nullptr},
    Row{106, "Firmware File Missing Error", "Firmware File Missing Error", nullptr, E, nullptr},
    Row{201, nullptr, nullptr, "Same Firmware Version Warning", W, "Cancel"},
    Row{202, nullptr, nullptr, "Downgrade to Older Version Warning", W, "Cancel"},
    Row{203, nullptr, nullptr, "Firmware is Up to date Warning", W, "Cancel"},
    Row{301, nullptr, "Device Not Found", nullptr, E, nullptr},
    Row{302, nullptr, "Device Not Match", nullptr, E, nullptr},
    Row{303, "Device Not Supported", nullptr, nullptr, E, nullptr},
    Row{401, "Error Headset Not Docked", "Error Headset Not Docked", nullptr, E, nullptr},
    Row{501, nullptr, "Lib Install Failed", nullptr, E, nullptr},
    Row{502, "Device List Failed", nullptr, nullptr, E, nullptr},
    Row{601, "Error Headset Undocked", nullptr, nullptr, E, "Cancel"},
    Row{602, "Device Lock Fail", nullptr, nullptr, E, "Cancel"},
    Row{701, "Current version too low to update", nullptr, nullptr, E, nullptr},
    Row{702, nullptr, "Firmware File Not Found Error", nullptr, E, nullptr},
    Row{703, nullptr, nullptr, "Downgrade Not Supported", W, nullptr},
};

// One update result code and the key that names it.
struct ResultRow {
    std::int32_t code;
    const char* key;
};

// The array's size follows from its rows, so a new row needs no count changed. Codes must stay
// unique, since the search stops at the first match; keys may repeat, as 41 and 43 do.
constexpr std::array kResultKeys{
    ResultRow{2, "StartDownload failed with Wrong Arguments Error"},
    ResultRow{5, "SetUpFailed: Device Exclusive Access Error"},
    ResultRow{16, "CRC Mismatch Error"},
    ResultRow{21, "DFU File Not for This device Error"},
    ResultRow{22, "Invalid Firmware Error"},
    ResultRow{23, "Unable to Write Memory Error"},
    ResultRow{27, "Device Not Found or Does Not Match Error"},
    ResultRow{35, "Error Headset Not Docked"},
    ResultRow{38, "Device Suspended Error"},
    ResultRow{39, "Device Not Found"},
    ResultRow{40, "Target Not Found Error"},
    ResultRow{41, "Device is Removed in Firmware Mode"},
    ResultRow{42, "Pageout Error"},
    ResultRow{43, "Device is Removed in Firmware Mode"},
    ResultRow{44, "Failed to put Target in DFU Mode"},
    ResultRow{45, "Target PID does not match Error"},
    ResultRow{46, "Target List is empty Error"},
    ResultRow{47, "Detach and Reset Fail Error"},
    ResultRow{48, "Failed to reset in DFU Mode Error"},
    ResultRow{49, "Get Status After Update Error"},
    ResultRow{50, "Get Status Before Update Error"},
    ResultRow{51, "InitiateUpdate Device not in Dfu Mode Error"},
    ResultRow{52, "Do Download Status Failed Error"},
    ResultRow{53, "Failed to bring Device in Idle Error"},
    ResultRow{54, "Reset Device in Manifest Error"},
};

}  // namespace

QXFwuAlertKeys alertKeys(std::int64_t code, QXFwuAlertKind kind) {
    for (const auto& row : kRows) {
        if (row.code != code)
            continue;
        // Code 201 has only a warning key, so asking for it as an error gives an empty key rather
        // than the warning's text.
        const char* key = kind == QXFwuAlertKind::error      ? row.error
                          : kind == QXFwuAlertKind::critical ? row.critical
                                                             : row.warning;
        // The button belongs to one kind only: 601 as an error gives "Cancel", while 601 as
        // critical gives neither key nor button.
        const char* second = row.secondButtonFor == kind ? row.secondButton : nullptr;
        return {key ? QString(key) : QString(), second ? QString(second) : QString()};
    }
    // Unknown codes end here, and so does 103, which has no row.
    return {};
}

QString powerSourceKey(bool selfPowered, const QString& productTypeId) {
    // Tested first, so the product type matters only for a self-powered device.
    if (!selfPowered)
        return "FW UpdateFailed NonSelfPoweredDevice";
    // The type is compared as text, so "000d" or "D" would take the general key.
    return productTypeId == "000D" ? "FW UpdateFailed SelfPoweredDeviceVespera" : "FW UpdateFailed SelfPoweredDevice";
}

QString updateResultKey(std::int32_t resultCode) {
    for (const auto& row : kResultKeys) {
        if (row.code == resultCode)
            return row.key;
    }
    // Reached by codes without a row, such as 3.
    return "Firmware Download Failed Error";
}
