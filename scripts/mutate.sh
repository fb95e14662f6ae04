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
#   --coverage <map>    run only the tests that reach the mutant's line, as scripts/coverage-map.py found them
#                       (a line holding no code run on its own, such as a constant, takes every test reaching
#                       the file; one reached only by a test of unknown name takes its label's tests); a mutant
#                       of a line no test reaches is told so at once, unbuilt. Tests with a RESOURCE_LOCK or RUN_SERIAL run one
#                       mutate.sh at a time, so several can run side by side on the tree's overlays
#   --tree-lock <name>  a RESOURCE_LOCK that guards only files of the tree, which each overlay has its own
#                       copy of: its tests need not wait for another mutate.sh (repeatable)
#   --tests <regex>     only the label's tests whose names match (ctest -R), to try a new test quickly
#   --exclude <regex>   none of the tests whose names match (ctest -E): a first pass without the slowest tests,
#                       whose survivors a second pass without it tries again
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
coverage=""
exclude_tests=""
tree_locks=()
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build="$2"; shift 2 ;;
        --base) base="$2"; shift 2 ;;
        --label) labels+=("$2"); shift 2 ;;
        --tests) tests="$2"; shift 2 ;;
        --exclude) exclude_tests="$2"; shift 2 ;;
        --tree-lock) tree_locks+=("$2"); shift 2 ;;
        --coverage) coverage="$2"; shift 2 ;;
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
    # A run cut off where no exit trap runs (killed outright, the machine shut down) leaves its copy of the tree
    # behind, gigabytes each: every one whose owner has gone goes now. A run of another user is still there.
    for stale in "${TMPDIR:-/tmp}"/mutate.*/; do
        owner="$(cat "$stale/owner" 2>/dev/null)" || continue
        [ -d "/proc/$owner" ] || rm -rf "$stale" 2>/dev/null || true
    done
    scratch="$(mktemp -d "${TMPDIR:-/tmp}/mutate.XXXXXX")"
    trap 'rm -rf "$scratch"' EXIT
    echo $$ >"$scratch/owner"
    printf '%s\n' "${specs[@]}" >"$scratch/specs"
    options=(--build "$build" --timeout "$timeout" --jobs "$jobs" --build-jobs "$build_jobs" --logs "$logs")
    if [ -n "$coverage" ]; then
        [ -f "$coverage" ] || { echo "mutate.sh: no coverage map $coverage" >&2; exit 2; }
        options+=(--coverage "$(cd "$(dirname "$coverage")" && pwd -P)/$(basename "$coverage")")
    fi
    [ "$baseline" = 1 ] || options+=(--no-baseline)
    [ -z "$tests" ] || options+=(--tests "$tests")
    [ -z "$exclude_tests" ] || options+=(--exclude "$exclude_tests")
    for target in "${targets[@]}"; do options+=(--target "$target"); done
    for label in "${labels[@]}"; do options+=(--label "$label"); done
    for lock in "${tree_locks[@]}"; do options+=(--tree-lock "$lock"); done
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

# Only the tests --tests names, when it does, and none --exclude names.
chosen=()
[ -z "$tests" ] || chosen=(-R "$tests")
# Tests set aside as failing already, joined with those --exclude names, as one ctest -E.
skipping() {  # regex-or-nothing
    local joined="$1"
    [ -z "$exclude_tests" ] || joined="${joined:+($joined)|}($exclude_tests)"
    [ -z "$joined" ] || echo "-E"$'\n'"$joined"
}

