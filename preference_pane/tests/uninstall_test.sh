#!/bin/sh
# The uninstall script on a scratch DESTDIR install: it removes what the installation put there and
# leaves everything else (other programs' files, home folders) alone.
#     uninstall_test.sh <build folder> <install prefix> <sysconf folder>
set -eu
build=$1 prefix=$2 sysconf=$3
stage=$(mktemp -d "${TMPDIR:-/tmp}/orvik-uninstall-XXXXXX")
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR=$stage cmake --install "$build" --component pane >/dev/null
# What the rest of an installation puts in place, beside the pane's own files.
mkdir -p "$stage$prefix/bin" "$stage$prefix/share/orvik/SkypeBridge" "$stage$sysconf/xdg/autostart" \
    "$stage$prefix/share/applications" "$stage/home/user/.config/orvik"
for file in "$prefix/bin/DeviceHub" "$prefix/bin/Orvik menu bar item" "$prefix/share/orvik/SkypeBridge/Info.plist" \
    "$prefix/share/orvik/DeviceParameters" "$sysconf/xdg/autostart/DeviceHub.desktop" \
    "$prefix/share/applications/orvik-settings.desktop"; do
    echo installed >"$stage$file"
done
# Not the suite's: must survive.
echo other >"$stage$prefix/bin/someone-else"
echo other >"$stage$prefix/share/applications/other.desktop"
echo mine >"$stage/home/user/.config/orvik/com.orvik.prefsettings.plist"

script="$stage$prefix/share/orvik/Orvik Lumadesk/ZQSUninstall.sh"
[ -x "$script" ] || fail "the script is not installed at $script"
"$script" </dev/null || fail "the script failed"

left=$(cd "$stage" && find . -type f | sort)
expected=$(printf '%s\n' "./home/user/.config/orvik/com.orvik.prefsettings.plist" \
    ".$prefix/bin/someone-else" ".$prefix/share/applications/other.desktop" | sort)
[ "$left" = "$expected" ] || fail "left after the uninstall:
$left
expected:
$expected"

# Moved elsewhere, it refuses to guess what to remove.
DESTDIR=$stage cmake --install "$build" --component pane >/dev/null
mv "$stage$prefix/share/orvik/Orvik Lumadesk" "$stage/elsewhere"
if "$stage/elsewhere/ZQSUninstall.sh" </dev/null 2>/dev/null; then fail "a moved script ran"; fi
[ -f "$stage$prefix/bin/someone-else" ] || fail "a moved script removed files"
echo PASS
