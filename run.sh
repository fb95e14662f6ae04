#!/usr/bin/env bash
# Builds SkypeBridge in its own Release tree and runs it.
#
#   ./run.sh          SkypeBridge on the user's session bus (Skype with its Desktop API on that bus,
#                     hidraw access, ORVIK_HID_VENDOR_ID set to the maker's vendor id)
#   ./run.sh --demo   a whole call on a private bus: a simulated Skype that rings, SkypeBridge on the
#                     simulated HID backend with one virtual headset and a scripted user; exits 0 only
#                     when the call went through
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
cd "$root"
scripts/install-deps.sh
build="${ORVIK_RUN_BUILD_DIR:-$root/build-release}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVIK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target SkypeBridge desktop-api-peer

if [[ "${1:-}" != "--demo" ]]; then
    exec "$build/bin/SkypeBridge"
fi

scratch="$(mktemp -d)"
pids=()
stop() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$scratch"
}
trap stop EXIT

# A private bus and a desktop of our own: nothing of the user's is touched.
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_RUNTIME_DIR="$scratch/runtime" ORVIK_SYSCONF_DIR="$scratch/etc"
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$XDG_RUNTIME_DIR" "$ORVIK_SYSCONF_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cat >"$scratch/bus.conf" <<CONF
<busconfig><type>session</type><listen>unix:path=$scratch/bus</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
dbus-daemon --config-file="$scratch/bus.conf" --nofork --print-pid >"$scratch/bus.pid" &
pids+=($!)
for _ in $(seq 50); do [[ -S "$scratch/bus" ]] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/bus"

# Skype, as the desktop knows it, is the simulated peer's demo.
peer="$build/bin/desktop-api-peer"
printf '[Desktop Entry]\nType=Application\nName=Skype\nExec=%s --demo\n' "$peer" \
    >"$XDG_DATA_HOME/applications/com.skype.skype.desktop"

"$peer" --demo &
peer_pid=$!
pids+=($peer_pid)
"$build/bin/SkypeBridge" --demo &
pids+=($!)

status=0
wait "$peer_pid" || status=$?
if [[ $status -eq 0 ]]; then
    echo "run.sh: the call went through"
else
    echo "run.sh: the call did not go through" >&2
fi
exit $status
