#!/bin/sh
# The device rule made from the vendor-id setting: a valid id in any spelling gives active rules for that id
# (hidraw and USB device nodes, "uaccess"); the neutral id gives none; anything else stops the build.
#     udev_rule_test.sh <packaging source folder>
set -eu
source=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/orvik-udev-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
make_rule() {
    cmake "-DVENDOR_ID=$1" "-DTEMPLATE=$source/70-orvik.rules.in" "-DOUTPUT=$work/rule" -P "$source/UdevRule.cmake"
}
active() { grep -v '^[[:space:]]*#' "$work/rule" | grep -v '^[[:space:]]*$' || true; }

# setting | the id in the rule
while read -r setting id; do
    rm -f "$work/rule"
    make_rule "$setting" >/dev/null 2>&1 || fail "\"$setting\" refused"
    rules=$(active)
    [ "$(printf '%s\n' "$rules" | grep -c 'TAG+="uaccess"')" = 2 ] || fail "\"$setting\": not two rules:
$rules"
    printf '%s\n' "$rules" | grep -q "^SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"$id\"," || fail "\"$setting\": no hidraw rule for $id"
    printf '%s\n' "$rules" | grep -q "^SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"$id\"," ||
        fail "\"$setting\": no USB device rule for $id"
done <<CASES
0x0A1B 0a1b
0X0a1b 0a1b
a1b 0a1b
1 0001
FFFF ffff
CASES

for setting in 0x0000 0 0000; do
    make_rule "$setting" >/dev/null 2>&1 || fail "\"$setting\" refused"
    [ -z "$(active)" ] || fail "the neutral id \"$setting\" gives rules: $(active)"
    grep -q 'idVendor}=="0000"' "$work/rule" || fail "the neutral rule does not show how it would read"
done

# Whatever is not a 16-bit hexadecimal number never reaches the root-read rule file.
for setting in "" 0x 0x12345 xyz "0x1a\", RUN+=\"/bin/sh" "12 34" "-1"; do
    rm -f "$work/rule"
    if make_rule "$setting" >/dev/null 2>&1; then fail "\"$setting\" accepted"; fi
    [ ! -e "$work/rule" ] || fail "\"$setting\" wrote a rule"
done
echo PASS
