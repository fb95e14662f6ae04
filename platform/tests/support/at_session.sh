#!/bin/sh
# Runs one command in a desktop session of its own, as assistive technology meets the suite's windows: a
# virtual X display (Xvfb) with a window manager (openbox), a private session bus, and the accessibility bus
# that at-spi-bus-launcher keeps on it, with Qt's accessibility bridge on. The window manager does for the
# keyboard what a user's desktop does: a dialog that closes hands the focus back to its window (X alone
# gives it to the root window, and the program's own request may come too late for the server to take). Everything it started ends with the command; the command's
# status is the session's. Meant to run under own_runtime.sh, which gives it a runtime folder and home.
#
#     at_session.sh <program> [arguments...]
set -u

for tool in Xvfb openbox dbus-daemon gdbus /usr/libexec/at-spi-bus-launcher; do
    command -v "$tool" >/dev/null 2>&1 || { echo "at_session.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/at-session.XXXXXX") || exit 1
xvfb=
wm=
bus=
launcher=
child=
cleanup() {
    for pid in $child $launcher $bus $wm $xvfb; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# Xvfb on a display number of this session's own, from one its process id gives, writing the number once it
# accepts clients: sessions that all searched from display 0 at once met each other's servers half made. With
# -nopn a server that cannot listen on each of its sockets ends (its number is taken) and the next is tried.
mkfifo "$scratch/display"
number=$((100 + $$ % 20000))
display=""
while [ -z "$display" ] && [ "$number" -lt $((100 + $$ % 20000 + 20)) ]; do
    Xvfb ":$number" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -nopn 3>"$scratch/display" \
        2>"$scratch/xvfb.log" &
    xvfb=$!
    read -r display <"$scratch/display" || display=""
    [ "$display" = "$number" ] || { display=""; kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; }
    number=$((number + 1))
done
[ -n "$display" ] || { cat "$scratch/xvfb.log" >&2; exit 1; }
DISPLAY=":$display"
export DISPLAY

# openbox runs its start-up command once it manages the display: the session's windows come after that.
mkfifo "$scratch/wm"
openbox --sm-disable --startup "sh -c 'echo managing >\"$scratch/wm\"'" 2>"$scratch/wm.log" &
wm=$!
read -r _ <"$scratch/wm" || { cat "$scratch/wm.log" >&2; exit 1; }

cat >"$scratch/bus.conf" <<CONF
<busconfig><type>session</type><listen>unix:path=$scratch/bus</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
mkfifo "$scratch/address"
dbus-daemon --config-file="$scratch/bus.conf" --nofork --print-address=3 3>"$scratch/address" &
bus=$!
read -r address <"$scratch/address" || exit 1
DBUS_SESSION_BUS_ADDRESS=$address
export DBUS_SESSION_BUS_ADDRESS

# The launcher owns org.a11y.Bus on the session bus and starts the accessibility bus and its registry.
/usr/libexec/at-spi-bus-launcher --launch-immediately 2>"$scratch/launcher.log" &
launcher=$!
# The session's programs ask for the accessibility bus at their start: it must be there before the first.
gdbus wait --session --timeout 60 org.a11y.Bus || { echo "no accessibility bus within 60 s" >&2; cat "$scratch/launcher.log" >&2; exit 1; }

QT_QPA_PLATFORM=xcb
QT_ACCESSIBILITY=1
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
# The GTK-side bridge stays out of a session that has no GTK window.
NO_AT_BRIDGE=1
export QT_QPA_PLATFORM QT_ACCESSIBILITY QT_LINUX_ACCESSIBILITY_ALWAYS_ON NO_AT_BRIDGE
unset WAYLAND_DISPLAY

"$@" &
child=$!
wait "$child"
status=$?
[ "$status" = 0 ] || { echo "--- at-spi-bus-launcher said:" >&2; cat "$scratch/launcher.log" >&2; }
exit "$status"
