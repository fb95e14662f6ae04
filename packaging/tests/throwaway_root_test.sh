#!/bin/sh
# The package installed, upgraded and removed for real with dpkg and apt-get, in a throwaway root inside
# namespaces of its own (mount, process, IPC, host name and, offline, network): the machine's own packages,
# dpkg database and homes are never touched, and the host's dpkg database is compared before and after.
#
#     throwaway_root_test.sh <package.deb>                 an overlay of this machine's own /, on a scratch
#                                                          tmpfs; offline: every dependency is installed here
#     throwaway_root_test.sh --debootstrap <package.deb>   a minimal Debian made with debootstrap from the
#                                                          machine's mirror: apt-get fetches the dependencies,
#                                                          so the package's Depends are complete
#
# In the root: a user of the former package (0.1-1, whose login item was DeviceHub.desktop) has a copy of
# that item of the old name (Exec=DeviceHub) in ~/.config/autostart. apt-get installs the package over the
# former one (the former item goes, the new one is in place and starts a program that is there); the user
# logs in, the login items start DeviceHub, which mends the user's copy (orvik-devicehub.desktop with the new
# command and a TryExec): afterwards every login item the user's desktop reads starts a program that is
# there, and DeviceHub is started once. Every program answers --version. After "apt-get remove" (no purge)
# the login item, a conffile, stays, but every item the user's desktop reads names in TryExec a program that
# is gone, so a login starts nothing of the suite. Installed again, the pane's uninstall script purges the
# package and nothing the package put in place is left.
# When it cannot run (not root, no unshare or overlay, the package would need a package this machine does
# not have, no mirror for --debootstrap) it says why and fails (exit 1): a check that could not run has not
# passed.
set -eu
mode=overlay
if [ "${1:-}" = --debootstrap ]; then
    mode=debootstrap
    shift
fi
deb=$(readlink -f "$1")
cannot_run() { echo "throwaway_root_test: cannot run: $*" >&2; exit 1; }
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || cannot_run "not root"
command -v unshare >/dev/null || cannot_run "no unshare"
[ -f "$deb" ] || cannot_run "no package at $1"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvik-root-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
cp "$(dirname "$0")/private_root.sh" "$scratch/"

# The former package, as far as the login item goes: version 0.1-1 with /etc/xdg/autostart/DeviceHub.desktop.
former="$scratch/former"
mkdir -p "$former/DEBIAN" "$former/etc/xdg/autostart" "$former/usr/bin"
printf '[Desktop Entry]\nType=Application\nName=DeviceHub\nExec=DeviceHub\n' >"$former/etc/xdg/autostart/DeviceHub.desktop"
printf '#!/bin/sh\n' >"$former/usr/bin/DeviceHub"
chmod 755 "$former/usr/bin/DeviceHub"
echo /etc/xdg/autostart/DeviceHub.desktop >"$former/DEBIAN/conffiles"
printf 'Package: orvik\nVersion: 0.1-1\nArchitecture: %s\nMaintainer: Orvik <support@orvik.example>\nDescription: former\n' \
    "$(dpkg-deb --field "$deb" Architecture)" >"$former/DEBIAN/control"
dpkg-deb --root-owner-group --build "$former" "$scratch/former.deb" >/dev/null
rm -rf "$former"
cp "$deb" "$scratch/orvik.deb"

cat >"$scratch/check.sh" <<'CHECK'
set -eu
export DEBIAN_FRONTEND=noninteractive PATH=/usr/sbin:/usr/bin:/sbin:/bin
mode=$1
user=orvik-user
fail() { echo "FAIL: $*" >&2; exit 1; }
# 77 tells the caller the check could not run.
cannot_run() { echo "throwaway_root_test: cannot run: $*" >&2; exit 77; }
. /tmp/private_root.sh

