#!/bin/sh
# Runs one test program with scratch places of its own, so that test programs run side by side (ctest -j,
# or other build trees on the same machine) never see each other's device locks, shared device table or files:
# a private runtime folder (the lock folder lies in it), a private home with its XDG folders, and System V
# keys taken from this process's id, unique among the processes that run now, and a temporary folder of its
# own (TMPDIR: umockdev testbeds and test scratch folders land there, and a name taken from a process id
# that returns cannot meet a folder left by an earlier program). Child programs inherit them, so a test and
# the programs it starts share one lock folder and one table. Everything is removed when the program ends.
#
#     own_runtime.sh <runtime parent folder> <program> [arguments...]
set -u

parent=$1
shift
mkdir -p "$parent" || exit 1
runtime=$(mktemp -d "$parent/run.XXXXXX") || exit 1
chmod 700 "$runtime"
# A home of its own too: programs side by side unpacked firmware into one work folder and read each other's
# preference files.
home=$(mktemp -d "$parent/home.XXXXXX") || exit 1
HOME=$home
XDG_CONFIG_HOME=$home/config
XDG_DATA_HOME=$home/data
ORVIK_SYSCONF_DIR=$home/etc
export HOME XDG_CONFIG_HOME XDG_DATA_HOME ORVIK_SYSCONF_DIR

# Under the machine's own temporary folder rather than the runtime folder: socket paths in it (umockdev's
# device nodes) must stay within the 108 bytes a socket address holds, however deep the build tree lies.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvik-run.XXXXXX") || exit 1
TMPDIR=$scratch
export TMPDIR

XDG_RUNTIME_DIR=$runtime
ORVIK_SHM_KEY=$((0x10000000 + $$))
ORVIK_SEM_KEY=$((0x20000000 + $$))
export XDG_RUNTIME_DIR ORVIK_SHM_KEY ORVIK_SEM_KEY
unset ORVIK_LOCK_DIR

child=
cleanup() {
    ipcrm -M "$ORVIK_SHM_KEY" 2>/dev/null
    ipcrm -S "$ORVIK_SEM_KEY" 2>/dev/null
    rm -rf "$runtime" "$home" "$scratch"
}
forward() {
    [ -n "$child" ] && kill -"$1" "$child" 2>/dev/null
}
trap 'forward TERM' TERM
trap 'forward INT' INT
trap 'forward HUP' HUP

"$@" 0<&0 &
child=$!
# A signal interrupts the wait; the program's own end is the one that counts.
while :; do
    wait "$child"
    status=$?
    kill -0 "$child" 2>/dev/null || break
done
cleanup
exit "$status"
