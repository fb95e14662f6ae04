#!/bin/sh
# The package installed for real with apt-get, in a throwaway Debian root (debootstrap, minbase) inside a
# mount namespace of its own: the machine's own packages are never touched. It upgrades a stand-in of the
# former package, whose login item was DeviceHub.desktop (the former item goes, the new one is in place);
# every program answers --version there; after "apt-get remove" (no purge) the login item, a conffile, stays
# but starts nothing (its TryExec names the program that is gone); installed again, the pane's uninstall
# script purges the package and nothing the package put in place is left.
# Needs root, unshare, debootstrap and the machine's Debian mirror; without one of them it says which and
# fails (exit 1): it runs only when asked for (ORVIK_THROWAWAY_ROOT=1), and a check that could not run has not passed.
#     throwaway_root_test.sh <package.deb>
set -eu
deb=$(readlink -f "$1")
cannot_run() { echo "throwaway_root_test: cannot run: $*" >&2; exit 1; }
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || cannot_run "not root"
command -v unshare >/dev/null || cannot_run "no unshare"
command -v debootstrap >/dev/null || cannot_run "no debootstrap"
. /etc/os-release
suite=${VERSION_CODENAME:-}
# The mirror the machine itself installs from.
mirror=$(sed -n 's/^URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -1)
[ -n "$mirror" ] || mirror=$(sed -n 's/^deb  *\([^ ]*\) .*/\1/p' /etc/apt/sources.list 2>/dev/null | grep -v security | head -1)
[ -n "$suite" ] && [ -n "$mirror" ] || cannot_run "no Debian suite or mirror known"

root=$(mktemp -d "${TMPDIR:-/tmp}/orvik-root-XXXXXX")
trap 'rm -rf "$root"' EXIT
chmod 755 "$root"
debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$root.log" 2>&1 || { tail -5 "$root.log"; rm -f "$root.log"; cannot_run "debootstrap failed"; }
rm -f "$root.log"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/orvik.deb"
# The former package, as far as the login item goes: version 0.1-1 with /etc/xdg/autostart/DeviceHub.desktop.
former="$root/tmp/former"
mkdir -p "$former/DEBIAN" "$former/etc/xdg/autostart" "$former/usr/bin"
printf '[Desktop Entry]\nType=Application\nName=DeviceHub\nExec=DeviceHub\n' >"$former/etc/xdg/autostart/DeviceHub.desktop"
printf '#!/bin/sh\n' >"$former/usr/bin/DeviceHub"
chmod 755 "$former/usr/bin/DeviceHub"
echo /etc/xdg/autostart/DeviceHub.desktop >"$former/DEBIAN/conffiles"
printf 'Package: orvik\nVersion: 0.1-1\nArchitecture: %s\nMaintainer: Orvik <support@orvik.example>\nDescription: former\n' \
    "$(dpkg-deb --field "$deb" Architecture)" >"$former/DEBIAN/control"
dpkg-deb --root-owner-group --build "$former" "$root/tmp/former.deb" >/dev/null
rm -rf "$former"

cat >"$root/tmp/check.sh" <<'CHECK'
set -eu
export DEBIAN_FRONTEND=noninteractive
fail() { echo "FAIL: $*" >&2; exit 1; }
# Without the mirror there is nothing to judge the package by (77: the check cannot run).
apt-get update -qq || exit 77
# Every login item starts a program that is there, or names in TryExec one that is not (desktops skip it).
login_items_sound() {
    for item in /etc/xdg/autostart/*.desktop; do
        [ -f "$item" ] || continue
        program=$(sed -n 's/^TryExec=//p' "$item" | head -1)
        if [ -n "$program" ]; then
            command -v "$program" >/dev/null || continue
        fi
        program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$item" | head -1)
        command -v "$program" >/dev/null || fail "$1: the login item $item starts $program, which is not there"
    done
}
dpkg -i /tmp/former.deb >/tmp/install.log 2>&1 || { tail -20 /tmp/install.log; fail "the former package did not install"; }
apt-get install -y -qq /tmp/orvik.deb >/tmp/install.log 2>&1 || { tail -20 /tmp/install.log; fail "apt-get install failed"; }
[ ! -e /etc/xdg/autostart/DeviceHub.desktop ] || fail "the former login item is left after the upgrade"
[ -f /etc/xdg/autostart/orvik-devicehub.desktop ] || fail "the login item is not installed"
login_items_sound "installed"
apt-get remove -y -qq orvik >/tmp/remove.log 2>&1 || { tail -20 /tmp/remove.log; fail "apt-get remove failed"; }
[ -f /etc/xdg/autostart/orvik-devicehub.desktop ] || fail "the login item, a conffile, went with a remove"
login_items_sound "removed"
apt-get install -y -qq /tmp/orvik.deb >/tmp/install.log 2>&1 || { tail -20 /tmp/install.log; fail "apt-get install failed"; }
dpkg -L orvik >/tmp/files
version=$(dpkg-query -W -f '${Version}' orvik)
for program in orvik-devicehub orvik-skype orvik-bria orvik-sametime orvik-onex orvik-equinox orvik-settings orvik-menu \
    orvik-firmware; do
    out=$("/usr/bin/$program" --version) || fail "$program --version failed"
    [ "$out" = "$program ${version%-*}" ] || fail "$program --version printed \"$out\""
    [ -f "/usr/share/man/man1/$program.1.gz" ] || fail "$program has no manual page"
done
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
status=0
unshare --mount --fork sh -c 'mount -t proc proc "$1/proc" && chroot "$1" sh /tmp/check.sh' sh "$root" || status=$?
[ "$status" != 77 ] || cannot_run "the mirror cannot be reached from the throwaway root"
exit "$status"
