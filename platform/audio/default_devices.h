#pragma once
// The names of the system's default audio input (source) and output (sink), as the sound server tells them.
//
// A device is named by its "device.product.name" property (for a USB headset the USB product string, the
// same text as the HID device's Product), else by its description. No sound server, or one that does not
// answer within the time-out: none. Each call opens and closes its own short connection to the server, so
// it may be called from any thread; it blocks the caller for at most the time-out.
//
//     if (auto name = audio::defaultDeviceName(audio::Direction::input)) compare(*name);

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace orvik::audio {

enum class Direction { input, output };

inline constexpr std::chrono::milliseconds kServerTimeout{500};

std::optional<QString> defaultDeviceName(Direction direction, std::chrono::milliseconds timeout = kServerTimeout);

// Tests put their own names in place of the sound server's; an empty function restores the server.
using NameSource = std::function<std::optional<QString>(Direction)>;
void setNameSource(NameSource source);

}  // namespace orvik::audio
