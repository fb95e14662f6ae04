#pragma once
// The updater's alert codes (its own small numbers, not update result codes) and the string-table keys
// their alerts show, per kind of alert; the power-source key of alert 103; the key that names an update
// result code in the usage record. Pure functions, any thread.
//
//     const auto keys = alertKeys(601, QXFwuAlertKind::error);   // "Error Headset Undocked", "Cancel"

#include <QString>
#include <cstdint>

enum class QXFwuAlertKind { error, critical, warning };

struct QXFwuAlertKeys {
    QString key;           // empty: the code has no message for this kind (the alert shows no description)
    QString secondButton;  // empty: "OK" alone
};

QXFwuAlertKeys alertKeys(std::int64_t code, QXFwuAlertKind kind);

// Alert 103's message: what to do about the device's power during an update.
QString powerSourceKey(bool selfPowered, const QString& productTypeId);

// The key naming an update's failed result code; "Firmware Download Failed Error" for any other code.
QString updateResultKey(std::int32_t resultCode);
