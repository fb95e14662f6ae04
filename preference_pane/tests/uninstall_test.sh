#!/bin/sh
# The uninstall script on a scratch DESTDIR install of the pane: it removes what its manifest lists and
# leaves everything else (other programs' files, home folders); a manifest entry outside the installation's
# folders, in a home folder or climbing with ".." is refused, whatever else the manifest lists still goes.
#     uninstall_test.sh <build folder> <install prefix> <sysconf folder>
set -eu
umask 022
build=$1 prefix=$2 sysconf=$3
stage=$(mktemp -d "${TMPDIR:-/tmp}/orvik-uninstall-XXXXXX")
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
bundle="$prefix/share/orvik/Orvik Lumadesk"
script="$stage$bundle/ZQSUninstall.sh"
manifest="$stage$bundle/InstallManifest.txt"

mkdir -p "$stage$prefix/bin" "$stage$prefix/share/applications" "$stage/home/user/.config/orvik"
echo other >"$stage$prefix/bin/someone-else"
echo other >"$stage$prefix/share/applications/other.desktop"
echo mine >"$stage/home/user/.config/orvik/com.orvik.prefsettings.plist"
before=$(cd "$stage" && find . | sort)

DESTDIR=$stage cmake --install "$build" --component pane >/dev/null
[ -x "$script" ] || fail "the script is not installed at $script"
grep -qxF "$bundle/ZQSUninstall.sh" "$manifest" || fail "the manifest does not list the script"
"$script" </dev/null || fail "the script failed"
after=$(cd "$stage" && find . | sort)
[ "$after" = "$before" ] || fail "left after the uninstall:
$after
expected:
$before"

# Entries no installation writes: each refused, the rest of the manifest still removed.
DESTDIR=$stage cmake --install "$build" --component pane >/dev/null
mkdir -p "$stage/root" "$stage/opt"
echo keep >"$stage/root/.profile"
echo keep >"$stage/opt/other"
for entry in /home/user/.config/orvik/com.orvik.prefsettings.plist /root/.profile /opt/other \
    "$prefix/share/../../opt/other" "$prefix/./bin/someone-else" "home/user/.config/orvik/com.orvik.prefsettings.plist" \
    "$prefix" "$prefix/" "$sysconf/"; do
    printf '%s\n' "$entry" >>"$manifest"
done
if "$script" </dev/null 2>"$stage/refused.log"; then fail "a manifest with foreign entries was run as if clean"; fi
[ "$(grep -c refusing "$stage/refused.log")" -ge 8 ] || fail "not every foreign entry was refused: $(cat "$stage/refused.log")"
for kept in home/user/.config/orvik/com.orvik.prefsettings.plist root/.profile opt/other "${prefix#/}/bin/someone-else"; do
    [ -f "$stage/$kept" ] || fail "$kept was removed"
done
[ ! -e "$stage$bundle" ] || fail "the pane's own files stayed"
rm -rf "$stage/root" "$stage/opt"

# Moved elsewhere, it refuses to guess what to remove.
DESTDIR=$stage cmake --install "$build" --component pane >/dev/null
mv "$stage$bundle" "$stage/elsewhere"
if "$stage/elsewhere/ZQSUninstall.sh" </dev/null 2>/dev/null; then fail "a moved script ran"; fi
[ -f "$stage$prefix/bin/someone-else" ] || fail "a moved script removed files"
echo PASS
