#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, runs every test,
# then runs every fuzz target briefly (ORVIK_FUZZ_SECONDS each, default 10) from its seeds.
# ORVIK_BENCHMARKS=1 also runs the benchmarks after the tests.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
cd "$root"
scripts/install-deps.sh
scripts/format.sh --check
build="${ORVIK_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVIK_SANITIZE=ON -DORVIK_WERROR=ON
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" --timeout 300
ORVIK_FUZZ_JOBS="${ORVIK_FUZZ_JOBS:-4}" scripts/fuzz.sh "${ORVIK_FUZZ_SECONDS:-10}"
if [[ "${ORVIK_BENCHMARKS:-0}" == 1 ]]; then
    for bench in "$build"/bin/*_benchmark; do
        [[ -x "$bench" ]] && "$bench"
    done
fi
