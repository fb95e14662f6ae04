// What the environment names a display by (DISPLAY, then after a newline QT_QPA_PLATFORM): any text either
// reads as a name that writes back to itself, or is refused; no platform read has a separator left in it.

#include "platform/desktop/display_name.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto newline = text.find('\n');
    const auto display = text.substr(0, newline);
    const auto chosen = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);

    if (const auto name = orvik::desktop::parseX11Display(display)) {
        if (name->number < 0 || name->number > 99999 || (!name->local && name->number > 65535 - 6000))
            std::abort();
        const std::string again =
            (name->protocol.empty() && display.find('/') == std::string_view::npos ? std::string{}
                                                                                   : name->protocol + "/") +
            name->host + ":" + std::to_string(name->number);
        const auto reread = orvik::desktop::parseX11Display(again);
        if (!reread || reread->protocol != name->protocol || reread->host != name->host ||
            reread->number != name->number || reread->local != name->local)
            std::abort();
    }
    for (const bool wayland : {false, true}) {
        const auto platforms = orvik::desktop::qtPlatformsTried(chosen, wayland);
        for (const auto& platform : platforms) {
            if (platform.find_first_of(";:") != std::string::npos)
                std::abort();
        }
    }
    return 0;
}
