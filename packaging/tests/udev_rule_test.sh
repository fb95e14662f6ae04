#!/bin/sh
# The device rule made from the vendor-id setting, judged by udev itself: "udevadm test" runs the rule alone
# (in a mount namespace of its own, where the machine's rules are hidden) on a umockdev testbed of devices,
# and says which get "uaccess". A valid id in any spelling gives it to the maker's hidraw nodes on USB and on
# Bluetooth and to its USB device nodes (normal and update mode), never to another vendor's, even one whose
# product id is the maker's vendor id; the neutral id gives it to none; anything else stops the build. The
# package's postinst and postrm re-trigger the maker's devices and no others.
#     udev_rule_test.sh <packaging source folder>
set -eu
source=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvik-udev-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cannot_run() { echo "udev_rule_test: cannot run: $*" >&2; exit 1; }
for tool in udevadm umockdev-run unshare; do
    command -v "$tool" >/dev/null || cannot_run "no $tool"
done
make_file() {  # <setting> <template> <output>
    cmake "-DVENDOR_ID=$1" "-DTEMPLATE=$2" "-DOUTPUT=$3" -P "$source/UdevRule.cmake"
}
make_rule() { make_file "$1" "$source/70-orvik.rules.in" "$work/rules/70-orvik.rules"; }

# The testbed: the maker's (vendor $1, four lower-case digits) devices and another vendor's whose product ids
# are the maker's vendor id.
testbed() {
    maker=$1 other=1234
    maker_upper=$(echo "$maker" | tr a-f A-F)
    usb=/devices/pci0000:00/0000:00:14.0/usb1 bluetooth=/devices/virtual/bluetooth/hci0/hci0:256
    cat <<BED
P: $usb/1-1/1-1:1.3/0003:$maker_upper:1001.0001/hidraw/hidraw0
N: hidraw0
E: SUBSYSTEM=hidraw

P: $usb/1-1/1-1:1.3/0003:$maker_upper:1001.0001
E: SUBSYSTEM=hid
E: HID_ID=0003:0000$maker_upper:00001001

P: $usb/1-1/1-1:1.3
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface

P: $usb/1-1
N: bus/usb/001/002
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=$maker
A: idProduct=1001

P: $usb/1-2
N: bus/usb/001/003
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=$maker
A: idProduct=0a11

P: $usb/1-3/1-3:1.3/0003:$other:$maker_upper.0003/hidraw/hidraw2
N: hidraw2
E: SUBSYSTEM=hidraw

P: $usb/1-3/1-3:1.3/0003:$other:$maker_upper.0003
E: SUBSYSTEM=hid
E: HID_ID=0003:0000$other:0000$maker_upper

P: $usb/1-3/1-3:1.3
E: SUBSYSTEM=usb
E: DEVTYPE=usb_interface

P: $usb/1-3
N: bus/usb/001/004
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=$other
A: idProduct=$maker

P: $usb
E: SUBSYSTEM=usb
E: DEVTYPE=usb_device
A: idVendor=1d6b
A: idProduct=0002

P: $bluetooth/0005:$maker_upper:1002.0002/hidraw/hidraw1
N: hidraw1
E: SUBSYSTEM=hidraw

P: $bluetooth/0005:$maker_upper:1002.0002
E: SUBSYSTEM=hid
E: HID_ID=0005:0000$maker_upper:00001002

P: $bluetooth/0005:$other:$maker_upper.0004/hidraw/hidraw3
N: hidraw3
E: SUBSYSTEM=hidraw

P: $bluetooth/0005:$other:$maker_upper.0004
E: SUBSYSTEM=hid
E: HID_ID=0005:0000$other:0000$maker_upper

P: $bluetooth
E: SUBSYSTEM=bluetooth
E: DEVTYPE=link
BED
}
# The devices of the testbed that udev tags "uaccess" with only the rule in $work/rules, one a line; and with
# "--triggered <script> <argument>", the devices the maintainer script re-triggers instead.
in_testbed() {  # <vendor> [--triggered <script> <argument>]
    testbed "$1" >"$work/bed.umockdev"
    shift
    # udevadm also reads the machine's rules and writes udev's database below /run: both are this
    # namespace's own.
    cat >"$work/inside.sh" <<'INSIDE'
set -eu
work=$1
shift
mount -t tmpfs tmpfs /run
for folder in /etc/udev/rules.d /usr/lib/udev/rules.d /lib/udev/rules.d /usr/local/lib/udev/rules.d; do
    [ -d "$folder" ] && mount --bind "$work/rules" "$folder"
done
if [ "${1:-}" = --triggered ]; then
    # The maintainer script as dpkg runs it, with a udevadm that only says which devices it would trigger.
    mkdir -p /run/udev "$work/bin"
    printf '#!/bin/sh\n[ "$1" = trigger ] || exit 0\nshift\nexec %s trigger --dry-run --verbose "$@"\n' \
        "$(command -v udevadm)" >"$work/bin/udevadm"
    chmod 755 "$work/bin/udevadm"
    PATH="$work/bin:$PATH" DPKG_MAINTSCRIPT_PACKAGE=orvik DPKG_MAINTSCRIPT_NAME="$(basename "$2")" \
        umockdev-run -d "$work/bed.umockdev" -- sh "$2" "$3" | sed 's|^/sys||' | sort -u
    exit 0
fi
umockdev-run -d "$work/bed.umockdev" -- sh -c '
    for device in $(find /sys/devices -name uevent -exec dirname {} \; | sort); do
        udevadm test "$device" 2>/dev/null | grep -q "^TAGS=.*:uaccess:" && echo "${device#/sys}"
    done
    true'
INSIDE
    if [ "$(id -u)" = 0 ]; then
        unshare --mount --propagation private sh "$work/inside.sh" "$work" "$@"
    else
        unshare --map-root-user --mount --propagation private sh "$work/inside.sh" "$work" "$@"
    fi
}
usb=/devices/pci0000:00/0000:00:14.0/usb1 bluetooth=/devices/virtual/bluetooth/hci0/hci0:256
# What the maker's rule and scripts reach: its hidraw nodes over USB and Bluetooth, its USB device nodes in
# normal and update mode.
expected() {
    maker_upper=$(echo "$1" | tr a-f A-F)
    printf '%s\n' "$usb/1-1" "$usb/1-1/1-1:1.3/0003:$maker_upper:1001.0001/hidraw/hidraw0" "$usb/1-2" \
        "$bluetooth/0005:$maker_upper:1002.0002/hidraw/hidraw1" | sort
}
mkdir -p "$work/rules"

