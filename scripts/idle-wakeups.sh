#!/usr/bin/env bash
# Counts how often a running process wakes: the context switches of all its threads over a stretch of
# time (20 s unless given), read from /proc/<pid>/task/*/status, printed per second. A thread that ends
# in the meantime takes its count with it, so run it on a process that is idle.
#
#   scripts/idle-wakeups.sh <pid> [seconds]
set -euo pipefail
pid=${1:?usage: idle-wakeups.sh <pid> [seconds]}
seconds=${2:-20}
switches() {
    cat /proc/"$pid"/task/*/status 2>/dev/null |
        awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { total += $2 } END { print total + 0 }'
}
[[ -d /proc/$pid ]] || { echo "idle-wakeups.sh: no process $pid" >&2; exit 1; }
before=$(switches)
sleep "$seconds"
[[ -d /proc/$pid ]] || { echo "idle-wakeups.sh: process $pid ended" >&2; exit 1; }
after=$(switches)
awk -v n=$((after - before)) -v s="$seconds" -v name="$(cat /proc/"$pid"/comm)" \
    'BEGIN { printf "%s: %d wake-ups in %d s, %.2f per second (goal: fewer than 1)\n", name, n, s, n / s }'
