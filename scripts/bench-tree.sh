# Sourced by the scripts that build into the benchmark tree (benchmarks.sh, compare-tools.sh); bash.
#
#   open_bench_tree <build folder>   the tools installed, the compiler cache on, the tree locked and configured
#                                    Release with the tests: scripts/package.sh or the other benchmark script
#                                    may run beside (.ci/run runs them side by side), and one configures,
#                                    builds or packs the tree at a time
#   close_bench_tree                 lets the others have it, once what is needed is built

open_bench_tree() {
    "$root/scripts/install-deps.sh"
    if [[ -f /etc/profile.d/orvik-ccache.sh ]]; then
        . /etc/profile.d/orvik-ccache.sh
    fi
    mkdir -p "$1"
    exec {bench_tree_lock}>"$1/.orvik-tree.lock"
    flock "$bench_tree_lock"
    # A tree configured so already is only built: its own build re-runs CMake if a CMake file changed, and
    # configuring it anyway rewrote the files its tests are listed from while they may be starting beside
    # (.ci/package-checks), which once stopped CI's Release tests before their first.
    if [[ -f "$1/build.ninja" ]] && grep -qxF CMAKE_BUILD_TYPE:STRING=Release "$1/CMakeCache.txt" &&
        grep -qxF ORVIK_TESTS:BOOL=ON "$1/CMakeCache.txt"; then
        return 0
    fi
    cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVIK_TESTS=ON >/dev/null
}

close_bench_tree() {
    exec {bench_tree_lock}>&-
}
