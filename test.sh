#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, runs every test,
# runs every fuzz target briefly (ORVIK_FUZZ_SECONDS each, default 10) from its seeds, and builds the tree as
# it ships (Release, no sanitizers) in a tree of its own and runs every test there too: memory and timing are
# laid out differently there, and some faults show only in one of the two. The fuzz targets and the Release
# tree are built (and the fuzz targets run) beside the sanitizer build and tests, at a lower priority.
#
#   ./test.sh                   both builds
#   ./test.sh --only sanitize   the sanitizer build, its tests and the fuzz targets (build/)
#   ./test.sh --only release    the Release build and its tests (build-release-tests/)
#
# ORVIK_BENCHMARKS=1 also runs the benchmarks after the sanitizer build's tests.
# ORVIK_BESIDE_RELEASE_TESTS names a program run beside the Release tests once that tree is built (CI packs and
# checks the package there: .ci/package-checks); its output follows theirs, and its failure fails the run.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
cd "$root"
only=""
if [[ "${1:-}" == --only ]]; then
    only="${2:-}"
    [[ "$only" == sanitize || "$only" == release ]] || { echo "usage: ./test.sh [--only sanitize|release]" >&2; exit 2; }
elif [[ $# -gt 0 ]]; then
    echo "usage: ./test.sh [--only sanitize|release]" >&2
    exit 2
fi
# Each phase's wall-clock time, printed as it ends: where CI's time goes.
phase_start=$SECONDS
phase_done() {
    echo "test.sh: $1 took $((SECONDS - phase_start)) s"
    phase_start=$SECONDS
}
scripts/install-deps.sh
phase_done "package installation"
# Every clone of the tree shares the compiler cache: paths under the checkout are hashed relative to it,
# wherever it lies (the machine's own setting may name another folder), and not the build folder's.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
scripts/format.sh --check

release="${ORVIK_RELEASE_TEST_DIR:-$root/build-release-tests}"
# The tree as it ships, configured as the Debian package is (prefix /usr), so scripts/package.sh can pack
# this very tree.
# A build beside the other work ($1 = background) runs at a lower priority and starts no compiler while the
# machine is loaded already: the tests wait on timers and on the programs they start, and a build that took
# their CPU stretched them towards their time-outs without finishing itself any sooner; three builds at full
# width at once would also need more memory than the machine has.
release_build() {
    local priority=(nice -n 0) load=()
    [[ "${1:-}" == background ]] && priority=(nice -n 10) load=(-- -l "$(nproc)")
    cmake -S "$root" -B "$release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVIK_SANITIZE=OFF -DORVIK_WERROR=ON \
        -DCMAKE_INSTALL_PREFIX=/usr && "${priority[@]}" cmake --build "$release" -j "$(nproc)" "${load[@]}"
}
release_pid=""
fuzz_pid=""
release_tests_status=0
beside_status=0
# Prints the fuzz runs' report once they end; fails when a target found a crash.
wait_for_fuzz() {
    local status=0
    wait "$fuzz_pid" || status=$?
    grep -v '^\[[0-9]*/[0-9]*\] ' "$fuzz_log" || true
    phase_done "fuzz build and runs (what was left of them)"
    ((status == 0)) || echo "test.sh: a fuzz target failed (all of it: $fuzz_log)" >&2
    return "$status"
}

if [[ "$only" != release ]]; then
    build="${ORVIK_BUILD_DIR:-$root/build}"
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVIK_SANITIZE=ON -DORVIK_WERROR=ON
    # The Release tree and the fuzz targets are built from the start, at a lower priority: they take what the
    # sanitizer build leaves (its links and its last, narrow steps) and then what its tests leave, which
    # mostly wait (on the bus, on timers, on the programs they start). The fuzz targets run once built; each
    # output is kept until it is needed.
    if [[ "$only" != sanitize ]]; then
        mkdir -p "$release"
        release_build background >"$release/build.log" 2>&1 &
        release_pid=$!
    fi
    fuzz_log="$build/fuzz.log"
    ORVIK_FUZZ_BUILD_BACKGROUND=1 ORVIK_FUZZ_JOBS="${ORVIK_FUZZ_JOBS:-4}" scripts/fuzz.sh "${ORVIK_FUZZ_SECONDS:-10}" >"$fuzz_log" 2>&1 &
    fuzz_pid=$!
    build_status=0
    cmake --build "$build" -j "$(nproc)" || build_status=$?
    phase_done "sanitizer build (the Release and fuzz builds beside it)"
    if ((build_status != 0)); then
        wait || true
        exit "$build_status"
    fi
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
    export LSAN_OPTIONS="suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    tests_status=0
    ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300 || tests_status=$?
    phase_done "sanitizer tests (the Release and fuzz builds and the fuzz runs beside them)"
    if ((tests_status != 0)); then
        wait_for_fuzz || true
        [[ -n "$release_pid" ]] && wait "$release_pid" || true
        exit 1
    fi
    if [[ "${ORVIK_BENCHMARKS:-0}" == 1 ]]; then
        for bench in "$build"/bin/*_benchmark; do
            [[ -x "$bench" ]] && "$bench"
        done
    fi
fi

if [[ "$only" != sanitize ]]; then
    if [[ -n "$release_pid" ]]; then
        status=0
        wait "$release_pid" || status=$?
        tail -n 50 "$release/build.log"
        ((status == 0)) || { echo "test.sh: the Release build failed (all of it: $release/build.log)" >&2; exit "$status"; }
    else
        release_build
    fi
    phase_done "Release build (what was left of it)"
    beside_pid=""
    beside_log="$release/beside-release-tests.log"
    if [[ -n "${ORVIK_BESIDE_RELEASE_TESTS:-}" ]]; then
        "$ORVIK_BESIDE_RELEASE_TESTS" >"$beside_log" 2>&1 &
        beside_pid=$!
    fi
    release_tests_status=0
    ctest --test-dir "$release" --output-on-failure -j "$(nproc)" --timeout 300 || release_tests_status=$?
    phase_done "Release tests"
    beside_status=0
    if [[ -n "$beside_pid" ]]; then
        wait "$beside_pid" || beside_status=$?
        cat "$beside_log"
        phase_done "what was left of $ORVIK_BESIDE_RELEASE_TESTS (beside the Release tests)"
    fi
fi
# The fuzz runs went on beside the Release build and tests: nothing waits on them before the end.
fuzz_status=0
[[ -n "$fuzz_pid" ]] && { wait_for_fuzz || fuzz_status=$?; }
((release_tests_status == 0)) || exit "$release_tests_status"
((beside_status == 0)) || { echo "test.sh: $ORVIK_BESIDE_RELEASE_TESTS failed (all of it: $beside_log)" >&2; exit "$beside_status"; }
((fuzz_status == 0)) || exit "$fuzz_status"
