#!/usr/bin/env bash
# Builds the Debian package of the suite in its own Release tree (build-deb/, prefix /usr) with
# "cpack -G DEB" and prints what it holds.
#
#   scripts/package.sh           the package: build-deb/orvik_<version>-1_<arch>.deb
#   scripts/package.sh --check   also: lintian (no error, no warning without an override), the AppStream data,
#                                the programs started from the package's unpacked tree on a private bus (with
#                                a user's entries of the commands' old names); with ORVIK_THROWAWAY_ROOT=1
#                                also the package installed with apt-get and uninstalled in a throwaway Debian
#                                root (packaging/tests; it fetches a minimal Debian from the machine's mirror,
#                                so it is never part of the offline checks)
#
# ORVIK_HID_VENDOR_ID (hexadecimal) at the first configure sets the vendor id of the device rule.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
build="${ORVIK_DEB_BUILD_DIR:-$root/build-deb}"
umask 022
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DORVIK_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/orvik_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/orvik_*.deb)
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
echo "package: $deb"
if [[ "${1:-}" != --check ]]; then
    exit 0
fi
lintian --fail-on error --tag-display-limit 0 "$deb"
if command -v appstreamcli >/dev/null; then
    unpacked=$(mktemp -d)
    trap 'rm -rf "$unpacked"' EXIT
    dpkg-deb -x "$deb" "$unpacked"
    appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml
fi
version=$(dpkg-deb --field "$deb" Version)
sh packaging/tests/installed_programs_test.sh "$deb" /usr /etc "${version%-*}"
if [[ "${ORVIK_THROWAWAY_ROOT:-0}" == 1 ]]; then
    sh packaging/tests/throwaway_root_test.sh "$deb"
fi
