#!/usr/bin/env bash
# Builds the suite's programs in their own Release tree and runs them.
#
#   ./run.sh          DeviceHub and every connector program that is built (SkypeBridge, ...) on the
#                     user's session bus; stops them all on Ctrl-C. DeviceHub starts the menu bar item
#                     when the preference "orvikStatusMenu" is "TRUE". OneXBridge starts before
#                     EquinoxBridge and takes "AvayaAgentServer"; EquinoxBridge then serves "Avaya3AgentServer".
#   ./run.sh --demo   on a private bus: DeviceHub, a simulated Skype that rings, and SkypeBridge on the
#                     simulated HID backend with one virtual headset; shows the headset arriving in
#                     DeviceHub's device list and the call going through; exits 0 only when both happened.
#                     The seed preference copy switches the menu bar item on: DeviceHub starts it, and with
#                     ORVIK_DEMO=1 it prints its plain menu at each rebuild and pops up the drawn one.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
cd "$root"
scripts/install-deps.sh
build="${ORVIK_RUN_BUILD_DIR:-$root/build-release}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVIK_TESTS=OFF >/dev/null

# Programs join as their code lands on the tree.
known="$(cmake --build "$build" --target help 2>/dev/null || true)"
has() { grep -q "^$1:" <<<"$known"; }
connectors=()
for program in SkypeBridge BriaBridge SametimeBridge OneXBridge EquinoxBridge; do
    if has "$program"; then connectors+=("$program"); fi
done
# Each program's command in bin/ (cmake/OrvikTargets.cmake, ORVIK_PROGRAMS).
command_of() {
    case "$1" in
    DeviceHub) echo orvik-devicehub ;; SkypeBridge) echo orvik-skype ;; BriaBridge) echo orvik-bria ;;
    SametimeBridge) echo orvik-sametime ;; OneXBridge) echo orvik-onex ;; EquinoxBridge) echo orvik-equinox ;;
    *) echo "$1" ;;
    esac
}
targets=(DeviceHub "${connectors[@]}")
if has OrvikMenuBarItem; then targets+=(OrvikMenuBarItem); fi
if has desktop-api-peer; then targets+=(desktop-api-peer); fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

pids=()
scratch=""
stop() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [[ -n "$scratch" ]]; then
        rm -rf "$scratch"
        # The demo's own shared device table goes with it.
        ipcrm -M "$ORVIK_SHM_KEY" -S "$ORVIK_SEM_KEY" 2>/dev/null || true
    fi
}
trap stop EXIT

if [[ "${1:-}" != "--demo" ]]; then
    "$build/bin/orvik-devicehub" &
    pids+=($!)
    for program in "${connectors[@]}"; do
        "$build/bin/$(command_of "$program")" &
        pids+=($!)
        if [[ "$program" == OneXBridge ]]; then
            # EquinoxBridge takes the first Avaya name when it is free: OneXBridge has it first.
            for _ in $(seq 50); do
                owned="$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
                    org.freedesktop.DBus.NameHasOwner string:com.orvik.AvayaAgentServer 2>/dev/null || true)"
                grep -q "boolean true" <<<"$owned" && break
                sleep 0.1
            done
        fi
    done
    echo "run.sh: DeviceHub${connectors[*]:+ and ${connectors[*]}} running; Ctrl-C stops them"
    wait -n "${pids[@]}" || true
    exit 0
fi

if ! has SkypeBridge || ! has desktop-api-peer; then
    echo "run.sh: the demo needs SkypeBridge and the simulated Skype, which this tree does not have yet" >&2
    exit 1
fi

scratch="$(mktemp -d)"
# A private bus and a desktop of our own: nothing of the user's is touched.
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_RUNTIME_DIR="$scratch/runtime" ORVIK_SYSCONF_DIR="$scratch/etc"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$scratch/no-system-bus"
# The HID library's shared table under keys of the demo's own.
export ORVIK_SHM_KEY=$((0x4F100000 + $$ % 65536)) ORVIK_SEM_KEY=$((0x4E100000 + $$ % 65536))
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$XDG_RUNTIME_DIR" "$ORVIK_SYSCONF_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The seed preference copy: the menu bar item on, with battery percentages; DeviceHub starts it in its demo.
cat >"$ORVIK_SYSCONF_DIR/com.orvik.prefsettings.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>pListVersion</key><string>1</string>
<key>orvikStatusMenu</key><string>TRUE</string>
<key>ShowBatteryStatus</key><string>TRUE</string>
</dict></plist>
PLIST
export ORVIK_DEMO=1
# Without a display the item draws off screen.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then export QT_QPA_PLATFORM=offscreen; fi
cat >"$scratch/bus.conf" <<CONF
<busconfig><type>session</type><listen>unix:path=$scratch/bus</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
dbus-daemon --config-file="$scratch/bus.conf" --nofork --print-pid >"$scratch/bus.pid" &
pids+=($!)
for _ in $(seq 50); do [[ -S "$scratch/bus" ]] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/bus"

"$build/bin/orvik-devicehub" &
pids+=($!)

# Skype, as the desktop knows it, is the simulated peer's demo.
peer="$build/bin/desktop-api-peer"
printf '[Desktop Entry]\nType=Application\nName=Skype\nExec=%s --demo\n' "$peer" \
    >"$XDG_DATA_HOME/applications/com.skype.skype.desktop"
"$peer" --demo &
peer_pid=$!
pids+=($peer_pid)
"$build/bin/orvik-skype" --demo &
pids+=($!)

devices() {
    dbus-send --session --print-reply --dest=com.orvik.OrvikDeviceService / \
        com.orvik.orvik_application_delegate.getDeviceInfoFromAppService 2>/dev/null |
        grep -A1 'string "devnamekey"' | grep -o 'string "[^"]*"' | grep -v '"devnamekey"' | sed 's/string //' || true
}
listed=""
for _ in $(seq 100); do
    listed="$(devices)"
    [[ -n "$listed" ]] && break
    sleep 0.2
done
status=0
if [[ -n "$listed" ]]; then
    echo "run.sh: DeviceHub lists" $listed
else
    echo "run.sh: no device arrived in DeviceHub's list" >&2
    status=1
fi

# DeviceHub started the menu bar item; it goes with the demo, found by the name it owns on the demo's bus.
item_pid="$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:com.orvik.StatusAppServer 2>/dev/null |
    awk '/uint32/ { print $2 }' || true)"
if [[ -n "$item_pid" ]]; then
    pids+=("$item_pid")
    echo "run.sh: the menu bar item runs (its menu is printed above)"
fi

call=0
wait "$peer_pid" || call=$?
if [[ $call -eq 0 ]]; then
    echo "run.sh: the call went through"
else
    echo "run.sh: the call did not go through" >&2
    status=$call
fi
exit $status