run_tests() {  # label exclude-regex log
    local exclude=()
    mapfile -t exclude < <(skipping "$2")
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
    local skip=()
    mapfile -t skip < <(skipping "")
    listed="$(ctest --test-dir "$build" -N -L "^$label\$" "${chosen[@]}" "${skip[@]}" 2>&1)" || true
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
    ctest --test-dir "$build" -L "^$label\$" "${chosen[@]}" "${skip[@]}" -j "$jobs" --timeout "$timeout" --output-on-failure \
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

# With a coverage map, for each test: "<number>\t<1 when it is RUN_SERIAL or holds a lock not --tree-lock>\t<name>\t
# <labels>\t<the tree's outputs its command names>\t<1 when --exclude names it>" (ctest numbers the tests it
# leaves after -E anew, so -I and -E cannot go together: the numbers are picked here instead); and the tree's programs (the outputs under bin/ and
# lib/orvik/ no test names as its command), which scripted tests start without naming them. A mutant is built
# into these alone: the programs and the named outputs of the tests it runs, not every benchmark and fuzzer.
if [ -n "$coverage" ]; then
    ninja -C "$build" -t targets all | sed 's/: [^:]*$//' >"$scratch/outputs"
    ctest --test-dir "$build" --show-only=json-v1 | python3 -c '
import json, os, re, sys
build, outputs_file, programs_file, exclude = sys.argv[1:5]
tree_locks = set(sys.argv[5:])
outputs = set(open(outputs_file).read().split("\n"))
named = set()
for number, test in enumerate(json.load(sys.stdin)["tests"], start=1):
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    locked = bool(properties.get("RUN_SERIAL") or set(properties.get("RESOURCE_LOCK", [])) - tree_locks)
    labels = properties.get("LABELS", [])
    targets = []
    for argument in test.get("command", []):
        path = os.path.relpath(argument.split("=", 1)[-1], build)
        if path in outputs and path not in targets:
            targets.append(path)
    named.update(targets)
    left_out = bool(exclude) and re.search(exclude, test["name"]) is not None
    print(number, int(locked), test["name"], " ".join(labels), " ".join(targets), int(left_out), sep="\t")
with open(programs_file, "w") as programs:
    for output in sorted(outputs - named):
        if output.startswith(("bin/", "lib/orvik/")):
            print(output, file=programs)
' "$build" "$scratch/outputs" "$scratch/programs" "$exclude_tests" "${tree_locks[@]}" >"$scratch/tests"
    mapfile -t programs <"$scratch/programs"
fi

# The numbers of the tests that reach a line, one a line; "*" when a test of unknown name does; nothing when
# none does. A line the map leaves out holds no code run on its own: a statement's later line, or a value used
# elsewhere (a constant, a table's entry, a member's first value). The code lines around it need not be where
# it is used, so every test that reaches the file stands in.
tests_reaching() {  # file line
    awk -F'\t' -v file="$1" -v line="$2" '
        FNR == NR { number[$3] = $1; next }
        {
            at = $1; sub(/.*:/, "", at); name = substr($1, 1, length($1) - length(at) - 1)
            if (name != file) next
            if (at + 0 == line) exact = $0
            entries[++count] = $0
        }
        END {
            if (exact != "") { delete entries; entries[1] = exact }
            for (e in entries) {
                fields = split(entries[e], field, "\t")
                for (i = 2; i <= fields; i++) {
                    if (field[i] == "*") { print "*"; exit }
                    if (field[i] in number && !(field[i] in shown)) { print number[field[i]]; shown[field[i]] = 1 }
                }
            }
        }' "$scratch/tests" "$coverage"
}

# The given test numbers less those --exclude names.
left_in() {  # numbers...
    awk -F'\t' -v picked="$*" '
        BEGIN { count = split(picked, list, " "); for (i = 1; i <= count; i++) wanted[list[i]] = 1 }
        ($1 in wanted) && $6 != 1 { print $1 }' "$scratch/tests"
}

declare -A failing_already
# Runs each of the given tests not yet run unmutated, and sets aside those that fail.
baseline_numbers() {  # numbers...
    local fresh=() number
    for number in $(left_in "$@"); do
        [ -n "${failing_already[$number]+set}" ] || { fresh+=("$number"); failing_already[$number]=0; }
    done
    [ ${#fresh[@]} -gt 0 ] && [ "$baseline" = 1 ] || return 0
    local log="$logs/baseline-$((++baselines)).log"
    rm -f "$failed_list"
    ctest --test-dir "$build" -I "0,0,0,$(IFS=,; echo "${fresh[*]}")" -j "$jobs" --timeout "$timeout" \
        --output-on-failure >"$log" 2>&1 || true
    local name names=""
    while IFS= read -r name; do
        name="${name% (*)}"
        number="$(awk -F'\t' -v name="$name" '$3 == name { print $1 }' "$scratch/tests")"
        [ -z "$number" ] || { failing_already[$number]=1; names+="$name; "; }
    done < <(failed_tests "$log")
    if [ -n "$names" ]; then
        echo "mutate.sh: set aside, failing before any mutation (output in $log): ${names%; }" >&2
    else
        rm -f "$log"
    fi
}
baselines=0

# Runs the given tests, false at the first that fails: first those of the labels the file's tests carry (the
# quick unit tests that kill most mutants), then the others, then those holding a lock, one mutate.sh at a time.
run_numbers() {  # log numbers...
    local log="$1" own=() others=() locked=() picked=() number group
    shift
    for number in $(left_in "$@"); do
        [ "${failing_already[$number]:-0}" = 1 ] || picked+=("$number")
    done
    while read -r group number; do
        case "$group" in
            own) own+=("$number") ;;
            others) others+=("$number") ;;
            *) locked+=("$number") ;;
        esac
    done < <(awk -F'\t' -v picked="${picked[*]}" -v labels=" ${set_labels[*]} " '
        BEGIN { count = split(picked, list, " "); for (i = 1; i <= count; i++) wanted[list[i]] = 1 }
        $1 in wanted {
            split($4, label, " ")
            print ($2 == 1 ? "locked" : index(labels, " " label[1] " ") ? "own" : "others"), $1
        }' "$scratch/tests")
    local run=(ctest --test-dir "$build" -j "$jobs" --timeout "$timeout" --stop-on-failure --output-on-failure)
    rm -f "$failed_list"
    if [ ${#own[@]} -gt 0 ]; then
        "${run[@]}" -I "0,0,0,$(IFS=,; echo "${own[*]}")" >"$log" 2>&1 || return 1
    fi
    if [ ${#others[@]} -gt 0 ]; then
        "${run[@]}" -I "0,0,0,$(IFS=,; echo "${others[*]}")" >"$log" 2>&1 || return 1
    fi
    if [ ${#locked[@]} -gt 0 ]; then
        flock "${TMPDIR:-/tmp}/mutate-locked-tests.lock" "${run[@]}" -I "0,0,0,$(IFS=,; echo "${locked[*]}")" \
            >"$log" 2>&1 || return 1
    fi
    return 0
}

mutants=0 killed=0 survived=0 unbuilt=0 unreached=0
mutant_targets=()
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

killed_by() {  # tests-log mutant-log: sets the verdict from the first test that failed
    local first
    first="$(failed_tests "$1" | sed -n 1p)"
    first="${first% (Failed)}"
    verdict="killed by ${first:-ctest, no test named} (log $mutants.log)"
    cat "$1" >>"$2"
}

for file in "${files[@]}"; do
    source="$root/$file"
    set_labels=("${labels[@]}")
    [ ${#set_labels[@]} -gt 0 ] || set_labels=("${file%%/*}")
    ready=()
    if [ -z "$coverage" ] || grep -q "^$file:[0-9]*"$'\t''\*' "$coverage"; then
        for label in "${set_labels[@]}"; do
            label_ready "$label" && ready+=("$label")
        done
        [ ${#ready[@]} -gt 0 ] || [ -n "$coverage" ] || continue
    fi
    if [ -n "$coverage" ]; then
        mapfile -t reaching < <(awk -F'\t' -v file="$file" '
            FNR == NR { number[$3] = $1; next }
            index($1, file ":") == 1 { for (i = 2; i <= NF; i++) if ($i in number) print number[$i] }
        ' "$scratch/tests" "$coverage" | sort -nu)
        baseline_numbers "${reaching[@]}"
    fi
    folder="$scratch/mutants/${file//\//_}"
    mkdir -p "$folder"
    # shellcheck disable=SC2086
    perl "$root/scripts/mutants.pl" --into "$folder" "$source" ${lines_of[$file]}
    [ -f "$folder/index" ] || continue
    while IFS=$'\t' read -r n line what; do
        mutants=$((mutants + 1))
        log="$logs/$mutants.log"
        selected=()
        if [ -n "$coverage" ]; then
            mapfile -t selected < <(tests_reaching "$file" "$line")
            if [ ${#selected[@]} -eq 0 ]; then
                unreached=$((unreached + 1))
                echo "$file:$line: $what: reached by no test"
                continue
            fi
            [ "${selected[0]}" != "*" ] || selected=()
        fi
        mutant_targets=("${targets[@]}")
        if [ ${#selected[@]} -gt 0 ] && [ ${#targets[@]} -eq 0 ]; then
            mapfile -t mutant_targets < <(awk -F'\t' -v picked="${selected[*]}" '
                BEGIN { count = split(picked, list, " "); for (i = 1; i <= count; i++) wanted[list[i]] = 1 }
                $1 in wanted { count = split($5, output, " "); for (i = 1; i <= count; i++) print output[i] }
            ' "$scratch/tests" | sort -u)
            mutant_targets+=("${programs[@]}")
        fi
        { echo "$file:$line: $what"; diff -u --label "$file" --label mutant "$source" "$folder/$n" || true; echo; } >"$log"
        # A fresh copy each time: its new modification time is what makes Ninja rebuild from it.
        cp "$folder/$n" "$scratch/current"
        mount --bind "$scratch/current" "$source"
        verdict=survived
        if ! ninja -C "$build" -j "$build_jobs" "${mutant_targets[@]}" >"$scratch/logs/build" 2>&1; then
            verdict="did not build (log $mutants.log)"
            cat "$scratch/logs/build" >>"$log"
        elif [ ${#selected[@]} -gt 0 ]; then
            if ! run_numbers "$scratch/logs/tests" "${selected[@]}"; then
                killed_by "$scratch/logs/tests" "$log"
            fi
        else
            for label in "${ready[@]}"; do
                if ! run_tests "$label" "${excluded[$label]}" "$scratch/logs/tests"; then
                    killed_by "$scratch/logs/tests" "$log"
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
summary="mutate.sh: $mutants mutants: $killed killed, $survived survived, $unbuilt did not build"
[ -z "$coverage" ] || summary+=", $unreached reached by no test"
echo "$summary"
