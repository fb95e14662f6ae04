# Sourced by the tests that start programs as a user would in a login with no session bus and no display
# yet: a scratch stage removed when the test ends, fail(), and a home and settings folder in the stage.
#     stage_prefix=orvik-bare-start
#     . "$(dirname "$0")/no_session_stage.sh"
stage=$(mktemp -d "${TMPDIR:-/tmp}/$stage_prefix-XXXXXX")
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME="$stage/home" XDG_CONFIG_HOME="$stage/home/.config" XDG_DATA_HOME="$stage/home/.local/share"
export XDG_RUNTIME_DIR="$stage/runtime" ORVIK_SYSCONF_DIR="$stage/etc"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$stage/no-bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$stage/no-bus"
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM ORVIK_DEMO
mkdir -p "$HOME"
