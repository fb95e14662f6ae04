#pragma once
// The desktop around the suite: web pages and help pages open in the user's browser through
// `xdg-open` (found in PATH, started detached with an argument vector, never a shell), and whether the
// notification area exports menus over D-Bus (whether the display answers: display.h). Stateless; call from any thread
// that may start processes. Failures are false with the reason in *error and a trace line of the "desktop" logger.
//
//     if (!desktop::openUrl(QUrl(serverText), &why)) showPlainText(why);

#include <QUrl>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvik::desktop {

// Opens an http or https URL with a host. Any other URL (file, javascript, a command-line option in
// disguise, a relative or empty one) is refused: URLs often come from a server or a file.
bool openUrl(const QUrl& url, std::string* error = nullptr);

// Opens a local HTML help page, at the named anchor when one is given (the part after '#').
bool openHelpPage(const std::filesystem::path& page, std::string_view anchor = {}, std::string* error = nullptr);

// True when a StatusNotifierWatcher owns its name on the session bus: the tray then draws menus that
// programs export (plain entries only); otherwise the program draws its own menu.
bool trayExportsMenus();

}  // namespace orvik::desktop
