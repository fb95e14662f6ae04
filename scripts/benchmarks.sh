#!/usr/bin/env bash
# Every benchmark of the tree, built Release (no sanitizers) into build-bench/, each run a few times:
#
#   scripts/benchmarks.sh [filter]          (filter: a regular expression of benchmark names, default all)
#   scripts/benchmarks.sh --once [filter]   each benchmark once and briefly, no figures: a check that every
#                                           one still runs and reports (.ci/run, in the Release test tree)
#
# A benchmark leaves its repetitions to this script, and a long one its iterations too: a count fixed in its
# code overrides --once's single brief run.
# Prints the median of the repetitions (ORVIK_BENCH_REPETITIONS, default 5) for each benchmark, with its
# counters (MB/s for the readers, time per block, fragment or hand-over for the others). The comparison
# with the common tools on the same files is scripts/compare-tools.sh. A benchmark that fails or reports an
# error (a run it could not make) fails the script.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ORVIK_BENCH_BUILD_DIR:-$root/build-bench}"
once=0
if [[ "${1:-}" == --once ]]; then
    once=1
    shift
fi
filter="${1:-.}"
. "$root/scripts/bench-tree.sh"
open_bench_tree "$build"
mapfile -t benchmarks < <(cmake --build "$build" --target help | sed -n 's/^\([A-Za-z0-9_]*_benchmark\): phony$/\1/p')
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${benchmarks[@]}"
close_bench_tree

# Each benchmark gets a runtime folder, home and shared-table keys of its own, as the tests do.
status=0
for name in "${benchmarks[@]}"; do
    echo "== $name"
    set +e
    if ((once)); then
        runs=(--benchmark_min_time=0.01 --benchmark_repetitions=1)
    else
        runs=(--benchmark_repetitions="${ORVIK_BENCH_REPETITIONS:-5}" --benchmark_display_aggregates_only=true)
    fi
    "$root/cmake/own_runtime.sh" "$build/bench-runtime" "$build/bin/$name" --benchmark_filter="$filter" \
        "${runs[@]}" >"$build/bench-runtime.out" 2>"$build/bench-runtime.err"
    [[ $? -eq 0 ]] || { status=1; tail -5 "$build/bench-runtime.err"; }
    set -e
    if ((once)); then
        grep -E '^Benchmark |ERROR' "$build/bench-runtime.out" || true
    else
        grep -E '_median|^Benchmark |ERROR' "$build/bench-runtime.out" || true
    fi
    # A benchmark that skips with an error still exits 0.
    ! grep -q 'ERROR OCCURRED' "$build/bench-runtime.out" || status=1
done
exit "$status"
