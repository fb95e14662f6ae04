#pragma once
// Whether the display a windowed program would show on answers, asked before its QApplication is made: Qt
// aborts the process (SIGABRT) when it cannot reach its display, and a stale DISPLAY (an ssh or sudo shell,
// an X server not up yet) is common. The platforms Qt would try are read as Qt reads them (QT_QPA_PLATFORM,
// else Wayland first when WAYLAND_DISPLAY or XDG_SESSION_TYPE says so, then X11); the display of each is
// connected to, once, and left at once: X11 at the socket DISPLAY names (the abstract and the file socket of
// /tmp/.X11-unix/X<n>, a socket path, or TCP port 6000+n of a host), Wayland at $WAYLAND_DISPLAY (default
// "wayland-0") in $XDG_RUNTIME_DIR. Another platform chosen on purpose (offscreen, vnc, ...) needs no display
// server and answers. Nothing of X11 or Wayland is linked; whether Qt has the plug-in of a platform is not
// asked.
//
// Stateless, any thread. Blocks at most `bound` (a TCP display behind a network, a host name to look up;
// local sockets answer at once). Failure: false, with why in *why as a line's end that names the display.
//
//     std::string why;
//     if (!orvik::desktop::displayAnswers(&why)) { std::fprintf(stderr, "orvik-menu: %s\n", why.c_str()); return 1; }

#include <chrono>
#include <string>

namespace orvik::desktop {

inline constexpr std::chrono::milliseconds kDisplayAnswerBound{2000};

// *why, when false: "no display to show windows on (DISPLAY, WAYLAND_DISPLAY)" when the environment names
// none, "the display :77 does not answer", "the displays wayland-1 and :77 do not answer".
bool displayAnswers(std::string* why = nullptr, std::chrono::milliseconds bound = kDisplayAnswerBound);

}  // namespace orvik::desktop
