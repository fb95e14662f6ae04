#!/bin/sh
# Firmware updates as a user runs them from the installed package: in a throwaway overlay of this machine's /
# (namespaces of its own, offline, as root), the package is installed with apt-get, and for each kind of
# product the suite updates, the installed `orvik-firmware CommandLine <id> <file>` (/usr/bin, its bundle in
# /usr/share/orvik, its libraries in /usr/lib) runs as a user inside a umockdev testbed that holds the virtual
# product (umockdev-firmware-device, test support of the build tree, copied in): its normal mode behind a
# /dev/hidraw node, its update mode behind a /dev/bus/usb node.
#
#     installed_firmware_test.sh <package.deb> <umockdev-firmware-device>
#
# Products: the Solenne 20 (CSR DFU, switched from its normal mode to its update mode), the Serel 30 (Conexant
# S-records), the Varnok 60 base (its STM32, a DfuSe part, and its BlueCore, a CSR part) and the Taldor 50 (a
# DECT base over HID, in its update mode as its user puts it there). For each product: the run ends with status 0, the product then holds exactly the new image (compared byte for
# byte with the image its firmware file carries), runs in its normal mode again, and the run's standard error
# shows its progress lines; the time of each update and the comparison are printed. A run the Solenne refuses
# halfway and one the Taldor refuses end with another status: the Solenne still holds its old firmware, the
# Taldor (whose flash is erased before it is written) stays in its update mode to be updated again. Then the
# window: the command of the installed desktop entry, on Xvfb with the accessibility bus
# (installed_window_scenario.py): no alert, the headset listed, an update from the keyboard to its summary.
# When it cannot run (not root, no unshare or overlay, no umockdev, the package would need a package this
# machine does not have) it says why and fails (exit 1): a check that could not run has not passed.
set -eu
cannot_run() { echo "installed_firmware_test: cannot run: $*" >&2; exit 1; }
[ "$#" = 2 ] || { echo "usage: installed_firmware_test.sh <package.deb> <umockdev-firmware-device>" >&2; exit 2; }
deb=$(readlink -f "$1")
device=$(readlink -f "$2")
[ "$(id -u)" = 0 ] || cannot_run "not root"
command -v unshare >/dev/null || cannot_run "no unshare"
command -v umockdev-wrapper >/dev/null || cannot_run "no umockdev-wrapper (Debian: umockdev)"
[ -f "$deb" ] || cannot_run "no package at $1"
[ -x "$device" ] || cannot_run "no program at $2"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvik-firmware-root-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
chmod 755 "$scratch"
cp "$deb" "$scratch/orvik.deb"
cp "$device" "$scratch/umockdev-firmware-device"
here=$(cd "$(dirname "$0")" && pwd)
cp "$here/installed_window_scenario.py" "$here/../../platform/tests/support/at_session.sh" \
    "$here/../../platform/tests/support/atspi_support.py" "$here/private_root.sh" "$scratch/"

cat >"$scratch/check.sh" <<'CHECK'
set -eu
export DEBIAN_FRONTEND=noninteractive PATH=/usr/sbin:/usr/bin:/sbin:/bin
fail() { echo "FAIL: $*" >&2; exit 1; }
cannot_run() { echo "installed_firmware_test: cannot run: $*" >&2; exit 77; }
. /tmp/private_root.sh

