#pragma once
// Lines the programs' usages share (platform/app/command_line.h), as string literals a program joins with
// its own: what every program of the suite reads from its environment and its files.
//
//     .environment = ORVIK_USAGE_DEVICE_ENVIRONMENT ORVIK_USAGE_SESSION_ENVIRONMENT,
//     .files = ORVIK_USAGE_FILES("SkypeBridge", "SkypeBridge") "\n/dev/hidraw*  the headsets",

// For the programs that open the maker's devices.
#define ORVIK_USAGE_DEVICE_ENVIRONMENT \
    "ORVIK_HID_VENDOR_ID       the maker's USB vendor id, hexadecimal (none: no device)\n"

#define ORVIK_USAGE_SESSION_ENVIRONMENT                                           \
    "DBUS_SESSION_BUS_ADDRESS  the session bus it runs on\n"                      \
    "XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR, HOME  the user's folders\n" \
    "ORVIK_SYSCONF_DIR         the installation's settings (default /etc/orvik)"

// The preferences, the installation's settings, the program's bundle and its trace file "<trace>.log".
#define ORVIK_USAGE_FILES(bundle, trace)                                             \
    "~/.config/orvik/com.orvik.prefsettings.plist  the suite's shared preferences\n" \
    "/etc/orvik/com.orvik.prefsettings.plist  their seed copy\n"                     \
    "/etc/orvik/com.orvik.suite.plist  the installation's settings\n"                \
    "/usr/share/orvik/" bundle                                                       \
    "/  its bundle: Info.plist (trace settings), resources\n"                        \
    "~/.local/state/orvik/" trace ".log  its trace file"
