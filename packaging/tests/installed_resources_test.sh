#!/bin/sh
# Every installed program finds what it looks up, as installed: each command of the installed tree starts in
# a desktop session of its own (a virtual display with a window manager, a session bus with the
# accessibility bus, a scratch home and XDG folders; DeviceHub first, as at login) with ORVIK_RESOURCE_TRACE
# set, so that each bundle lookup says what it looked for. The check fails on
#   - a lookup that found nothing ("orvik resource: missing: <path>") or a name it refused,
#   - a line of a program's output or trace file that says something "could not be read", or "is not
#     available" (but for the two lines below that say so of no resource),
#   - an alert shown once the programs have started (an object of the role "alert" on the accessibility bus).
# So what must be installed follows from what the programs look up. Then, as its own proof, the check runs
# again on the tree without a file a program looked up (FirmwareAssistant's enciphered device
# configuration) and must fail there, naming it.
#     installed_resources_test.sh <build folder or .deb> <install prefix> <sysconf folder>
# A .deb is unpacked into the scratch root instead of installing the build folder.
set -eu
umask 022
build=$1 prefix=$2 sysconf=$3
stage=$(mktemp -d "${TMPDIR:-/tmp}/orvik-resources-XXXXXX")
pids=""
stop_programs() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    for pid in $pids; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    done
    pids=""
}
cleanup() {
    stop_programs
    ipcrm -M "$ORVIK_SHM_KEY" -S "$ORVIK_SEM_KEY" 2>/dev/null || true
    rm -rf "$stage"
}
fail() { echo "FAIL: $*" >&2; exit 1; }
cannot_run() { echo "installed_resources_test: cannot run: $*" >&2; exit 1; }
for tool in dbus-send /usr/bin/python3; do
    command -v "$tool" >/dev/null || cannot_run "no $tool (scripts/install-deps.sh)"
done
export ORVIK_SHM_KEY=$((0x4F400000 + $$ % 65536)) ORVIK_SEM_KEY=$((0x4E400000 + $$ % 65536))
trap cleanup EXIT

if [ -z "${ORVIK_RESOURCES_ROOT:-}" ]; then
    root="$stage/root"
    case "$build" in
    *.deb) dpkg-deb -x "$build" "$root" || fail "cannot unpack $build" ;;
    *) DESTDIR="$root" cmake --install "$build" >"$stage/install.log" 2>&1 || fail "install failed" ;;
    esac
    # Nothing of the user's: the session's own home and runtime folder.
    mkdir -p "$stage/home" "$stage/runtime"
    chmod 700 "$stage/runtime"
    export HOME="$stage/home" XDG_RUNTIME_DIR="$stage/runtime"
    session=$(cd "$(dirname "$0")/../../platform/tests/support" && pwd)/at_session.sh
    ORVIK_RESOURCES_ROOT="$root" sh "$session" sh "$0" "$@"
    exit
fi
# In the session.
root=$ORVIK_RESOURCES_ROOT
bin="$root$prefix/bin"
[ -x "$bin/orvik-devicehub" ] || fail "no orvik-devicehub in $bin"
export ORVIK_RESOURCE_TRACE=1 ORVIK_SYSCONF_DIR="$root$sysconf/orvik"
unset ORVIK_PROGRAM_DIR ORVIK_LOCK_DIR ORVIK_DEMO

# The alerts shown: every showing object of the role "alert" on the accessibility bus, with its texts.
cat >"$stage/alerts.py" <<'ALERTS'
import pyatspi

def texts(node, depth=0):
    if node is None or depth > 6:
        return []
    found = [node.name] if node.getRoleName() == 'label' and node.name else []
    for i in range(min(node.childCount, 50)):
        found += texts(node.getChildAtIndex(i), depth + 1)
    return found

for app in pyatspi.Registry.getDesktop(0):
    for i in range(app.childCount if app is not None else 0):
        window = app.getChildAtIndex(i)
        if window is not None and window.getRoleName() == 'alert' and window.getState().contains(pyatspi.STATE_SHOWING):
            print('an alert at start, of %s: %s' % (app.name, ' / '.join([window.name] + texts(window))))
ALERTS

