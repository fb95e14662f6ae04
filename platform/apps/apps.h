#pragma once
// Applications by identifier: the XDG desktop entry "<id>.desktop" in the application
// folders, its version from the AppStream metainfo, whether a process runs its program,
// and starting programs with an argument vector (never through a shell).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::apps {

struct Application {
    std::string id;
    std::filesystem::path desktopEntry;
    std::string name;                    // "Name"
    std::vector<std::string> command;    // "Exec" as an argument vector, field codes removed
    std::optional<std::string> version;  // the newest release of its metainfo
};

// The desktop entry of an id in $XDG_DATA_HOME/applications and $XDG_DATA_DIRS/applications;
// none for an id that is not a plain file name, no entry, or an entry marked hidden.
std::optional<std::filesystem::path> desktopEntryFor(std::string_view id);
// A desktop entry read whole; none when it has no [Desktop Entry] group.
std::optional<Application> load(const std::filesystem::path& desktopEntry);
std::optional<Application> find(std::string_view id);

// The program of the application as an absolute path, looked up in PATH when needed.
std::optional<std::filesystem::path> program(const Application& application);
// True when a process of this user in this desktop session runs the application's program (directly or
// as a script), or has its name: packaged programs often start through a wrapper script that execs the
// real binary from elsewhere, so a process whose command name or executable's file name equals the
// program's file name or `name` counts too, ignoring case. A process is of this session when it started
// with this process's session bus address (DBUS_SESSION_BUS_ADDRESS), or both have none: another
// person's or another login's copy never counts.
bool isRunning(const Application& application, std::string_view name = {});
// Ends (SIGKILL) every process of this session that isRunning would find, never this one; how many.
int stop(const Application& application, std::string_view name = {});
// The other running copies of this program: the processes of this user that isRunning would find for
// this process's own executable (so in this session), never this one.
std::vector<int> otherInstances();

// Starts a program detached with these arguments. A desktop entry starts its own command
// with the arguments appended. 0 when it started, else an errno value (ENOENT no such
// program, EACCES not executable, ENOEXEC it could not be started) with the reason in *error.
int launch(const std::filesystem::path& path, const std::vector<std::string>& arguments, std::string* error = nullptr);

// Shows a preference pane: the suite's pane host ("orvik-settings", installed beside the suite's programs)
// is started with the pane's bundle folder. As launch(); ENOENT when no pane host is installed.
int openPreferencePane(const std::filesystem::path& paneFolder, std::string* error = nullptr);

}  // namespace orvik::apps