# Whether a desktop finds the program now: a shell remembers where it found a command, even once it is gone.
on_path() {
    case "$1" in /*) [ -x "$1" ]; return ;; esac
    for dir in $(echo "$PATH" | tr : ' '); do
        [ -x "$dir/$1" ] && return 0
    done
    return 1
}
# The login items a desktop starts for a user, one "<entry> <program>" a line: the user's own entries
# (the folder given) shadow the system's of the same name; hidden ones and those whose TryExec program is
# missing are skipped.
login_items() (
    seen=" "
    for item in "$1"/*.desktop /etc/xdg/autostart/*.desktop; do
        [ -f "$item" ] || continue
        name=$(basename "$item")
        case "$seen" in *" $name "*) continue ;; esac
        seen="$seen$name "
        ! grep -qx 'Hidden=true' "$item" || continue
        program=$(sed -n 's/^TryExec=//p' "$item" | head -1)
        if [ -n "$program" ] && ! on_path "$program"; then continue; fi
        echo "$name $(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$item" | head -1)"
    done
)
# Every login item starts a program that is there.
login_items_sound() {
    items=$(login_items "$2")
    while read -r name program; do
        [ -n "$name" ] || continue
        on_path "$program" || fail "$1: the login item $name starts \"$program\", which is not there"
    done <<ITEMS
$items
ITEMS
}

if [ "$mode" = session ]; then
    # The user's login, as the desktop does it: a session bus, then the login items.
    start_session_bus "$HOME/bus.log" || exit 1
    items=$(login_items "$HOME/.config/autostart")
    while read -r name program; do
        [ -n "$name" ] || continue
        # One that starts a missing program fails here as it fails in a desktop's session: said, not fatal.
        (cd "$HOME" && exec "$program") >"$HOME/$name.log" 2>&1 </dev/null &
    done <<ITEMS
$items
ITEMS
    exit 0
fi

case "$mode" in
debootstrap)
    apt-get update -qq || cannot_run "the mirror cannot be reached from the throwaway root"
    # A session bus needs the machine id a full system has.
    [ -s /etc/machine-id ] || tr -d - </proc/sys/kernel/random/uuid >/etc/machine-id
    # The user's session bus, which a desktop has and minbase lacks.
    command -v dbus-daemon >/dev/null || apt-get install -y -qq dbus-daemon >/dev/null ||
        cannot_run "dbus-daemon cannot be installed"
    ;;
overlay)
    # This machine's own copy of the package, if it has one, goes first (in the throwaway root only).
    if dpkg-query -W orvik >/dev/null 2>&1; then dpkg --purge orvik >/dev/null; fi
    # Offline (the network namespace is empty): every package the suite needs must be here already, or
    # there is nothing to judge.
    needed=$(apt-get install -s --no-download /tmp/orvik.deb 2>&1 | sed -n 's/^Inst \([^ ]*\) .*/\1/p' | grep -vx orvik || true)
    [ -z "$needed" ] || cannot_run "the package needs packages this machine does not have:" $needed
    ;;
esac

useradd --create-home --shell /bin/sh "$user"
home=$(getent passwd "$user" | cut -d: -f6)
uid=$(id -u "$user")
# The user's own copy of the former login item.
mkdir -p "$home/.config/autostart"
printf '[Desktop Entry]\nType=Application\nName=DeviceHub\nExec=DeviceHub\n' >"$home/.config/autostart/DeviceHub.desktop"
chown -R "$user:" "$home/.config"

dpkg -i /tmp/former.deb >/tmp/install.log 2>&1 || { tail -20 /tmp/install.log; fail "the former package did not install"; }
apt-get install -y -qq /tmp/orvik.deb >/tmp/install.log 2>&1 || { tail -20 /tmp/install.log; fail "apt-get install failed"; }
[ ! -e /etc/xdg/autostart/DeviceHub.desktop ] || fail "the former login item is left after the upgrade"
[ -f /etc/xdg/autostart/orvik-devicehub.desktop ] || fail "the login item is not installed"
login_items_sound "installed" /etc/xdg/autostart  # the system's items alone

# The user logs in: the installed item starts DeviceHub, which mends the user's copy of the former item.
run_as_user "$user" sh /tmp/check.sh session || { cat "$home/bus.log" >&2; fail "the session bus did not start"; }
autostart="$home/.config/autostart"
mended="$autostart/orvik-devicehub.desktop"
for _ in $(seq 300); do
    [ -f "$mended" ] && [ ! -e "$autostart/DeviceHub.desktop" ] && break
    sleep 0.1
done
# The session ends: what it started goes (every process of the user is this check's own).
for process in /proc/[0-9]*; do
    [ "$(stat -c %u "$process" 2>/dev/null)" = "$uid" ] && kill "${process#/proc/}" 2>/dev/null || true
done
if [ ! -f "$mended" ]; then
    for log in "$home"/*.log; do [ -f "$log" ] && tail -20 "$log" >&2; done
    fail "the login did not mend the user's former login item: $(ls "$autostart")"
fi
[ ! -e "$autostart/DeviceHub.desktop" ] || fail "the user's former login item is still there"
grep -qx 'Exec=orvik-devicehub' "$mended" || fail "the user's login item was not mended: $(cat "$mended")"
grep -qx 'TryExec=orvik-devicehub' "$mended" || fail "the user's login item has no TryExec: $(cat "$mended")"
login_items_sound "logged in" "$autostart"
[ "$(login_items "$autostart" | grep -c ' orvik-devicehub$')" = 1 ] || fail "a login starts DeviceHub more than once"

version=$(dpkg-query -W -f '${Version}' orvik)
for program in orvik-devicehub orvik-skype orvik-bria orvik-sametime orvik-onex orvik-equinox orvik-settings orvik-menu \
    orvik-firmware; do
    out=$("/usr/bin/$program" --version) || fail "$program --version failed"
    [ "$out" = "$program ${version%-*}" ] || fail "$program --version printed \"$out\""
    [ -f "/usr/share/man/man1/$program.1.gz" ] || fail "$program has no manual page"
done

apt-get remove -y -qq orvik >/tmp/remove.log 2>&1 || { tail -20 /tmp/remove.log; fail "apt-get remove failed"; }
[ "$(dpkg-query -W -f '${db:Status-Status}' orvik)" = config-files ] || fail "the package is not removed with its conffiles kept"
[ -f /etc/xdg/autostart/orvik-devicehub.desktop ] || fail "the login item, a conffile, went with a remove"
grep -qx 'TryExec=orvik-devicehub' /etc/xdg/autostart/orvik-devicehub.desktop || fail "the login item left has no TryExec"
! on_path orvik-devicehub || fail "orvik-devicehub is still there after the remove"
# For this user, and for one without entries of their own.
login_items_sound "removed" "$autostart"
login_items_sound "removed" /etc/xdg/autostart
suite_items=$(login_items "$autostart" | grep -E '^(orvik-devicehub|DeviceHub)\.desktop ' || true)
[ -z "$suite_items" ] || fail "a login still starts: $suite_items"

apt-get install -y -qq /tmp/orvik.deb >/tmp/install.log 2>&1 || { tail -20 /tmp/install.log; fail "apt-get install failed"; }
dpkg -L orvik >/tmp/files
for file in /etc/orvik/com.orvik.prefsettings.plist /etc/xdg/autostart/orvik-devicehub.desktop /usr/lib/udev/rules.d/70-orvik.rules \
    /usr/share/polkit-1/actions/com.orvik.lumadesk.uninstall.policy /usr/share/applications/orvik-settings.desktop; do
    [ -f "$file" ] || fail "$file is not installed"
done
"/usr/share/orvik/Orvik Lumadesk/ZQSUninstall.sh" >/tmp/uninstall.log 2>&1 || { cat /tmp/uninstall.log; fail "the uninstall failed"; }
if dpkg-query -W orvik >/dev/null 2>&1 && [ "$(dpkg-query -W -f '${db:Status-Status}' orvik)" != not-installed ]; then
    fail "the package is still there after the uninstall"
fi
while IFS= read -r path; do
    if [ -e "$path" ] && [ ! -d "$path" ]; then fail "$path is left after the uninstall"; fi
done </tmp/files
# The suite's own folders go too.
grep '/orvik$' /tmp/files | while IFS= read -r folder; do
    [ ! -e "$folder" ] || fail "$folder is left after the uninstall"
done
echo PASS
CHECK

# Run inside the namespaces: lays out the root's /proc, /dev, /run and /tmp of its own, then the check.
cat >"$scratch/enter.sh" <<'ENTER'
set -eu
scratch=$1 mode=$2
root=$scratch/root
. "$scratch/private_root.sh"
if [ "$mode" = overlay ]; then
    overlay_root "$scratch" "$root" || exit 78
fi
private_mounts "$root"
[ "$mode" = overlay ] || cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$scratch/orvik.deb" "$scratch/former.deb" "$scratch/check.sh" "$scratch/private_root.sh" "$root/tmp/"
chroot "$root" sh /tmp/check.sh "$mode"
ENTER

# What of the host a run could change: its dpkg database, the login items, the homes.
host_state() {
    {
        cat /var/lib/dpkg/status /var/lib/dpkg/diversions /var/lib/dpkg/statoverride 2>/dev/null
        ls -a /var/lib/dpkg/info /etc/xdg/autostart /home 2>/dev/null
    } | md5sum
}
before=$(host_state)
status=0
if [ "$mode" = overlay ]; then
    unshare --mount --propagation private --net --pid --ipc --uts --fork sh "$scratch/enter.sh" "$scratch" overlay ||
        status=$?
else
    command -v debootstrap >/dev/null || cannot_run "no debootstrap"
    . /etc/os-release
    suite=${VERSION_CODENAME:-}
    # The mirror the machine itself installs from.
    mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -1)
    [ -n "$mirror" ] || mirror=$(sed -n 's/^deb  *\([^ ]*\) .*/\1/p' /etc/apt/sources.list 2>/dev/null | grep -v security | head -1)
    [ -n "$suite" ] && [ -n "$mirror" ] || cannot_run "no Debian suite or mirror known"
    debootstrap --variant=minbase "$suite" "$scratch/root" "$mirror" >"$scratch/debootstrap.log" 2>&1 ||
        { tail -5 "$scratch/debootstrap.log"; cannot_run "debootstrap failed"; }
    unshare --mount --propagation private --pid --ipc --uts --fork sh "$scratch/enter.sh" "$scratch" debootstrap ||
        status=$?
fi
[ "$(host_state)" = "$before" ] || fail "the machine's own dpkg database, login items or homes changed"
[ "$status" != 78 ] || cannot_run "no overlay of / can be mounted"
[ "$status" != 77 ] || exit 1
exit "$status"
