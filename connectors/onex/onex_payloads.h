#pragma once
// What the one-X softphone hands over: the selected audio devices (a list of two one-entry
// dictionaries, input then output, each value a device identifier), the call list of
// findActiveCallIds, and the userInfo of its notifications. Pure functions, any thread; anything not of
// the expected form reads as absent.
//
//     const auto names = onex::audioDeviceNames(reply.value);   // {input, output}

#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <optional>

namespace onex {

// A device identifier's name: "AppleUSBAudioEngine:<maker>:<product>:..." gives its third part, any
// other identifier its part before the first ':'. None for an empty entry or a short USB identifier.
std::optional<QString> audioDeviceName(const QVariant& entry);

struct AudioDeviceNames {
    std::optional<QString> input, output;
};
// None when the value is not a list.
std::optional<AudioDeviceNames> audioDeviceNames(const QVariant& devices);

// The call list as the call manager merges it: the list's dictionaries; none when it is not a list.
std::optional<QVariantList> callList(const QVariant& calls);

// "callIdKey" of a notification's userInfo as an integer; 0 when missing or not a number.
std::int32_t callIdOf(const QVariantMap& userInfo);
// "callerIdKey" of a userInfo; none when missing.
std::optional<QString> callerIdOf(const QVariantMap& userInfo);

}  // namespace onex
