#!/usr/bin/env bash
# Builds the Debian package of the suite from a Release tree of prefix /usr (build-deb/, or the tree
# ORVIK_DEB_BUILD_DIR names, such as the Release tree test.sh built and tested) with "cpack -G DEB" and prints
# what it holds. A tree configured already is only brought up to date, so the package holds the programs
# its tests ran (and they may run meanwhile); a new one is configured without the tests.
#
#   scripts/package.sh           the package: build-deb/orvik_<version>-<release>_<arch>.deb
#   scripts/package.sh --check   also: lintian (no error and no warning without an override; the pedantic
#                                and informational tags shown), hardening-check of every program and library,
#                                the AppStream data,
#                                the programs started from the package's unpacked tree on a private bus (with
#                                a user's entries of the commands' old names; each finding every resource it
#                                looks up at start, with no alert), and the package installed over
#                                its former version, removed and uninstalled with dpkg and apt-get in a
#                                throwaway overlay of this machine's / (as root, offline; packaging/tests);
#                                and there the installed orvik-firmware updating each kind of product, virtual
#                                ones behind umockdev's device nodes (packaging/tests/installed_firmware_test.sh);
#                                with ORVIK_THROWAWAY_ROOT=debootstrap the same also in a minimal Debian root
#                                that apt-get fills from the machine's mirror (so never part of the offline
#                                checks)
#
# ORVIK_HID_VENDOR_ID (hexadecimal) at the first configure sets the vendor id of the device rule.
# CMAKE_BUILD_PARALLEL_LEVEL, when set, is the number of build jobs (default: the number of processors).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/install-deps.sh
build="${ORVIK_DEB_BUILD_DIR:-$root/build-deb}"
umask 022
# The tree may be scripts/benchmarks.sh's too, running beside (.ci/run): one configures, builds or packs it at a
# time.
mkdir -p "$build"
exec {tree_lock}>"$build/.orvik-tree.lock"
flock "$tree_lock"
if [[ -f "$build/CMakeCache.txt" ]]; then
    # Its own build re-runs CMake if a CMake file changed: configuring it anyway would rewrite files its tests
    # read, which may be running beside (.ci/package-checks).
    [[ -f "$build/build.ninja" ]] || cmake -S "$root" -B "$build" >/dev/null
    for setting in CMAKE_BUILD_TYPE:STRING=Release CMAKE_INSTALL_PREFIX:PATH=/usr; do
        grep -qxF "$setting" "$build/CMakeCache.txt" || { echo "$build is no tree of the package: it lacks $setting" >&2; exit 1; }
    done
else
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DORVIK_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
rm -f "$build"/orvik_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
exec {tree_lock}>&-
deb=$(ls "$build"/orvik_*.deb)
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
echo "package: $deb"
if [[ "${1:-}" != --check ]]; then
    exit 0
fi
lintian --fail-on error,warning --display-info --pedantic --tag-display-limit 0 "$deb"
# Every program and library built as Debian hardens them (the flags of CMakeLists.txt).
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
mapfile -t binaries < <(find "$unpacked" -type f \( -perm -u+x -o -name '*.so*' \) -exec sh -c \
    'head -c 4 "$1" | grep -q "ELF"' sh {} \; -print | sort)
(( ${#binaries[@]} > 0 )) || { echo "no program in $deb" >&2; exit 1; }
# Control-flow protection (-fcf-protection) is not among the flags dpkg-buildflags gives on Debian 12, nor in
# its own packages there.
hardening-check --quiet --nocfprotection "${binaries[@]}"
if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml
fi
version=$(dpkg-deb --field "$deb" Version)
sh packaging/tests/installed_programs_test.sh "$deb" /usr /etc "${version%-*}"
# Each installed program finds what it looks up at start.
sh packaging/tests/installed_resources_test.sh "$deb" /usr /etc
sh packaging/tests/throwaway_root_test.sh "$deb"
# Firmware updates from the installed package, one per kind of product; the virtual products' program is test
# support of the tree, never in the package.
flock "$build/.orvik-tree.lock" cmake --build "$build" --target umockdev-firmware-device >/dev/null
sh packaging/tests/installed_firmware_test.sh "$deb" "$build/bin/umockdev-firmware-device"
if [[ "${ORVIK_THROWAWAY_ROOT:-}" == debootstrap ]]; then
    sh packaging/tests/throwaway_root_test.sh --debootstrap "$deb"
fi
