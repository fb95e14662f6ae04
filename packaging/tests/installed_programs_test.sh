#!/bin/sh
# The programs as installed, far from the build tree: each answers --version from its own installed bundle
# and --help, has its manual page, and its command name has no blank;
# on a private bus DeviceHub starts, seeds the user's preferences from the installed copy and, as that copy
# asks, starts the installed menu bar item; SkypeBridge's demo headset, described by the installed enciphered
# device configuration, arrives in DeviceHub's device list.
#     installed_programs_test.sh <build folder or .deb> <install prefix> <sysconf folder> <suite version>
# A .deb is unpacked into the scratch root instead of installing the build folder.
set -eu
umask 022
build=$1 prefix=$2 sysconf=$3 version=$4
stage=$(mktemp -d "${TMPDIR:-/tmp}/orvik-installed-XXXXXX")
pids=""
stop() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    for pid in $pids; do
        for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
        kill -9 "$pid" 2>/dev/null || true
    done
    ipcrm -M "$ORVIK_SHM_KEY" -S "$ORVIK_SEM_KEY" 2>/dev/null || true
    rm -rf "$stage"
}
fail() { echo "FAIL: $*" >&2; for log in "$stage"/*.log; do [ -f "$log" ] && tail -20 "$log" >&2; done; exit 1; }

# A scratch session: nothing of the user's, no program of the build tree.
export HOME="$stage/home" XDG_CONFIG_HOME="$stage/home/.config" XDG_DATA_HOME="$stage/home/.local/share"
export XDG_RUNTIME_DIR="$stage/runtime" XDG_CONFIG_DIRS="$stage/xdg" XDG_DATA_DIRS="$stage/xdg-data"
export ORVIK_SYSCONF_DIR="$stage$sysconf/orvik" QT_QPA_PLATFORM=offscreen
export DBUS_SESSION_BUS_ADDRESS="unix:path=$stage/no-bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$stage/no-system-bus"
export ORVIK_SHM_KEY=$((0x4F300000 + $$ % 65536)) ORVIK_SEM_KEY=$((0x4E300000 + $$ % 65536))
unset ORVIK_PROGRAM_DIR ORVIK_LOCK_DIR ORVIK_DEMO
trap stop EXIT
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

root="$stage/root"
case "$build" in
*.deb) dpkg-deb -x "$build" "$root" || fail "cannot unpack $build" ;;
*) DESTDIR="$root" cmake --install "$build" >"$stage/install.log" 2>&1 || fail "install failed" ;;
esac
bin="$root$prefix/bin"
export ORVIK_SYSCONF_DIR="$root$sysconf/orvik"

count=0
for program in "$bin"/*; do
    name=$(basename "$program")
    out=$(cd "$stage" && timeout 30 "$program" --version 2>"$stage/version.err") || fail "$name --version failed"
    [ "$out" = "$name $version" ] || fail "$name --version printed \"$out\", not \"$name $version\""
    [ ! -s "$stage/version.err" ] || fail "$name --version complained: $(cat "$stage/version.err")"
    case "$name" in *[!a-z-]*) fail "the command \"$name\" is not one lower-case word after orvik-" ;; esac
    (cd "$stage" && timeout 30 "$program" --help | grep -q "^Usage: $name") || fail "$name --help gave no usage"
    page="$root$prefix/share/man/man1/$name.1.gz"
    [ -f "$page" ] || fail "$name has no manual page"
    # Debian's sections in their order, and nothing man warns about (as lintian asks man).
    sections=$(gzip -dc "$page" | sed -n 's/^\.SH "\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' | tr '\n' '|')
    [ "$sections" = "NAME|SYNOPSIS|DESCRIPTION|OPTIONS|EXIT STATUS|ENVIRONMENT|FILES|SESSION BUS|SEE ALSO|" ] ||
        fail "$name's manual page has the sections $sections"
    if command -v man >/dev/null; then
        MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "$name" || fail "man -l $page shows nothing of $name"
        warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "man warns about $name's page: $warnings"
    fi
    count=$((count + 1))
done
[ "$count" -ge 3 ] || fail "only $count programs installed"

cat >"$stage/bus.conf" <<CONF
<busconfig><type>session</type><listen>unix:path=$stage/bus</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
dbus-daemon --config-file="$stage/bus.conf" --nofork >"$stage/bus.log" 2>&1 &
pids="$!"
for _ in $(seq 100); do [ -S "$stage/bus" ] && break; sleep 0.1; done
[ -S "$stage/bus" ] || fail "the private bus did not start"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$stage/bus"

owner() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetConnectionUnixProcessID "string:com.orvik.$1" 2>/dev/null | awk '/uint32/ { print $2 }'
}
wait_owner() {
    for _ in $(seq 300); do
        pid=$(owner "$1")
        [ -n "$pid" ] && { echo "$pid"; return 0; }
        sleep 0.1
    done
    return 1
}

# A user's own entries from the time of the old command names: a copy of the login item, a menu entry.
mkdir -p "$XDG_CONFIG_HOME/autostart" "$XDG_DATA_HOME/applications"
printf '[Desktop Entry]\nType=Application\nName=DeviceHub\nExec=DeviceHub\n' >"$XDG_CONFIG_HOME/autostart/DeviceHub.desktop"
printf '[Desktop Entry]\nType=Application\nName=Orvik\nExec="%s/Orvik menu bar item" --demo\n' "$bin" \
    >"$XDG_DATA_HOME/applications/orvik-menu-item.desktop"

(cd "$stage" && exec "$bin/orvik-devicehub") >"$stage/DeviceHub.log" 2>&1 &
pids="$! $pids"
hub=$(wait_owner OrvikDeviceService) || fail "DeviceHub took no name"
[ "$(readlink "/proc/$hub/exe")" = "$bin/orvik-devicehub" ] || fail "the name's owner is not the installed DeviceHub"
# Those entries start the new commands now.
exec_of() { sed -n 's/^Exec=//p' "$1"; }
login_item="$XDG_CONFIG_HOME/autostart/orvik-devicehub.desktop"
menu_entry="$XDG_DATA_HOME/applications/orvik-menu-item.desktop"
# A quoted program stays quoted, so a folder with spaces still names one program.
menu_exec="\"$bin/orvik-menu\" --demo"
# DeviceHub mends them after taking its name, the menu entry last; a loaded machine can hold it between the
# two for seconds, so only a bound that a hang reaches tells a mend that never comes.
mended() {
    [ -f "$login_item" ] && [ ! -e "$XDG_CONFIG_HOME/autostart/DeviceHub.desktop" ] &&
        [ "$(exec_of "$menu_entry")" = "$menu_exec" ]
}
for _ in $(seq 300); do
    mended && break
    sleep 0.1
done
[ ! -e "$XDG_CONFIG_HOME/autostart/DeviceHub.desktop" ] || fail "the user's former login item is still there"
[ "$(exec_of "$login_item")" = orvik-devicehub ] || fail "the user's login item was not mended: $(exec_of "$login_item")"
[ -x "$bin/$(exec_of "$login_item")" ] || fail "the mended login item starts nothing"
grep -qx "TryExec=orvik-devicehub" "$login_item" || fail "the user's login item has no TryExec: $(cat "$login_item")"
[ "$(exec_of "$menu_entry")" = "$menu_exec" ] ||
    fail "the user's menu entry was not mended: $(exec_of "$menu_entry")"
user_copy="$XDG_CONFIG_HOME/orvik/com.orvik.prefsettings.plist"
[ -f "$user_copy" ] || fail "DeviceHub did not seed $user_copy"
grep -q "<key>pListVersion</key>" "$user_copy" || fail "the user's copy is not the installed seed"
# The seed switches the menu bar item on: DeviceHub starts the installed one.
item=$(wait_owner StatusAppServer) || fail "DeviceHub did not start the menu bar item"
pids="$item $pids"
[ "$(readlink "/proc/$item/exe")" = "$bin/orvik-menu" ] || fail "the menu bar item that runs is not the installed one"

(cd "$stage" && exec "$bin/orvik-skype" --demo) >"$stage/SkypeBridge.log" 2>&1 </dev/null &
pids="$! $pids"
listed=""
for _ in $(seq 150); do
    listed=$(dbus-send --session --print-reply --dest=com.orvik.OrvikDeviceService / \
        com.orvik.orvik_application_delegate.getDeviceInfoFromAppService 2>/dev/null | grep -A1 'string "devnamekey"' |
        grep -v devnamekey | grep -o 'string "[^"]*"' || true)
    [ -n "$listed" ] && break
    sleep 0.2
done
[ -n "$listed" ] || fail "the installed SkypeBridge's headset did not arrive in DeviceHub's list"
echo PASS
