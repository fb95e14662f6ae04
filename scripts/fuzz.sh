#!/usr/bin/env bash
# Builds the libFuzzer targets (clang 14, ASan + UBSan) into build-fuzz/ and runs each for the given
# number of seconds (default 60), from a copy of its seed folder so the tree's seeds stay small.
# Prints per target the runs made and any crash with its input file; fails when a target found one.
# ORVIK_FUZZ_JOBS (default 3) targets run at once; ORVIK_FUZZ_BUILD_DIR moves the build tree;
# ORVIK_FUZZ_BUILD_BACKGROUND=1 builds at a lower priority, below test.sh's Release build (whose tests and the
# package wait on it), starting no compiler while the machine is loaded (the runs keep their priority).
# Names given after the seconds run only those targets: scripts/fuzz.sh 600 plist_fuzz
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
build="${ORVIK_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${ORVIK_FUZZ_JOBS:-3}"

CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORVIK_FUZZ=ON >/dev/null
if [[ "${ORVIK_FUZZ_BUILD_BACKGROUND:-0}" == 1 ]]; then
    nice -n 15 cmake --build "$build" --target orvik_fuzzers -j "$(nproc)" -- -l "$(nproc)"
else
    cmake --build "$build" --target orvik_fuzzers -j "$(nproc)"
fi

# Like the tests, the targets never touch the user's home, settings or bus.
work="$build/fuzz-runs"
home="$work/home"
mkdir -p "$home/config" "$home/data" "$home/runtime" "$home/etc"
chmod 700 "$home/runtime"
export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime"
export ORVIK_SYSCONF_DIR="$home/etc" DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" QT_QPA_PLATFORM=offscreen
export TMPDIR="$work/tmp"
mkdir -p "$TMPDIR"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run_one() {  # name program seeds options
    local name="$1" program="$2" seeds="$3" options="$4"
    local dir="$work/$name"
    rm -rf "$dir/corpus" "$dir/crashes" "$dir/result"
    mkdir -p "$dir/corpus" "$dir/crashes"
    cp -r "$seeds"/. "$dir/corpus/"
    # shellcheck disable=SC2086
    "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$dir/crashes/" $options "$dir/corpus" >"$dir/log" 2>&1 || true
    local runs crashes
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)"
    crashes="$(find "$dir/crashes" -type f | sort)"
    if [[ -n "$crashes" ]]; then
        printf '%-28s runs %-10s FAILED\n' "$name" "${runs:-?}"
        printf '    input: %s\n' $crashes
        grep -m3 -E 'ERROR: |runtime error|SUMMARY' "$dir/log" | sed 's/^/    /'
        printf '    log:   %s\n' "$dir/log"
        echo failed >"$dir/result"
        return 1
    fi
    printf '%-28s runs %-10s clean\n' "$name" "${runs:-?}"
    echo clean >"$dir/result"
}

# Read whole first: a reconfigure meanwhile must not change the list under the loop.
mapfile -t manifest <"$build/fuzzers.txt"
names=()
for line in "${manifest[@]}"; do
    IFS='|' read -r name program seeds options <<<"$line"
    [[ -z "$name" ]] && continue
    if (($# > 0)) && [[ " $* " != *" $name "* ]]; then
        continue
    fi
    while (($(jobs -rp | wc -l) >= jobs)); do
        wait -n || true
    done
    names+=("$name")
    run_one "$name" "$program" "$seeds" "$options" &
done
wait
failed=0
for name in "${names[@]}"; do
    [[ "$(cat "$work/$name/result" 2>/dev/null)" == clean ]] || failed=1
done
exit "$failed"
