/*
 * Splits the values of DISPLAY and QT_QPA_PLATFORM into the parts needed to reach a display. The
 * results hold copies of the text, so they may outlive the views passed in.
 */
#include "platform/desktop/display_name.h"

#include <algorithm>
#include <charconv>

namespace orvik::desktop {

std::optional<X11DisplayName> parseX11Display(std::string_view display) {
    X11DisplayName name;
    std::string_view rest = display;
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
        name.protocol = rest.substr(0, slash);
        rest.remove_prefix(slash + 1);
    }
    // The last colon separates the number, so an IPv6 host keeps its own: "::1:0" is host "::1",
    // display 0.
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    name.host = rest.substr(0, colon);
    auto number = rest.substr(colon + 1);
    // Drops the screen: "0.1" becomes "0". Without a dot, find() gives npos and the whole text
    // stays.
    number = number.substr(0, number.find('.'));
    // A host ending in ':' is DECnet, which no X server here speaks.
    if (name.host.ends_with(':') || number.empty() || number.size() > 5 ||
        number.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // One to five digits are left here, so the value fits an int and the conversion cannot fail.
    std::from_chars(number.data(), number.data() + number.size(), name.number);
    name.local = name.host.empty() || name.host == "unix" || name.protocol == "unix";
    // Only a TCP display is bounded by the port range: 6000 + 59535 is the last port.
    if (!name.local && name.number > 65535 - kX11TcpPort)
        return std::nullopt;
    return name;
}

std::vector<std::string> qtPlatformsTried(std::string_view chosen, bool waylandSession) {
    std::vector<std::string> platforms;
    if (chosen.empty()) {
        if (waylandSession)
            platforms.emplace_back("wayland");
        platforms.emplace_back("xcb");
        return platforms;
    }
    std::size_t start = 0;
    while (start <= chosen.size()) {
        // Without a further ';' the entry runs to the end, and start then passes size(), which
        // ends the loop. "wayland:foo;;xcb" gives "wayland" and "xcb".
        const auto end = std::min(chosen.find(';', start), chosen.size());
        const auto entry = chosen.substr(start, end - start);
        if (!entry.empty())
            platforms.emplace_back(entry.substr(0, entry.find(':')));
        start = end + 1;
    }
    return platforms;
}

}  // namespace orvik::desktop