# The names on the bus that a process owns, its own names first.
names_of() {
    for name in $(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.ListNames 2>/dev/null | sed -n 's/.*string "\(com\.orvik\.[^"]*\|:[0-9.]*\)".*/\1/p' | sort -r); do
        owner=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
            org.freedesktop.DBus.GetConnectionUnixProcessID "string:$name" 2>/dev/null | awk '/uint32/ { print $2 }')
        [ "$owner" = "$1" ] && echo "$name"
    done
    true
}
# The process of ours that runs an installed command, if one does (DeviceHub starts the menu bar item).
running() {
    for process in /proc/[0-9]*; do
        [ "$(readlink "$process/exe" 2>/dev/null)" = "$bin/$1" ] && { echo "${process#/proc/}"; return 0; }
    done
    return 1
}
# A program has started when it has taken its name on the bus (a connector that finds its name taken runs on
# without one) and answers there.
started() {  # <command> <pid>
    for tick in $(seq 300); do
        kill -0 "$2" 2>/dev/null || { echo "$1 ended at start"; return 1; }
        name=$(names_of "$2" | head -1)
        case "$name" in
        com.orvik.*) ;;
        :*) [ "$tick" -ge 100 ] || name="" ;;  # no name of its own after 10 s: its connection alone
        esac
        if [ -n "$name" ] && dbus-send --session --print-reply --dest="$name" / org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1
        then
            return 0
        fi
        sleep 0.1
    done
    echo "$1 did not answer on the bus"
    return 1
}

# Runs the commands given, in this order, with a fresh home on the tree $root, and writes to $stage/problems
# what the programs missed.
check_session() {
    session="$stage/session"
    rm -rf "$session"
    mkdir -p "$session/home/.config" "$session/home/.local/share" "$session/out" "$session/runtime"
    chmod 700 "$session/runtime"
    export HOME="$session/home" XDG_CONFIG_HOME="$session/home/.config" XDG_DATA_HOME="$session/home/.local/share"
    export XDG_RUNTIME_DIR="$session/runtime"
    export XDG_CONFIG_DIRS="$session/xdg" XDG_DATA_DIRS="$session/xdg-data"
    : >"$stage/problems"
    for command in "$@"; do
        pid=$(running "$command") || {
            (cd "$session" && exec "$bin/$command") >"$session/out/$command.out" 2>&1 </dev/null &
            pid=$!
        }
        pids="$pid $pids"
        started "$command" "$pid" >>"$stage/problems" || true
    done
    # What a program started on its own (the menu bar item DeviceHub starts) has started too.
    for command in $(ls "$bin"); do
        pid=$(running "$command") || continue
        case " $pids " in *" $pid "*) continue ;; esac
        pids="$pid $pids"
        started "$command" "$pid" >>"$stage/problems" || true
    done
    /usr/bin/python3 "$stage/alerts.py" >>"$stage/problems" 2>"$stage/alerts.err" ||
        { cat "$stage/alerts.err" >&2; fail "the accessibility bus could not be read"; }
    stop_programs
    # What they said, on their terminal and in their trace files. Two lines say "not available" of no
    # resource: the user's preference file before its first copy from the installed seed, and an update
    # server that has no update.
    for log in "$session"/out/*.out "$HOME"/.local/state/orvik/*.log; do
        [ -f "$log" ] || continue
        sed -n 's/^orvik resource: \(missing\|refused.*\): /looked up and not installed: /p' "$log" >>"$stage/problems"
        grep -i -e 'is not available' -e 'could not be read' "$log" |
            grep -v -e 'Plist is not available$' -e 'Update is not available$' | sed "s|^|$(basename "$log"): |" \
            >>"$stage/problems" || true
    done
    sort -u "$stage/problems" -o "$stage/problems"
    grep -h '^orvik resource: found: ' "$session"/out/*.out 2>/dev/null | sort -u >"$stage/found" || true
}

commands="orvik-devicehub"
for program in "$bin"/*; do
    [ "$(basename "$program")" = orvik-devicehub ] || commands="$commands $(basename "$program")"
done
check_session $commands
if [ -s "$stage/problems" ]; then
    sed "s|$root||" "$stage/problems" >&2
    fail "the installed programs miss what they look up"
fi
# The trace answers at all: without it the check above would pass on anything.
[ -s "$stage/found" ] || fail "no program reported a lookup with ORVIK_RESOURCE_TRACE set"
echo "installed, what the programs looked up at start:"
sed "s|^orvik resource: found: $root|    |" "$stage/found"

# The check's own proof: without the device configuration in FirmwareAssistant's bundle (as packages were
# before it was added) the assistant's start fails the check.
if [ -x "$bin/orvik-firmware" ]; then
    configuration="$root$prefix/share/orvik/FirmwareAssistant/DeviceParameters"
    grep -qxF "orvik resource: found: $configuration" "$stage/found" ||
        fail "FirmwareAssistant did not look up $configuration at start"
    rm "$configuration"
    check_session orvik-devicehub orvik-firmware
    grep -q "looked up and not installed: .*FirmwareAssistant/DeviceParameters" "$stage/problems" ||
        fail "the check did not see FirmwareAssistant's missing device configuration: $(cat "$stage/problems")"
    echo "without FirmwareAssistant's DeviceParameters, the check fails with:"
    sed "s|$root||" "$stage/problems"
fi
echo PASS