if [ "${1:-}" = user ]; then
    # The user's session: a session bus, then one update per product.
    start_session_bus || fail "the session bus did not start"
    failures=0
    # <product> <update-mode product id> [refuse]
    update() {
        product=$1 id=$2 refuse=${3:-}
        work="$HOME/$product${refuse:+-refused}"
        mkdir -p "$work"
        file=$(/tmp/umockdev-firmware-device "$product" --files "$work") || fail "$product: its files were not made"
        start=$(date +%s%N)
        status=0
        # Bounded: each of the command line's waits is, so a run that outlasts them all hangs.
        timeout 300 umockdev-wrapper /tmp/umockdev-firmware-device "$product" ${refuse:+--refuse} --image "$work/held.image" -- \
            /usr/bin/orvik-firmware CommandLine "$id" "$file" >"$work/device.log" 2>"$work/errors.log" ||
            status=$?
        seconds=$(( ($(date +%s%N) - start) / 1000000 ))
        seconds="$((seconds / 1000)).$(printf %03d $((seconds % 1000)))"
        verdict=""
        if [ -z "$refuse" ]; then
            [ "$status" = 0 ] || verdict="$verdict; ended with status $status"
            if cmp -s "$work/held.image" "$work/new.image"; then
                compared="the product holds the new image, identical ($(wc -c <"$work/new.image") bytes)"
            else
                compared="the product does not hold the new image: $(cmp "$work/held.image" "$work/new.image" 2>&1 | head -1)"
                verdict="$verdict; $compared"
            fi
            grep -q "^\[device\] the product is in its normal mode" "$work/device.log" ||
                verdict="$verdict; the product is not back in its normal mode"
            grep -qx "orvik-firmware: writing 100%" "$work/errors.log" || verdict="$verdict; no progress line up to 100%"
            grep -q "^orvik-firmware: .* updated from " "$work/errors.log" || verdict="$verdict; no line that it was updated"
        else
            [ "$status" != 0 ] || verdict="$verdict; a refused update ended with status 0"
            # Its old firmware kept, or (a flash erased before it is written) left in its update mode, where the
            # update can run again, as the run's last line tells the user.
            if cmp -s "$work/held.image" "$work/old.image"; then
                compared="the product still holds its old image, identical ($(wc -c <"$work/old.image") bytes)"
            elif grep -q "^\[device\] the product is in its update mode" "$work/device.log" &&
                grep -q "^orvik-firmware: .*update it again" "$work/errors.log"; then
                compared="the product is left in its update mode, to be updated again (its image: $(cmp "$work/held.image" "$work/old.image" 2>&1 | head -1))"
            else
                compared="the product lost its old image and is not left in its update mode"
                verdict="$verdict; $compared"
            fi
            grep -q "^orvik-firmware: writing [0-9]*%" "$work/errors.log" || verdict="$verdict; no progress line"
        fi
        echo "installed_firmware_test: $product${refuse:+ (refused halfway)}: status $status after $seconds s; $compared"
        sed "s/^/    /" "$work/device.log"
        grep "^orvik-firmware:" "$work/errors.log" | sed "s/^/    /"
        if [ -n "$verdict" ]; then
            echo "FAIL: $product${refuse:+ (refused halfway)}${verdict}" >&2
            tail -40 "$work/errors.log" | sed "s/^/    /" >&2
            failures=$((failures + 1))
        fi
    }
    update solenne 2577
    update serel 2608
    update varnok 3586
    update taldor 2849
    update solenne 2577 refuse
    update taldor 2849 refuse
    # The window, as the installed desktop entry starts it, updating the Solenne from the keyboard.
    mkdir -p "$HOME/window"
    /tmp/umockdev-firmware-device solenne --files "$HOME/window" >/dev/null || fail "the window's files were not made"
    PYTHONPATH=/tmp PYTHONDONTWRITEBYTECODE=1 sh /tmp/at_session.sh /usr/bin/python3 /tmp/installed_window_scenario.py \
        /tmp/umockdev-firmware-device "$HOME/window" || { echo "FAIL: the window's update" >&2; failures=$((failures + 1)); }
    [ "$failures" = 0 ] || exit 1
    exit 0
fi

# This machine's own copy of the package, if it has one, goes first (in the throwaway root only).
if dpkg-query -W orvik >/dev/null 2>&1; then dpkg --purge orvik >/dev/null; fi
needed=$(apt-get install -s --no-download /tmp/orvik.deb 2>&1 | sed -n 's/^Inst \([^ ]*\) .*/\1/p' | grep -vx orvik || true)
[ -z "$needed" ] || cannot_run "the package needs packages this machine does not have:" $needed
apt-get install -y -qq /tmp/orvik.deb >/tmp/install.log 2>&1 || { tail -20 /tmp/install.log; fail "apt-get install failed"; }
user=orvik-user
useradd --create-home --shell /bin/sh "$user"
run_as_user "$user" ORVIK_HID_VENDOR_ID=0x2D1F sh /tmp/check.sh user
CHECK

# Run inside the namespaces: the root's /proc, /dev, /run and /tmp of its own, then the check.
cat >"$scratch/enter.sh" <<'ENTER'
set -eu
scratch=$1
root=$scratch/root
. "$scratch/private_root.sh"
overlay_root "$scratch" "$root" || exit 78
private_mounts "$root"
cp "$scratch/orvik.deb" "$scratch/check.sh" "$scratch/umockdev-firmware-device" "$scratch/installed_window_scenario.py" \
    "$scratch/at_session.sh" "$scratch/atspi_support.py" "$scratch/private_root.sh" "$root/tmp/"
chroot "$root" sh /tmp/check.sh
ENTER

status=0
unshare --mount --propagation private --net --pid --ipc --uts --fork sh "$scratch/enter.sh" "$scratch" || status=$?
[ "$status" != 78 ] || cannot_run "no overlay of / can be mounted"
[ "$status" != 77 ] || exit 1
[ "$status" = 0 ] && echo PASS
exit "$status"
