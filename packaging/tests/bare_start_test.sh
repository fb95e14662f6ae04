#!/bin/sh
# Every program started as a user would, in a login that has no session bus and no display yet (or a shell
# over ssh), says why it cannot run and exits 1: not a crash (Qt aborts without a display) and not a
# service that runs on with nothing to serve. The windowed programs name the display, the others the bus.
#     bare_start_test.sh <program>...
set -eu
stage_prefix=orvik-bare-start
. "$(dirname "$0")/no_session_stage.sh"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
for program in "$@"; do
    name=$(basename "$program")
    status=0
    (cd "$stage" && timeout 60 "$program") >"$stage/out" 2>"$stage/err" </dev/null || status=$?
    [ "$status" != 124 ] || fail "$name ran on without a bus or a display"
    [ "$status" = 1 ] || fail "$name exited $status, not 1: $(cat "$stage/err")"
    grep -q "no display\|no session bus\|no D-Bus session bus" "$stage/err" ||
        fail "$name did not say why: $(cat "$stage/err")"
    ! grep -q "Reinstalling" "$stage/err" || fail "$name left it to Qt to explain"
done
echo "PASS: $# programs"
