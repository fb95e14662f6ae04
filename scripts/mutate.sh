#!/usr/bin/env bash
# Finds behaviour no test checks: makes single-line mutants of chosen source lines (scripts/mutants.pl: a
# comparison flipped, a boundary moved, && and || swapped, a condition negated, a statement dropped, a number
# off by one, two arguments swapped), rebuilds what each feeds in an existing build tree and runs the tests of
# the file's folder (its CTest label). Prints one line per mutant; the output of each one killed or not built
# is kept in a log folder that outlives the run (named at the start and the end):
#
#     fwu_manager/QXFwuCodes.cpp:42: < to >=: killed by FwuCodes.Table (log 3.log)
#     fwu_manager/QXFwuCodes.cpp:42: < to <=: survived
#     fwu_manager/QXFwuCodes.cpp:42: statement dropped: did not build (log 5.log)
#
#     scripts/mutate.sh [options] [<spec>...]
#
# A spec is <file> (every line of it), <file>:<line>[-<line>] or <file>:<function> (each definition of the
# function, "run" or "Class::run"), the file relative to the checkout. Without specs it takes the lines the
# change touches against --base (git diff against it, uncommitted edits included), leaving out tests/, fuzz/
# and benchmarks/. The tree must be configured from this checkout (by default build-release-tests/, built or
# not). Neither the checkout nor the tree is changed: the work runs in a private mount namespace (root, or an
# unprivileged user namespace) where the tree lies under an overlay (a copy where overlays are refused) and
# each mutated file is mounted over its source; both go when the script ends. The overlay reads the tree as it
# is: build nothing in it while the script runs, or its verdicts mix both builds. Slow (a rebuild and a
# folder's tests per mutant): not part of CI.
#
#   --build <tree>      the build tree (default: build-release-tests)
#   --base <rev>        the commit the change is measured against (default: main)
#   --label <label>     run the tests of this CTest label instead of the file's top folder (repeatable)
#   --tests <regex>     only the label's tests whose names match (ctest -R), to try a new test quickly
#   --target <name>     build only this target (and what it needs) rather than the whole tree (repeatable)
#   --timeout <s>       time-out of one test (default 180)
#   --jobs <n>          tests at once, and compilations at once unless --build-jobs says (default: processors)
#   --build-jobs <n>    compilations at once (ninja -j; default: --jobs)
#   --logs <folder>     where the outputs are kept (default: a new mutate-logs.XXXXXX in $TMPDIR or /tmp)
#   --list              only print the mutants the specs make, "<file>:<line>: <what>: <new text>", and stop
#   --no-baseline       skip the first run of each label on the unmutated code (which otherwise sets aside
#                       tests that fail already, so they kill no mutant)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
usage() { sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; }

if [ "${1:-}" = "--inside-namespace" ]; then
    inside=1
    shift
else
    inside=0
fi

build="$root/build-release-tests"
base=main
timeout=180
jobs="$(nproc)"
build_jobs=""
logs=""
list=0
labels=()
tests=""
targets=()
baseline=1
specs=()
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build="$2"; shift 2 ;;
        --base) base="$2"; shift 2 ;;
        --label) labels+=("$2"); shift 2 ;;
        --tests) tests="$2"; shift 2 ;;
        --target) targets+=("$2"); shift 2 ;;
        --timeout) timeout="$2"; shift 2 ;;
        --jobs) jobs="$2"; shift 2 ;;
        --build-jobs) build_jobs="$2"; shift 2 ;;
        --logs) logs="$2"; shift 2 ;;
        --list) list=1; shift ;;
        --no-baseline) baseline=0; shift ;;
        -h|--help) usage; exit 0 ;;
        -*) echo "mutate.sh: unknown option $1" >&2; exit 2 ;;
        *) specs+=("$1"); shift ;;
    esac
