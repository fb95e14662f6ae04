#!/usr/bin/env bash
# Builds the suite's programs in their own Release tree and runs them.
#
#   ./run.sh          DeviceHub and every connector program that is built (SkypeBridge, ...) on the
#                     user's session bus; stops them all on Ctrl-C. DeviceHub starts the menu bar item
#                     when the preference "orvikStatusMenu" is "TRUE"; the item and the pane start the
#                     settings window and FirmwareAssistant, which are built too. OneXBridge starts before
#                     EquinoxBridge and takes "AvayaAgentServer"; EquinoxBridge then serves "Avaya3AgentServer".
#                     Once they run it says which headsets and softphones DeviceHub found.
#   ./run.sh --demo   on a private bus: DeviceHub, a simulated Skype that rings, and SkypeBridge on the
#                     simulated HID backend with one virtual headset; shows the headset arriving in
#                     DeviceHub's device list and the call going through; then updates a virtual Solenne 20's
#                     firmware through `orvik-firmware CommandLine` (umockdev-firmware-device, test support: the
#                     headset behind umockdev's /dev/hidraw node, then in its update mode behind a /dev/bus/usb
#                     node), with its progress and its version before and after; exits 0 only when all three
#                     happened.
#                     The seed preference copy switches the menu bar item on: DeviceHub starts it, and with
#                     ORVIK_DEMO=1 it prints its plain menu at each rebuild and pops up the drawn one.
#   ./run.sh --demo --real-backend
#                     the same demo on the production path: DeviceHub and SkypeBridge (without its --demo)
#                     run inside a umockdev testbed (umockdev-headset, test support), where the same virtual
#                     headset with its scripted user sits behind a /dev/hidraw node; SkypeBridge finds it
#                     through libudev and talks to it through the hidraw backend's system calls.
#
# ORVIK_RUN_BIN_DIR names a folder of programs built already (the tests' own tree): nothing is built then.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
cd "$root"
real_backend=""
if [[ "${1:-}" == "--demo" && "${2:-}" == "--real-backend" ]]; then
    real_backend=1
elif [[ $# -gt 0 && "$*" != "--demo" ]]; then
    echo "usage: ./run.sh [--demo [--real-backend]]" >&2
    exit 2
fi
# Each program's command in bin/ (cmake/OrvikTargets.cmake, ORVIK_PROGRAMS).
command_of() {
    case "$1" in
    DeviceHub) echo orvik-devicehub ;; SkypeBridge) echo orvik-skype ;; BriaBridge) echo orvik-bria ;;
    FirmwareAssistant) echo orvik-firmware ;;
    SametimeBridge) echo orvik-sametime ;; OneXBridge) echo orvik-onex ;; EquinoxBridge) echo orvik-equinox ;;
    *) echo "$1" ;;
    esac
}
if [[ -n "${ORVIK_RUN_BIN_DIR:-}" ]]; then
    bin="$ORVIK_RUN_BIN_DIR"
    has() { [[ -x "$bin/$(command_of "$1")" ]]; }
else
    scripts/install-deps.sh
    build="${ORVIK_RUN_BUILD_DIR:-$root/build-release}"
    bin="$build/bin"
    # Every build of the tree shares the compiler cache: configured as the Release tree the tests and the
    # package are built in (test.sh), with paths hashed relative to the checkout wherever it lies, so a tree
    # CI or the tests built already leaves this one next to nothing to compile.
    export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVIK_SANITIZE=OFF -DORVIK_WERROR=ON \
        -DCMAKE_INSTALL_PREFIX=/usr -DORVIK_TESTS=OFF >/dev/null
    # Programs join as their code lands on the tree.
    known="$(cmake --build "$build" --target help 2>/dev/null || true)"
    has() { grep -q "^$1:" <<<"$known"; }
fi
connectors=()
for program in SkypeBridge BriaBridge SametimeBridge OneXBridge EquinoxBridge; do
    if has "$program"; then connectors+=("$program"); fi
