/*
 * Turns the softphone's loosely typed answers and notification dictionaries into typed values,
 * without state or side effects. audioDeviceNames reads its two entries through audioDeviceName;
 * the other functions each read one value on their own. Input of the wrong shape gives none, or 0
 * for a call id.
 */
#include "onex_payloads.h"

#include <QStringList>

#include <cmath>

namespace onex {

std::optional<QString> audioDeviceName(const QVariant& entry) {
    if (entry.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap device = entry.toMap();
    if (device.isEmpty())
        return std::nullopt;
    const QStringList parts = device.first().toString().split(QLatin1Char(':'));
    if (parts.front() == QLatin1String("AppleUSBAudioEngine")) {
        if (parts.size() < 3)
            return std::nullopt;
        return parts[2];
    }
    return parts.front();
}

std::optional<AudioDeviceNames> audioDeviceNames(const QVariant& devices) {
    if (devices.typeId() != QMetaType::QVariantList && devices.typeId() != QMetaType::QStringList)
        return std::nullopt;
    const QVariantList list = devices.toList();
    // value() gives an invalid entry past the end, so a short list leaves that name none instead
    // of failing.
    return AudioDeviceNames{audioDeviceName(list.value(0)), audioDeviceName(list.value(1))};
}

std::optional<QVariantList> callList(const QVariant& calls) {
    if (calls.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return calls.toList();
}

std::int32_t callIdOf(const QVariantMap& userInfo) {
    bool ok = false;
    const double id = userInfo.value(QStringLiteral("callIdKey")).toString().toDouble(&ok);
    // Tested before the cast, which is undefined out of range. The cast cuts the fraction, so
    // "12.7" gives 12.
    if (!ok || !std::isfinite(id) || id < INT32_MIN || id > INT32_MAX)
        return 0;
    return static_cast<std::int32_t>(id);
}

std::optional<QString> callerIdOf(const QVariantMap& userInfo) {
    const QVariant caller = userInfo.value(QStringLiteral("callerIdKey"));
    if (!caller.isValid())
        return std::nullopt;
    return caller.toString();
}

}  // namespace onex
