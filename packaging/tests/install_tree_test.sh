#!/bin/sh
# "cmake --install" into a scratch DESTDIR that already holds files of others: the laid-out tree matches the
# expected table (every file a row, every row a file, modes as listed), nothing installed points into the
# build tree, the polkit action names the installed uninstall script, and the uninstall script, run once after one install and once after two, leaves the DESTDIR
# exactly as it was before.
#     install_tree_test.sh <build folder> <install prefix> <sysconf folder> <expected table>
set -eu
umask 022
build=$1 prefix=$2 sysconf=$3 table=$4
stage=$(mktemp -d "${TMPDIR:-/tmp}/orvik-install-XXXXXX")
trap 'rm -rf "$stage"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# What is there before: other programs' files, an empty folder the suite also uses, a user's preferences.
mkdir -p "$stage$prefix/bin" "$stage$sysconf/xdg/autostart" "$stage$prefix/share/applications" \
    "$stage/home/user/.config/orvik"
echo other >"$stage$prefix/bin/someone-else"
echo other >"$stage$sysconf/xdg/autostart/other.desktop"
echo mine >"$stage/home/user/.config/orvik/com.orvik.prefsettings.plist"
snapshot() { (cd "$stage" && find . -printf '%y %m %p\n' | sort); }
before=$(snapshot)

DESTDIR=$stage cmake --install "$build" >"$stage.log" 2>&1 || { cat "$stage.log" >&2; rm -f "$stage.log"; fail "install failed"; }
rm -f "$stage.log"

# Every installed file (not the ones that were there) against the table: "<mode> <path pattern>", a mode
# of "link" for a symbolic link.
installed=$(cd "$stage" && find . ! -type d -printf '%y %m /%P\n' | sort)
unmatched=""
used=""
while read -r type mode path; do
    case "$path" in "$prefix/bin/someone-else" | "$sysconf/xdg/autostart/other.desktop" | /home/user/*) continue ;; esac
    [ "$type" = l ] && mode=link
    row=0
    found=""
    while read -r want pattern; do
        row=$((row + 1))
        # shellcheck disable=SC2254
        case "$path" in
        $pattern)
            found=$row
            [ "$want" = "$mode" ] || fail "$path has mode $mode, the table says $want"
            break
            ;;
        esac
    done <"$table"
    if [ -z "$found" ]; then unmatched="$unmatched
$path"; else used="$used $found "; fi
done <<EOF_INSTALLED
$installed
EOF_INSTALLED
[ -z "$unmatched" ] || fail "installed but not in the table:$unmatched"
row=0
while read -r want pattern; do
    row=$((row + 1))
    case "$used" in *" $row "*) ;; *) fail "in the table but not installed: $pattern" ;; esac
done <"$table"
bad_folders=$(cd "$stage" && find . -mindepth 1 -type d ! -perm 755 -printf '%m /%P\n')
[ -z "$bad_folders" ] || fail "folders not 755: $bad_folders"

# Nothing installed finds its libraries in the build tree.
find "$stage" -type f -perm -u+x | while read -r file; do
    if readelf -d "$file" 2>/dev/null | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
        fail "$file searches the build tree for libraries"
    fi
done

uninstall="$stage$prefix/share/orvik/Orvik Lumadesk/ZQSUninstall.sh"
# The administrator action names the installed script, the one the pane runs through pkexec.
grep -qF "<annotate key=\"org.freedesktop.policykit.exec.path\">$prefix/share/orvik/Orvik Lumadesk/ZQSUninstall.sh</annotate>" \
    "$stage$prefix/share/polkit-1/actions/com.orvik.lumadesk.uninstall.policy" || fail "the polkit action names another script"
"$uninstall" </dev/null || fail "the uninstall script failed"
after=$(snapshot)
[ "$after" = "$before" ] || fail "the uninstall left the tree changed:
$(printf '%s\n' "$before" >"$stage.before"; printf '%s\n' "$after" | diff "$stage.before" - ; rm -f "$stage.before")"

# Installed twice over itself, then uninstalled: the folders the first install made still go.
DESTDIR=$stage cmake --install "$build" >/dev/null 2>&1 || fail "the first of two installs failed"
DESTDIR=$stage cmake --install "$build" >/dev/null 2>&1 || fail "the second of two installs failed"
"$uninstall" </dev/null || fail "the uninstall after two installs failed"
after=$(snapshot)
[ "$after" = "$before" ] || fail "the uninstall after two installs left the tree changed:
$(printf '%s\n' "$before" >"$stage.before"; printf '%s\n' "$after" | diff "$stage.before" - ; rm -f "$stage.before")"
echo PASS
