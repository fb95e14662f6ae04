#pragma once
// The suite's commands were once named after their bundles ("DeviceHub", "Orvik menu bar item",
// "FirmwareAssistant", ...); they are orvik-devicehub, orvik-menu, orvik-firmware, ... now
// (platform/paths/programs.h). A user's own desktop entries that still start an old command (a copy of the
// login item in ~/.config/autostart, a menu entry edited into ~/.local/share/applications) are mended when
// DeviceHub starts: the program of each Exec= and TryExec= line that is an old command of the suite, bare
// or as a path, becomes the new one in the same folder; the rest of the entry stays as it was. Files are
// replaced atomically; one that cannot be read or written is left and named in the trace.
// The login item itself was once DeviceHub.desktop and is orvik-devicehub.desktop now: a user's own copy of
// the old name (a changed or disabled login item) no longer shadows the installed entry, and would start a
// program that is gone once the suite is removed. retireFormerLoginItem moves it to the new name, with its
// commands renamed and, unless it has one, a TryExec of the new command, so the user's choice (a disabled
// item stays disabled) holds and the entry starts nothing once the program is gone; when the user already
// has an entry of the new name, the old one just goes.
// Any thread; touches only the given folder's *.desktop files.
//
//     retireFormerLoginItem(configHome / "autostart");
//     mendRenamedCommands(configHome / "autostart");

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The entry's text with its old commands renamed; none when it names none.
std::optional<std::string> withRenamedCommands(std::string_view entry);
// Mends every *.desktop file of the folder; how many it changed.
int mendRenamedCommands(const std::filesystem::path& folder);
// The user's DeviceHub.desktop of the autostart folder as orvik-devicehub.desktop; whether there was one
// and it is gone. One that cannot be read, written or removed stays and is named in the trace.
bool retireFormerLoginItem(const std::filesystem::path& autostart);
// The entry with "TryExec=<command>" after its group header, unless it has a TryExec already.
std::string withTryExec(std::string_view entry, std::string_view command);
