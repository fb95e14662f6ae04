#!/bin/sh
# Every program answers its command line before it starts anything: --help and -h (its usage on standard
# output, exit 0), --version ("<command> <version>", exit 0) and an unknown option (the usage on standard error,
# exit 2), in a scratch home with no bus and no display, where a program that started would complain or
# leave its trace file and preferences behind. None of these answers loads Qt (the program's front answers
# them, platform/app/program_front.h), and a front without its body says so and exits 1.
#     command_line_test.sh <suite version> <program>...
set -eu
version=$1
shift
stage_prefix=orvik-command-line
. "$(dirname "$0")/no_session_stage.sh"
for program in "$@"; do
    name=$(basename "$program")
    for case in --help -h --version --no-such-option; do
        status=0
        (cd "$stage" && "$program" "$case") >"$stage/out" 2>"$stage/err" || status=$?
        case "$case" in
        --help | -h)
            [ "$status" = 0 ] || fail "$name $case exited $status"
            head -1 "$stage/out" | grep -q "^Usage: $name" || fail "$name --help printed no usage"
            grep -q "^Options:" "$stage/out" && grep -q -- "--version" "$stage/out" || fail "$name --help lists no options"
            [ ! -s "$stage/err" ] || fail "$name --help wrote on standard error: $(cat "$stage/err")"
            ;;
        --version)
            [ "$status" = 0 ] || fail "$name --version exited $status"
            [ "$(cat "$stage/out")" = "$name $version" ] || fail "$name --version printed \"$(cat "$stage/out")\""
            [ ! -s "$stage/err" ] || fail "$name --version wrote on standard error: $(cat "$stage/err")"
            ;;
        *)
            [ "$status" = 2 ] || fail "$name $case exited $status, not 2"
            [ ! -s "$stage/out" ] || fail "$name $case wrote on standard output"
            grep -q "unknown option '$case'" "$stage/err" || fail "$name $case did not name the option"
            grep -q "^Usage: $name" "$stage/err" || fail "$name $case printed no usage on standard error"
            ;;
        esac
        # A sanitizer build links each front with its body (cmake/OrvikTargets.cmake): Qt comes with it there.
        if [ "${ORVIK_FRONT_LINKED_WITH_BODY:-0}" != 1 ]; then
            LD_DEBUG=libs LD_DEBUG_OUTPUT="$stage/loaded" "$program" "$case" >/dev/null 2>&1 || true
            ! grep -qs "libQt6" "$stage"/loaded.* || fail "$name $case loaded Qt"
        fi
        rm -f "$stage"/loaded.*
        left=$(find "$HOME" "$stage" -mindepth 1 -not -path "$HOME" -not -name out -not -name err -not -name home | head -1)
        [ -z "$left" ] || fail "$name $case started something: it left $left"
    done
done
# A front copied away from its body starts nothing. Where the front is linked with its body (a sanitizer build,
# whose fronts search for it as installed), the loader refuses the copy before the front can say so: the
# build that ships is the one checked.
mkdir "$stage/bin"
cp "$1" "$stage/bin/"
status=0
"$stage/bin/$(basename "$1")" >"$stage/out" 2>"$stage/err" || status=$?
if [ "${ORVIK_FRONT_LINKED_WITH_BODY:-0}" != 1 ]; then
    [ "$status" = 1 ] || fail "$(basename "$1") without its body exited $status"
    grep -q "cannot load" "$stage/err" || fail "$(basename "$1") without its body did not say so: $(cat "$stage/err")"
else
    [ "$status" != 0 ] || fail "$(basename "$1") without its body exited 0"
fi
echo "PASS: $# programs"
