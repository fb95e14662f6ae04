#pragma once
// The suite's commands were once named after their bundles ("DeviceHub", "Orvik menu bar item",
// "FirmwareAssistant", ...); they are orvik-devicehub, orvik-menu, orvik-firmware, ... now
// (platform/paths/programs.h). A user's own desktop entries that still start an old command (a copy of the
// login item in ~/.config/autostart, a menu entry edited into ~/.local/share/applications) are mended when
// DeviceHub starts: the program of each Exec= and TryExec= line that is an old command of the suite, bare
// or as a path, becomes the new one in the same folder; the rest of the entry stays as it was. Files are
// replaced atomically; one that cannot be read or written is left and named in the trace.
// Any thread; touches only the given folder's *.desktop files.
//
//     mendRenamedCommands(configHome / "autostart");

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The entry's text with its old commands renamed; none when it names none.
std::optional<std::string> withRenamedCommands(std::string_view entry);
// Mends every *.desktop file of the folder; how many it changed.
int mendRenamedCommands(const std::filesystem::path& folder);
