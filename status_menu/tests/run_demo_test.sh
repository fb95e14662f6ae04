#!/bin/sh
# ./run.sh --demo on the programs of this tree (nothing is built): every program it starts gets its status
# line, it says what it found, the call goes through, the virtual headset's firmware is updated through the
# command line with its progress and versions, and the expected silence of programs starting one after
# another is no warning, nor is the end of the demo.
# With --real-backend, DeviceHub and SkypeBridge start together inside the umockdev testbed, where the
# headset sits behind a /dev/hidraw node.
#     run_demo_test.sh <run.sh> <folder of the built programs> [--real-backend]
set -u
fail() { echo "FAIL: $*" >&2; echo "--- run.sh said:" >&2; cat "$out" >&2; exit 1; }
out=$(mktemp)
# run.sh's scratch folder goes in here: a process still naming it once run.sh has ended was left behind.
scratch=$(mktemp -d)
trap 'rm -f "$out"; rm -rf "$scratch"' EXIT
mode="${3:-}"
TMPDIR="$scratch" ORVIK_RUN_BIN_DIR="$2" sh -c 'exec bash "$1" --demo $2' run.sh "$1" "$mode" >"$out" 2>&1
status=$?
left=$(grep -lF "$scratch" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3)
if [ -n "$left" ]; then
    ps -o pid,args -p "$(echo $left | tr ' ' ,)" >>"$out" 2>&1
    kill $left 2>/dev/null
    fail "run.sh --demo${mode:+ $mode} left programs running:" $left
fi
[ "$status" = 0 ] || fail "run.sh --demo${mode:+ $mode} exited $status"
if [ "$mode" = --real-backend ]; then
    programs="run.sh: started DeviceHub and SkypeBridge on the hidraw backend|[umockdev] Orvik Solenne 20 behind /dev/hidraw"
else
    programs="run.sh: started DeviceHub (pid |run.sh: started SkypeBridge (pid "
fi
IFS='|'
for line in "run.sh: started the demo's session bus (pid " $programs "run.sh: started the simulated Skype (pid " \
    "run.sh: DeviceHub lists \"" "run.sh: headsets found: " "run.sh: softphones found: " \
    "run.sh: the call went through" "run.sh: updating the virtual headset's firmware: orvik-firmware CommandLine 2577 " \
    "orvik-firmware: switching the device to its update mode" "orvik-firmware: writing 100%" \
    "orvik-firmware: Solenne 20 USB updated from 1.2.3 to 2.0.0" \
    "run.sh: the virtual headset's firmware went from 1.2.3 to 2.0.0"; do
    grep -qF "$line" "$out" || fail "no line \"$line\""
done
unset IFS
for quiet in "no answer from" "no session bus" "[warning]" "[error]"; do
    if grep -qF "$quiet" "$out"; then fail "it said \"$quiet\""; fi
done
# The menu bar item prints its plain menu when it changes, not again at every rebuild; one that started
# printed it at once.
if grep -qF "run.sh: DeviceHub started the menu bar item" "$out" && ! grep -qx "Orvik menu bar item:" "$out"; then
    fail "the menu bar item started but printed no menu"
fi
repeated=$(awk 'function done() { if (n > 1 && block == last) same++; last = block; block = "" }
                /^Orvik menu bar item:$/ { if (n) done(); n++; next }
                /^  |^\[icon: / { block = block $0 "\n" }
                END { if (n) done(); print same + 0 }' "$out")
[ "$repeated" = 0 ] || fail "the menu bar item printed the same menu again $repeated times"
echo "run.sh --demo${mode:+ $mode}: $(grep -c '^run.sh: started' "$out") programs started, all status lines there"