done
if [[ -z "${ORVIK_RUN_BIN_DIR:-}" ]]; then
    # Everything the running suite may start: the menu bar item (DeviceHub), the settings window with the
    # pane's plug-in (the item's menu) and FirmwareAssistant (the update sheets and the pane).
    targets=(DeviceHub "${connectors[@]}")
    for program in OrvikMenuBarItem orvik-settings OrvikLumadesk FirmwareAssistant desktop-api-peer; do
        if has "$program"; then targets+=("$program"); fi
    done
    if [[ -n "$real_backend" ]] && has umockdev-headset; then targets+=(umockdev-headset); fi
    if [[ "${1:-}" == "--demo" ]] && has umockdev-firmware-device; then targets+=(umockdev-firmware-device); fi
    # CMAKE_BUILD_PARALLEL_LEVEL, when set, says how many jobs the machine can spare.
    cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${targets[@]}"
fi

pids=()
scratch=""
# The process that owns a name on the session bus, if any.
owner_of() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID "string:$1" 2>/dev/null | awk '/uint32/ { print $2 }' || true
}
stop() {
    # Last started, first stopped: the demo's bus goes after every program on it.
    local i item
    if [[ -n "$scratch" && "${DBUS_SESSION_BUS_ADDRESS:-}" == "unix:path=$scratch/bus" ]]; then
        # The menu bar item DeviceHub started may have come up after the demo looked for it.
        item="$(owner_of com.orvik.StatusAppServer)"
        if [[ -n "$item" && " ${pids[*]} " != *" $item "* ]]; then pids+=("$item"); fi
    fi
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        kill "${pids[i]}" 2>/dev/null || true
        wait "${pids[i]}" 2>/dev/null || true
        # The menu bar item is DeviceHub's child, not ours: it is waited for by its pid.
        for _ in $(seq 50); do kill -0 "${pids[i]}" 2>/dev/null || break; sleep 0.1; done
    done
    if [[ -n "$scratch" ]]; then
        rm -rf "$scratch"
        # The demo's own shared device table goes with it.
        ipcrm -M "$ORVIK_SHM_KEY" -S "$ORVIK_SEM_KEY" 2>/dev/null || true
    fi
}
trap stop EXIT

# Starts one of the suite's programs in the background and says so, in one line.
start() {
    local name="$1"
    shift
    if [[ -n "${changes:-}" ]]; then
        # The demo's watch of DeviceHub's lists is run.sh's own.
        "$@" {changes}<&- &
    else
        "$@" &
    fi
    pids+=($!)
    echo "run.sh: started $name (pid $!)"
}

# The values of a key in the records of one of DeviceHub's lists, one a line.
listed() {
    dbus-send --session --print-reply --dest=com.orvik.OrvikDeviceService / \
        "com.orvik.orvik_application_delegate.$1" 2>/dev/null |
        grep -A1 "string \"$2\"" | grep -o 'string "[^"]*"' | grep -v "\"$2\"" | sed 's/string "\(.*\)"/\1/' || true
}

# The softphones DeviceHub lists as installed or running, one a line: each connector reports its softphone
# whatever its state, and state 2 is "not installed". A record's keys come in order, "state" before
# "subcategory" (the name).
softphones_present() {
    dbus-send --session --print-reply --dest=com.orvik.OrvikDeviceService / \
        com.orvik.orvik_application_delegate.getSoftphoneInfoFromAppService 2>/dev/null |
        awk '/string "state"/ { want = "state"; next }
             /string "subcategory"/ { want = "name"; next }
             want == "state" { state = $NF; want = ""; next }
             want == "name" { sub(/^[^"]*"/, ""); sub(/"[^"]*$/, ""); if (state != "2") print; state = ""; want = "" }' ||
        true
}

# Waits until a name is owned on the session bus, at most the seconds given (at least 1): the bus says
# when, nothing is asked again and again.
await_name() {
    local seconds=$(($2 > 0 ? $2 : 1))
    gdbus wait --session --timeout "$seconds" "$1" >/dev/null 2>&1
}

# The bus names of the connector programs given: OneXBridge, started first, holds "AvayaAgentServer" and
# EquinoxBridge then serves "Avaya3AgentServer".
connector_names() {
    local program avaya=0
    for program in "$@"; do
        case "$program" in
        SkypeBridge) echo com.orvik.SkypeAgentServer ;; BriaBridge) echo com.orvik.BriaAgentServer ;;
        SametimeBridge) echo com.orvik.SametimeAgentServer ;;
        OneXBridge | EquinoxBridge)
            ((avaya++ == 0)) && echo com.orvik.AvayaAgentServer || echo com.orvik.Avaya3AgentServer
            ;;
        esac
    done
}

