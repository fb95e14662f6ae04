#!/usr/bin/env bash
# Pictures of the menu bar item (its menu in both renderings, its sheets and alerts), of the
# preference pane (its tabs, alerts and adapter sheets) and of FirmwareAssistant (its window with 1, 3 and
# 12 steps, every alert, "Missing Resource", already running, the log menu, its configure and update steps),
# with fixed data, drawn on a virtual X display (xvfb-run).
#
#   scripts/screenshots.sh [folder]     (default: build/screenshots; the pane's in <folder>/preference_pane,
#                                        FirmwareAssistant's in <folder>/firmware_assistant)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVIK_BUILD_DIR:-$root/build}"
folder="$(realpath -m "${1:-$build/screenshots}")"
"$root/scripts/install-deps.sh"
if [[ ! -f "$build/build.ninja" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
fi
cmake --build "$build" --target status_menu_screenshots pane_screenshots OrvikLumadesk firmware_assistant_screenshots
# The updater's configure step.
cmake --build "$build" --target configure_screenshots
cmake --build "$build" --target firmware_assistant_update_screenshots
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
# Nothing of the user's: a home of its own, no session bus (the pane's program starts a private one).
run() {
    env -u DBUS_SESSION_BUS_ADDRESS HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch" \
        ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
}
run "$build/bin/status_menu_screenshots" "$folder"
run "$build/bin/pane_screenshots" "$folder/preference_pane"
# FirmwareAssistant: the window with stub pages, its alerts and its log menu.
run "$build/bin/firmware_assistant_screenshots" "$folder/firmware_assistant"
# The updater's configure step: types 1, 2 and 4 (its language list scrolls).
run "$build/bin/configure_screenshots" "$folder/firmware_assistant"
# FirmwareAssistant's update step: downloading, preparing, 50 %, manifest, summary, reconnect, manual instructions.
run "$build/bin/firmware_assistant_update_screenshots" "$folder/firmware_assistant_update"

# FirmwareAssistant's device-selection page in each of its states.
cmake --build "$build" --target firmware_assistant_selection_screenshots
run "$build/bin/firmware_assistant_selection_screenshots" "$folder/firmware_assistant"
