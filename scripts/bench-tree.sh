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
    cmake -S "$root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVIK_TESTS=ON >/dev/null
}

close_bench_tree() {
    exec {bench_tree_lock}>&-
}