# What DeviceHub found once the suite runs (the connector programs started given): the headsets, the
# softphones, and what to do when there are none.
report_found() {
    local devices softphones name deadline=$((SECONDS + 10))
    # A connector owns its name before it makes its headset provider and answers its first call once the
    # provider is made and has told DeviceHub what it had. So DeviceHub is asked once, after its own name
    # and each connector's first answer: what it answers then is what it found, an empty list included.
    # Everything waits for an answer or the bus, within one bound.
    if ! await_name com.orvik.OrvikDeviceService $((deadline - SECONDS)); then
        echo "run.sh: DeviceHub did not take its name on the session bus: is another copy of the suite running?" >&2
        return
    fi
    while read -r name; do
        await_name "$name" $((deadline - SECONDS)) &&
            dbus-send --session --print-reply --reply-timeout=$((deadline - SECONDS > 0 ? (deadline - SECONDS) * 1000 : 1000)) \
                --dest="$name" / com.orvik.orvik_driver_delegate.getSoftphoneInfo >/dev/null 2>&1 || true
    done < <(connector_names "$@")
    devices="$(listed getDeviceInfoFromAppService devnamekey)"
    softphones="$(softphones_present)"
    if [[ -n "$devices" ]]; then
        echo "run.sh: headsets found: $(paste -sd, <<<"$devices" | sed 's/,/, /g')"
    else
        echo "run.sh: no headset found: plug one in (ORVIK_HID_VENDOR_ID must name its maker, see README \"Real devices\"), or try ./run.sh --demo"
    fi
    if [[ -n "$softphones" ]]; then
        echo "run.sh: softphones found: $(paste -sd, <<<"$softphones" | sed 's/,/, /g')"
    else
        echo "run.sh: no softphone found: start or install one (Skype, Bria, Sametime, Avaya), or try ./run.sh --demo"
    fi
}

if [[ "${1:-}" != "--demo" ]]; then
    start DeviceHub "$bin/orvik-devicehub"
    for program in "${connectors[@]}"; do
        start "$program" "$bin/$(command_of "$program")"
        if [[ "$program" == OneXBridge ]]; then
            # EquinoxBridge takes the first Avaya name when it is free: OneXBridge has it first.
            await_name com.orvik.AvayaAgentServer 5 || true
        fi
    done
    report_found "${connectors[@]}"
    echo "run.sh: DeviceHub${connectors[*]:+ and ${connectors[*]}} running; Ctrl-C stops them"
    wait -n "${pids[@]}" || true
    exit 0
fi

if ! has SkypeBridge || ! has desktop-api-peer; then
    echo "run.sh: the demo needs SkypeBridge and the simulated Skype, which this tree does not have yet" >&2
    exit 1
fi
if ! has umockdev-firmware-device || ! has FirmwareAssistant; then
    echo "run.sh: the demo's firmware update needs FirmwareAssistant and umockdev (Debian: umockdev, libumockdev-dev)" >&2
    exit 1
fi
if [[ -n "$real_backend" ]] && ! has umockdev-headset; then
    echo "run.sh: the demo on the real backend needs umockdev (Debian: umockdev, libumockdev-dev)" >&2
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
# The daemon prints its address once it listens: read from a pipe of our own, which it inherits.
mkfifo "$scratch/bus-address"
exec {bus_address}<>"$scratch/bus-address"
start "the demo's session bus" dbus-daemon --config-file="$scratch/bus.conf" --nofork --print-address="$bus_address"
if ! read -r -t 10 -u "$bus_address" _; then
    echo "run.sh: the demo's session bus did not start" >&2
    exit 1
fi
exec {bus_address}<&-
export DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/bus"
# DeviceHub's list changes as it speaks with the connectors, FirmwareAssistant and the menu bar item: a
# device a connector pushes is posted ("DeviceDataChanged"), one it pulls from them at its start is told to
# the user interfaces, which ask DeviceHub in turn. The demo watches those calls and posts from before
# DeviceHub starts (the monitor is in place once the bus has told it NameLost) and asks DeviceHub at each.
exec {changes}< <(exec stdbuf -oL dbus-monitor --session \
    "type='signal',sender='com.orvik.OrvikDeviceService'" \
    "type='method_call',sender='com.orvik.OrvikDeviceService'" \
    "type='method_call',destination='com.orvik.OrvikDeviceService'" 2>/dev/null)