# setting | the vendor id it means
while read -r setting id; do
    rm -f "$work/rules/70-orvik.rules"
    make_rule "$setting" >/dev/null 2>&1 || fail "\"$setting\" refused"
    tagged=$(in_testbed "$id") || fail "\"$setting\": udevadm could not judge the rule"
    [ "$tagged" = "$(expected "$id")" ] || fail "\"$setting\": the rule gives uaccess to
$tagged
and not to exactly
$(expected "$id")"
done <<CASES
0x0A1B 0a1b
0X0a1b 0a1b
a1b 0a1b
1 0001
FFFF ffff
CASES

for setting in 0x0000 0 0000; do
    make_rule "$setting" >/dev/null 2>&1 || fail "\"$setting\" refused"
    tagged=$(in_testbed 0000) || fail "\"$setting\": udevadm could not judge the rule"
    [ -z "$tagged" ] || fail "the neutral id \"$setting\" gives uaccess to: $tagged"
    grep -q 'idVendor}=="0000"' "$work/rules/70-orvik.rules" || fail "the neutral rule does not show how it would read"
done

# Whatever is not a 16-bit hexadecimal number never reaches the root-read rule file.
for setting in "" 0x 0x12345 xyz "0x1a\", RUN+=\"/bin/sh" "12 34" "-1"; do
    rm -f "$work/rules/70-orvik.rules"
    if make_rule "$setting" >/dev/null 2>&1; then fail "\"$setting\" accepted"; fi
    [ ! -e "$work/rules/70-orvik.rules" ] || fail "\"$setting\" wrote a rule"
done

# The maintainer scripts re-trigger the maker's devices, never every hidraw and USB device of the machine;
# with the neutral id, nothing.
rm -f "$work/rules/70-orvik.rules"
# script | its argument
while read -r script argument; do
    for setting in 0x0A1B 0x0000; do
        make_file "$setting" "$source/debian/$script.in" "$work/$script" >/dev/null 2>&1 || fail "no $script for $setting"
        sh -n "$work/$script" || fail "$script for $setting is no shell script"
        id=$(printf '%04x' "$setting")
        triggered=$(in_testbed "$id" --triggered "$work/$script" "$argument") || fail "$script $argument failed"
        want=$(expected "$id")
        [ "$setting" != 0x0000 ] || want=""
        [ "$triggered" = "$want" ] || fail "$script $argument ($setting) re-triggers
$triggered
and not exactly
$want"
    done
done <<SCRIPTS
postinst configure
postrm remove
postrm purge
SCRIPTS
echo PASS