done
[ -n "$build_jobs" ] || build_jobs="$jobs"
for count in "$jobs" "$build_jobs"; do
    [[ "$count" =~ ^[1-9][0-9]*$ ]] || { echo "mutate.sh: $count is no number of jobs" >&2; exit 2; }
done

# "<file>:<first>-<last>" for each spec: a whole file, a line, a range or a function's definitions.
resolve_spec() {  # spec
    local file="${1%%:*}" what="" range
    [ "$file" = "$1" ] || what="${1#*:}"
    if [ ! -f "$root/$file" ]; then
        echo "mutate.sh: no file $file" >&2
        return 1
    fi
    if [ -z "$what" ]; then
        echo "$file:1-$(wc -l <"$root/$file")"
    elif [[ "$what" =~ ^[0-9]+$ ]]; then
        echo "$file:$what-$what"
    elif [[ "$what" =~ ^[0-9]+-[0-9]+$ ]]; then
        echo "$file:$what"
    else
        perl "$root/scripts/mutants.pl" --function "$root/$file" "$what" | while IFS= read -r range; do
            echo "$file:$range"
        done
        [ "${PIPESTATUS[0]}" = 0 ]
    fi
}

if [ "$inside" = 0 ] && [ ${#specs[@]} -gt 0 ]; then
    resolved=()
    for spec in "${specs[@]}"; do
        lines="$(resolve_spec "$spec")" || exit 2
        mapfile -t -O "${#resolved[@]}" resolved <<<"$lines"
    done
    specs=("${resolved[@]}")
fi

if [ "$list" = 1 ]; then
    [ ${#specs[@]} -gt 0 ] || { echo "mutate.sh: --list needs specs" >&2; exit 2; }
    for spec in "${specs[@]}"; do
        file="${spec%%:*}" range="${spec#*:}"
        # shellcheck disable=SC2046
        perl "$root/scripts/mutants.pl" --list "$root/$file" $(seq "${range%-*}" "${range#*-}") | sed "s|^|$file:|"
    done
    exit 0
fi

build="$(cd "$build" 2>/dev/null && pwd -P)" || { echo "mutate.sh: no build tree there" >&2; exit 2; }

if [ "$inside" = 0 ]; then
    [ -f "$build/build.ninja" ] || { echo "mutate.sh: $build is no Ninja build tree" >&2; exit 2; }
    configured_from="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")"
    if [ "$(cd "$configured_from" && pwd -P)" != "$(cd "$root" && pwd -P)" ]; then
        echo "mutate.sh: $build was configured from $configured_from, not from this checkout" >&2
        exit 2
    fi
    if [ ${#specs[@]} -eq 0 ]; then
        # The new side of each hunk of the change: "+<start>,<count>" (count 0 is a pure removal).
        mapfile -t specs < <(git -C "$root" diff -U0 --no-color --no-ext-diff "$base" -- '*.cpp' '*.h' | awk '
            /^\+\+\+ / { file = ($2 == "/dev/null") ? "" : substr($2, 3); next }
            /^@@/ && file != "" {
                split($3, range, ",")
                start = substr(range[1], 2); count = (2 in range) ? range[2] : 1
                if (count > 0) print file ":" start "-" (start + count - 1)
            }' | grep -Ev '(^|/)(tests|fuzz|benchmarks)/' || true)
        if [ ${#specs[@]} -eq 0 ]; then
            echo "mutate.sh: the change against $base touches no source line"
            exit 0
        fi
    fi
    if [ -z "$logs" ]; then
        logs="$(mktemp -d "${TMPDIR:-/tmp}/mutate-logs.XXXXXX")"
    else
        mkdir -p "$logs"
    fi
    logs="$(cd "$logs" && pwd -P)"
    echo "mutate.sh: outputs kept in $logs"
    scratch="$(mktemp -d "${TMPDIR:-/tmp}/mutate.XXXXXX")"
    trap 'rm -rf "$scratch"' EXIT
    printf '%s\n' "${specs[@]}" >"$scratch/specs"
    options=(--build "$build" --timeout "$timeout" --jobs "$jobs" --build-jobs "$build_jobs" --logs "$logs")
    [ "$baseline" = 1 ] || options+=(--no-baseline)
    [ -z "$tests" ] || options+=(--tests "$tests")
    for target in "${targets[@]}"; do options+=(--target "$target"); done
    for label in "${labels[@]}"; do options+=(--label "$label"); done
    namespace=(unshare --mount --propagation private)
    [ "$(id -u)" = 0 ] || namespace=(unshare --mount --map-root-user --propagation private)
    MUTATE_SCRATCH="$scratch" "${namespace[@]}" bash "$0" --inside-namespace "${options[@]}" && status=0 || status=$?
    rmdir "$logs" 2>/dev/null || echo "mutate.sh: outputs kept in $logs"
    exit "$status"
fi

# From here on in the private mount namespace: whatever is mounted goes with it.
scratch="$MUTATE_SCRATCH"
mkdir -p "$scratch/upper" "$scratch/work" "$scratch/mutants" "$scratch/logs"
if ! mount -t overlay overlay -o "lowerdir=$build,upperdir=$scratch/upper,workdir=$scratch/work" "$build" \
    2>/dev/null; then
    cp -a "$build" "$scratch/copy"
    mount --bind "$scratch/copy" "$build"
fi

build_tree() {  # log
    ninja -C "$build" -j "$build_jobs" "${targets[@]}" >"$1" 2>&1
}

# The tests that failed in the last ctest run, one "<name> (<why>)" a line, in the order they ended. The
# names come from ctest's own list of failures, whole, whatever they hold (a value-parameterized test's
# "Prefix/Fixture.Test/value"); the progress lines of its log (argument) give the order and the why.
failed_list="$build/Testing/Temporary/LastTestsFailed.log"
failed_tests() {  # log
    [ -f "$failed_list" ] || return 0
    awk '
        FNR == NR { number = $0; sub(/:.*/, "", number); name[number] = substr($0, length(number) + 2); next }
        match($0, /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: /) && index($0, "***") {
            number = $0; sub(/^ *[0-9]+\/[0-9]+ +Test +#/, "", number); sub(/:.*/, "", number)
            if (!(number in name) || (number in shown)) next
            why = substr($0, index($0, "***") + 3); sub(/ +[0-9.]+ sec.*$/, "", why); sub(/ +$/, "", why)
            print name[number] " (" why ")"; shown[number] = 1
        }
        END { for (number in name) if (!(number in shown)) print name[number] " (Failed)" }
    ' "$failed_list" "$1"
}

# Only the tests --tests names, when it does.
chosen=()
[ -z "$tests" ] || chosen=(-R "$tests")

run_tests() {  # label exclude-regex log
    local exclude=()
    [ -z "$2" ] || exclude=(-E "$2")
    rm -f "$failed_list"
    ctest --test-dir "$build" -L "^$1\$" "${chosen[@]}" "${exclude[@]}" -j "$jobs" --timeout "$timeout" --stop-on-failure \
        --output-on-failure >"$3" 2>&1
}

if ! build_tree "$scratch/logs/tree"; then
    echo "mutate.sh: the tree does not build before any mutation:" >&2
    tail -20 "$scratch/logs/tree" >&2
    exit 1
fi

declare -A excluded tested
label_ready() {  # label: runs the label once unmutated; false when it has no tests
    local label="$1" log="$logs/baseline-$1.log"
    [ -z "${tested[$label]:-}" ] || return "${tested[$label]}"
    excluded[$label]=""
    # Read whole before looking: grep -q leaving early would end ctest with SIGPIPE, a failure under pipefail.
    local listed
    listed="$(ctest --test-dir "$build" -N -L "^$label\$" "${chosen[@]}" 2>&1)" || true
    if ! grep -q 'Test *#' <<<"$listed"; then
        echo "mutate.sh: no tests carry the label $label:" >&2
        tail -5 <<<"$listed" >&2
        tested[$label]=1
        return 1
    fi
    tested[$label]=0
    [ "$baseline" = 1 ] || return 0
    # Without --stop-on-failure here, to see every test that fails already.
    rm -f "$failed_list"
    ctest --test-dir "$build" -L "^$label\$" "${chosen[@]}" -j "$jobs" --timeout "$timeout" --output-on-failure \
        >"$log" 2>&1 || true
    local names
    names="$(failed_tests "$log" | sed 's/ ([^()]*)$//')"
    if [ -n "$names" ]; then
        echo "mutate.sh: set aside, failing before any mutation (output in $log): ${names//$'\n'/; }" >&2
        excluded[$label]="^($(sed 's/[][\.*^$()+?{}|]/\\&/g' <<<"$names" | paste -sd '|'))\$"
    else
        rm -f "$log"
    fi
}

mutants=0 killed=0 survived=0 unbuilt=0
declare -A lines_of
files=()
while IFS= read -r spec; do
    file="${spec%%:*}" range="${spec#*:}"
    from="${range%-*}" to="${range#*-}"
    if [ ! -f "$root/$file" ]; then
        echo "mutate.sh: no file $file" >&2
        continue
    fi
    [ -n "${lines_of[$file]+set}" ] || files+=("$file")
    lines_of[$file]="${lines_of[$file]:-} $(seq "$from" "$to" | tr '\n' ' ')"
done <"$scratch/specs"

for file in "${files[@]}"; do
    source="$root/$file"
    set_labels=("${labels[@]}")
    [ ${#set_labels[@]} -gt 0 ] || set_labels=("${file%%/*}")
    ready=()
    for label in "${set_labels[@]}"; do
        label_ready "$label" && ready+=("$label")
    done
    [ ${#ready[@]} -gt 0 ] || continue
    folder="$scratch/mutants/${file//\//_}"
    mkdir -p "$folder"
    # shellcheck disable=SC2086
    perl "$root/scripts/mutants.pl" --into "$folder" "$source" ${lines_of[$file]}
    [ -f "$folder/index" ] || continue
    while IFS=$'\t' read -r n line what; do
        mutants=$((mutants + 1))
        log="$logs/$mutants.log"
        { echo "$file:$line: $what"; diff -u --label "$file" --label mutant "$source" "$folder/$n" || true; echo; } >"$log"
        # A fresh copy each time: its new modification time is what makes Ninja rebuild from it.
        cp "$folder/$n" "$scratch/current"
        mount --bind "$scratch/current" "$source"
        verdict=survived
        if ! build_tree "$scratch/logs/build"; then
            verdict="did not build (log $mutants.log)"
            cat "$scratch/logs/build" >>"$log"
        else
            for label in "${ready[@]}"; do
                if ! run_tests "$label" "${excluded[$label]}" "$scratch/logs/tests"; then
                    first="$(failed_tests "$scratch/logs/tests" | sed -n 1p)"
                    first="${first% (Failed)}"
                    verdict="killed by ${first:-ctest, no test named} (log $mutants.log)"
                    cat "$scratch/logs/tests" >>"$log"
                    break
                fi
            done
        fi
        [ "$verdict" != survived ] || rm -f "$log"
        umount "$source"
        case "$verdict" in
            survived) survived=$((survived + 1)) ;;
            "did not build"*) unbuilt=$((unbuilt + 1)) ;;
            *) killed=$((killed + 1)) ;;
        esac
        echo "$file:$line: $what: $verdict"
    done <"$folder/index"
    # Back to the file as it is, newer than the last mutant's objects, before the next file's mutants.
    cp "$source" "$scratch/current"
    mount --bind "$scratch/current" "$source"
    build_tree "$scratch/logs/restore" || { echo "mutate.sh: $file no longer builds unmutated" >&2; exit 1; }
    umount "$source"
done
echo "mutate.sh: $mutants mutants: $killed killed, $survived survived, $unbuilt did not build"
