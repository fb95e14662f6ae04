#!/usr/bin/env bash
# How fast the programs start, in a Release build (build-bench/, as scripts/benchmarks.sh makes it):
#
#   scripts/startup.sh [runs]      (default 20 runs of each command; the median counts)
#
# Times each program's --version and --help (wall clock of the whole process, exec to exit; goal under
# 30 ms), beside a plain C program (/bin/true) on the same machine, then runs the exec-to-bus-name
# benchmark (startup_benchmark: each program on a private bus until the bus daemon names it the owner of
# its service; goal under 150 ms, and within 1.3 times a bare Qt D-Bus program that owns a name and does
# nothing else). Figures on a busy machine are larger: compare with /bin/true's and the bare program's.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-20}"
build="${ORVIK_BENCH_BUILD_DIR:-$root/build-bench}"
if [[ -f /etc/profile.d/orvik-ccache.sh ]]; then
    . /etc/profile.d/orvik-ccache.sh
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVIK_TESTS=ON >/dev/null
programs=(DeviceHub SkypeBridge BriaBridge SametimeBridge OneXBridge EquinoxBridge OrvikMenuBarItem orvik-settings
    FirmwareAssistant)
available=()
# Read whole, once: grep -q leaving early would end the listing with SIGPIPE, which pipefail counts.
targets="$(cmake --build "$build" --target help)"
for target in "${programs[@]}"; do
    grep -q "^$target: " <<<"$targets" && available+=("$target")
done
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target "${available[@]}" startup_benchmark

# The median wall-clock time of `runs` runs of a command, in milliseconds.
median_ms() {
    local times=() start end
    for ((i = 0; i < runs; i++)); do
        start=$EPOCHREALTIME
        "$@" >/dev/null 2>&1 || true
        end=$EPOCHREALTIME
        times+=("$(((${end/./} - ${start/./}) / 1000))")
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}

stage=$(mktemp -d "${TMPDIR:-/tmp}/orvik-startup-XXXXXX")
trap 'rm -rf "$stage"' EXIT
# No bus and no display: an answer that started anything would show it in its time.
export DBUS_SESSION_BUS_ADDRESS="unix:path=$stage/no-bus" HOME="$stage"
unset DISPLAY WAYLAND_DISPLAY
printf '%-22s %12s %12s\n' "program" "--version ms" "--help ms"
printf '%-22s %12s %12s\n' "/bin/true" "$(median_ms /bin/true)" "-"
for program in "$build"/bin/orvik-*; do
    [[ -x "$program" ]] || continue
    printf '%-22s %12s %12s\n' "$(basename "$program")" "$(median_ms "$program" --version)" "$(median_ms "$program" --help)"
done
echo
# Exec to bus name beside the bare Qt D-Bus program (the first row): the median time and the CPU a start
# took, each also as a multiple of the bare program's.
"$root/cmake/own_runtime.sh" "$build/bench-runtime" "$build/bin/startup_benchmark" --benchmark_repetitions=3 \
    --benchmark_display_aggregates_only=true 2>/dev/null | awk '
    /ERROR/ { print; next }
    /_median/ {
        split($1, name, "/"); ms = $2; cpu = $NF; sub(/^cpu_ms=/, "", cpu)
        if (name[2] == "BareQtDBus") { bareMs = ms; bareCpu = cpu }
        if (!header++) printf "%-22s %10s %8s %10s %8s\n", "program", "bus ms", "x bare", "cpu ms", "x bare"
        printf "%-22s %10.1f %8s %10.1f %8s\n", name[2], ms, bareMs ? sprintf("%.2f", ms / bareMs) : "-", cpu,
            bareCpu ? sprintf("%.2f", cpu / bareCpu) : "-"
    }'
