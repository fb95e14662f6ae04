#pragma once
// The names a windowed program's display is found by, read as its libraries read them, apart from any
// connection, so that what an environment may hold is parsed (and fuzzed) alone: DISPLAY as libxcb reads it
// ([<protocol>/][<host>]:<number>[.<screen>]; a socket path is told apart by its leading '/' before this),
// and QT_QPA_PLATFORM as Qt reads it (platforms separated by ';', each with its ':'-arguments).
//
// Pure functions, any thread; nothing is looked up. Failure: an empty optional for a DISPLAY no X server here
// can be reached by (a DECnet host, a number that is none, a TCP port past 65535).
//
//     if (const auto name = orvik::desktop::parseX11Display(":0.1"); name && name->local) ...

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::desktop {

inline constexpr int kX11TcpPort = 6000;

struct X11DisplayName {
    std::string protocol;  // before the first '/', or empty
    std::string host;      // empty, "unix" or a host name or address
    int number = 0;        // the display number; the screen is left out
    bool local = false;    // served on /tmp/.X11-unix/X<number> rather than TCP port kX11TcpPort + number
};

std::optional<X11DisplayName> parseX11Display(std::string_view display);

// The platforms Qt tries in turn, without their arguments ("wayland:foo" is "wayland"); empty entries left
// out. With nothing chosen, Wayland comes first in a Wayland session, then X11 ("xcb").
std::vector<std::string> qtPlatformsTried(std::string_view chosen, bool waylandSession);

}  // namespace orvik::desktop