monitor=$!
pids+=("$monitor")
while read -r -t 10 -u "$changes" line && [[ "$line" != *member=NameLost* ]]; do :; done

# Skype, as the desktop knows it, is the simulated peer's demo. SkypeBridge on the real backend asks the
# sound server which device Skype's "Same as System" is, and the demo has none: Skype names the headset.
peer=("$bin/desktop-api-peer" --demo)
exec_line="$bin/desktop-api-peer --demo"
if [[ -n "$real_backend" ]]; then
    peer+=(--audio "Orvik Solenne 20")
    exec_line+=' --audio "Orvik Solenne 20"'
fi
printf '[Desktop Entry]\nType=Application\nName=Skype\nExec=%s\n' "$exec_line" \
    >"$XDG_DATA_HOME/applications/com.skype.skype.desktop"

if [[ -n "$real_backend" ]]; then
    # One testbed for both: the headset's node, sysfs tree and udev events are theirs; it ends them when
    # it ends, and ends when one of them does.
    start "DeviceHub and SkypeBridge on the hidraw backend, the virtual headset behind a umockdev node" \
        sh "$root/cmake/umockdev_run.sh" "$bin/umockdev-headset" -- "$bin/orvik-devicehub" -- "$bin/orvik-skype"
else
    start DeviceHub "$bin/orvik-devicehub"
    start SkypeBridge "$bin/orvik-skype" --demo
fi

# The headset arrives as SkypeBridge finds it and DeviceHub has listed it: within 20 s, whatever the load.
listed=""
deadline=$((SECONDS + 20))
while ((SECONDS < deadline)) && read -r -t $((deadline - SECONDS)) -u "$changes" line; do
    [[ "$line" == "signal "* || "$line" == "method call "* ]] || continue
    listed="$(listed getDeviceInfoFromAppService devnamekey)"
    [[ -n "$listed" ]] && break
done
exec {changes}<&-
changes=""
kill "$monitor" 2>/dev/null || true
status=0
if [[ -n "$listed" ]]; then
    echo "run.sh: DeviceHub lists" $(sed 's/.*/"&"/' <<<"$listed")
else
    echo "run.sh: no device arrived in DeviceHub's list" >&2
    status=1
fi
# Skype comes once DeviceHub knows the headset: its call rings a few seconds after SkypeBridge attaches, and
# on a busy machine a headset that arrived later would miss the ring.
start "the simulated Skype" "${peer[@]}"
peer_pid=$!

# DeviceHub started the menu bar item; it goes with the demo, found by the name it owns on the demo's bus.
item_pid="$(owner_of com.orvik.StatusAppServer)"
if [[ -n "$item_pid" ]]; then
    pids+=("$item_pid")
    echo "run.sh: DeviceHub started the menu bar item (pid $item_pid; its menu is printed above)"
fi
report_found SkypeBridge

call=0
wait "$peer_pid" || call=$?
if [[ $call -eq 0 ]]; then
    echo "run.sh: the call went through"
else
    echo "run.sh: the call did not go through" >&2
    status=$call
fi

# The firmware job, as a user runs it from a terminal: a Solenne 20 in its normal mode behind a /dev/hidraw node
# of a umockdev testbed, switched to its update mode behind a /dev/bus/usb node, written and back.
firmware="$scratch/firmware"
mkdir -p "$firmware"
file="$("$bin/umockdev-firmware-device" solenne --files "$firmware")"
echo "run.sh: updating the virtual headset's firmware: orvik-firmware CommandLine 2577 $file"
if sh "$root/cmake/umockdev_run.sh" "$bin/umockdev-firmware-device" solenne -- \
    "$bin/$(command_of FirmwareAssistant)" CommandLine 2577 "$file" 2>&1 | tee "$firmware/update.log"; then
    versions="$(sed -n 's/^orvik-firmware: .* updated from \([^ ]*\) to \([^ ;]*\)$/\1 to \2/p' "$firmware/update.log")"
    echo "run.sh: the virtual headset's firmware went from ${versions:-an unknown version to an unknown one}"
else
    echo "run.sh: the virtual headset's firmware update failed" >&2
    status=1
fi
exit $status
