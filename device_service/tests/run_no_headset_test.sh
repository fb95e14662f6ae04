#!/usr/bin/env bash
# Plain ./run.sh with no headset and no softphone, on a private bus and a scratch home: it says "no headset
# found" and "no softphone found" on DeviceHub's first answer, asking each of its lists once, and stops every
# program it started when it is told to end. Given a program that owns a bus name and answers nothing
# (bare_bus_program), that program holds SkypeBridge's name first: a connector that never answers changes
# none of it.
#     run_no_headset_test.sh <run.sh> <folder of the built programs> [<bare bus program>]
set -u
scratch=$(mktemp -d)
bus=""
holder=""
fail() {
    echo "FAIL: $*" >&2
    echo "--- run.sh said:" >&2
    printf '%s\n' "${said[@]}" >&2
    exit 1
}
cleanup() {
    [[ -n "$holder" ]] && kill "$holder" 2>/dev/null
    [[ -n "$bus" ]] && kill "$bus" 2>/dev/null
    # The connectors' shared device table, under the test's own keys.
    ipcrm -M "$ORVIK_SHM_KEY" -S "$ORVIK_SEM_KEY" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT
said=()

export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_RUNTIME_DIR="$scratch/runtime" ORVIK_SYSCONF_DIR="$scratch/etc" TMPDIR="$scratch"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$scratch/no-system-bus"
export ORVIK_SHM_KEY=$((0x4F600000 + $$ % 65536)) ORVIK_SEM_KEY=$((0x4E600000 + $$ % 65536))
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$ORVIK_SYSCONF_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cat >"$scratch/bus.conf" <<CONF
<busconfig><type>session</type><listen>unix:path=$scratch/bus</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
mkfifo "$scratch/address"
exec {address}<>"$scratch/address"
dbus-daemon --config-file="$scratch/bus.conf" --nofork --print-address="$address" 2>/dev/null &
bus=$!
read -r -t 30 -u "$address" _ || fail "no private bus"
exec {address}<&-
export DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/bus"

# Every question put to DeviceHub's lists, seen by a monitor that is in place once the bus told it NameLost.
exec {asks}< <(exec stdbuf -oL dbus-monitor --session \
    "type='method_call',interface='com.orvik.orvik_application_delegate'" 2>/dev/null)
while read -r -t 30 -u "$asks" line && [[ "$line" != *member=NameLost* ]]; do :; done

if [[ -n "${3:-}" ]]; then
    "$3" com.orvik.SkypeAgentServer &
    holder=$!
    gdbus wait --session --timeout 30 com.orvik.SkypeAgentServer || fail "the name holder did not take its name"
fi

exec {out}< <(ORVIK_RUN_BIN_DIR="$2" exec bash "$1" 2>&1)
run=$!
while read -r -t 60 -u "$out" line; do
    said+=("$line")
    [[ "$line" == *"running; Ctrl-C stops them" ]] && break
done
kill "$run" 2>/dev/null
while read -r -t 30 -u "$out" line; do said+=("$line"); done
for expected in "run.sh: started DeviceHub (pid " "run.sh: no headset found: plug one in" \
    "run.sh: no softphone found: start or install one"; do
    printf '%s\n' "${said[@]}" | grep -qF "$expected" || fail "no line \"$expected\""
done

# run.sh has ended every program it started: none names the scratch folder any more.
left=$(grep -lF "$scratch/bus" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | grep -vx -e "$bus" -e "$$" -e "${holder:-$bus}")
for pid in $left; do
    [[ -e "/proc/$pid" ]] || continue
    [[ "$(readlink "/proc/$pid/exe")" == */dbus-monitor ]] && continue
    ps -o pid,args -p "$pid" >&2
    kill "$pid" 2>/dev/null
    fail "run.sh left programs running"
done

# The bus ends: the monitor prints what it still holds, then ends too.
kill "$bus"
bus=""
devices=0 softphones=0
while read -r -t 30 -u "$asks" line; do
    case "$line" in
    *member=getDeviceInfoFromAppService*) ((devices++)) ;;
    *member=getSoftphoneInfoFromAppService*) ((softphones++)) ;;
    esac
done
[[ $devices == 1 && $softphones == 1 ]] ||
    fail "DeviceHub was asked its devices $devices times and its softphones $softphones times, not once each"
echo "run.sh without a headset: said so on DeviceHub's first answer"
