#!/bin/sh
# scripts/mutate.sh end to end on a small project of its own: a function's mutants are built and tried, a
# killing test is named whole even when its name is a value-parameterized GoogleTest's (with spaces, "#",
# brackets), a test failing before any mutation is set aside, and the output of each killed mutant is still
# there once the script has ended. With a coverage map, only the tests reaching the line run, a line no test
# reaches is told so without a build, and a constant's line takes every test reaching the file. A copy of the
# tree left by a run that was cut off goes at the next run. Skipped (77)
# where no private mount namespace can be made.
here="$(cd "$(dirname "$0")" && pwd)"
unshare --mount --propagation private true 2>/dev/null \
    || unshare --mount --map-root-user --propagation private true 2>/dev/null || exit 77
work="$(mktemp -d "${TMPDIR:-/tmp}/mutate-run.XXXXXX")" || exit 1
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/scripts" "$work/lib"
cp "$here/../mutate.sh" "$here/../mutants.pl" "$work/scripts/"
cat >"$work/lib/below.cpp" <<'CODE'
#include <cstdlib>
#include <string>
constexpr int kOffset = 0;
void compare(int a, int b, bool& below)
{
    below = a + kOffset < b;
}

int main(int argc, char** argv)
{
    const int a = std::stoi(argv[1]);
    const int b = std::stoi(argv[2]);
    const bool expected = argc > 3;
    bool below = false;
    compare(a, b, below);
    return below == expected ? EXIT_SUCCESS : EXIT_FAILURE;
}
CODE
cat >"$work/CMakeLists.txt" <<'CODE'
cmake_minimum_required(VERSION 3.20)
project(mutated CXX)
enable_testing()
add_executable(below lib/below.cpp)
add_test(NAME "Values/Below.Holds/0  # GetParam() = 4-byte object <01-00 00-00>" COMMAND below 1 2 yes)
add_test(NAME "Values/Below.Holds/1  # GetParam() = (2, 1)" COMMAND below 2 1)
add_test(NAME "Broken/Below.Fails/0  # GetParam() = [1+1]" COMMAND below 0 0 yes)
set_tests_properties("Values/Below.Holds/0  # GetParam() = 4-byte object <01-00 00-00>"
    "Values/Below.Holds/1  # GetParam() = (2, 1)" "Broken/Below.Fails/0  # GetParam() = [1+1]"
    PROPERTIES LABELS lib)
CODE
cmake -S "$work" -B "$work/build" -G Ninja >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
# Copies of the tree left by runs cut off: the one whose owner has gone is taken away, a live run's is kept.
sleep 0 & gone=$!
wait "$gone"
mkdir -p "$work/mutate.left" "$work/mutate.running"
echo "$gone" >"$work/mutate.left/owner"
echo $$ >"$work/mutate.running/owner"
TMPDIR="$work" "$work/scripts/mutate.sh" --build "$work/build" --jobs 1 --logs "$work/logs" lib/below.cpp:compare \
    >"$work/out" 2>&1
status=$?
expected='lib/below.cpp:6: < to >=: killed by Values/Below.Holds/0  # GetParam() = 4-byte object <01-00 00-00> (log 1.log)
lib/below.cpp:6: < to <=: survived
lib/below.cpp:6: statement dropped: killed by Values/Below.Holds/0  # GetParam() = 4-byte object <01-00 00-00> (log 3.log)'
fail() {
    printf '%s\n--- mutate.sh said (status %s):\n' "$1" "$status"
    cat "$work/out"
    exit 1
}
[ "$status" = 0 ] || fail "mutate.sh failed"
[ "$(grep '^lib/' "$work/out")" = "$expected" ] || fail "expected:
$expected"
grep -q 'set aside, failing before any mutation.*Broken/Below.Fails/0  # GetParam() = \[1+1\]' "$work/out" \
    || fail "the test failing already was not set aside"
grep -q 'below = a + kOffset >= b;' "$work/logs/1.log" && grep -q 'Values/Below.Holds/0' "$work/logs/1.log" \
    || fail "the killed mutant's output is not kept"
[ ! -e "$work/logs/2.log" ] || fail "a survivor's output was kept"
[ ! -e "$work/mutate.left" ] || fail "the copy of a run that has gone was left behind"
[ -e "$work/mutate.running/owner" ] || fail "the copy of a live run was taken away"
[ -z "$(find "$work" -maxdepth 1 -name 'mutate.*' ! -name mutate.running)" ] || fail "the run left its own copy"

# The map says only Holds/1 reaches the comparison and no test reaches main's first line: Holds/0 is never
# run, so the comparison turned round falls to Holds/1 and the dropped one, which Holds/0 alone kills, survives.
tab="$(printf '\t')"
cat >"$work/coverage.map" <<MAP
lib/below.cpp:6${tab}Values/Below.Holds/1  # GetParam() = (2, 1)
lib/below.cpp:11
MAP
TMPDIR="$work" "$work/scripts/mutate.sh" --build "$work/build" --jobs 1 --logs "$work/logs-map" \
    --coverage "$work/coverage.map" lib/below.cpp:6 lib/below.cpp:11 >"$work/out" 2>&1
status=$?
expected='lib/below.cpp:6: < to >=: killed by Values/Below.Holds/1  # GetParam() = (2, 1) (log 1.log)
lib/below.cpp:6: < to <=: survived
lib/below.cpp:6: statement dropped: survived
lib/below.cpp:11: 1 to 2: reached by no test
lib/below.cpp:11: statement dropped: reached by no test'
[ "$status" = 0 ] || fail "mutate.sh --coverage failed"
[ "$(grep '^lib/' "$work/out")" = "$expected" ] || fail "expected, with the coverage map:
$expected"
grep -q '2 reached by no test' "$work/out" || fail "the count of mutants no test reaches is missing"
! grep -q 'Holds/0' "$work/logs-map/1.log" || fail "a test the map does not name for the line ran"

# A constant's line holds no code the map can name: every test reaching the file stands in for it, not only
# those of the code lines beside it (Holds/1, which cannot see the constant moved).
cat >"$work/coverage.map" <<MAP
lib/below.cpp:6${tab}Values/Below.Holds/1  # GetParam() = (2, 1)
lib/below.cpp:15${tab}Values/Below.Holds/0  # GetParam() = 4-byte object <01-00 00-00>
MAP
TMPDIR="$work" "$work/scripts/mutate.sh" --build "$work/build" --jobs 1 --logs "$work/logs-constant" \
    --coverage "$work/coverage.map" lib/below.cpp:3 >"$work/out" 2>&1
status=$?
expected='lib/below.cpp:3: 0 to 1: killed by Values/Below.Holds/0  # GetParam() = 4-byte object <01-00 00-00> (log 1.log)
lib/below.cpp:3: statement dropped: did not build (log 2.log)'
[ "$status" = 0 ] || fail "mutate.sh --coverage on a constant failed"
[ "$(grep '^lib/' "$work/out")" = "$expected" ] || fail "expected, for the constant's line:
$expected"

# --exclude takes a test away by its name, not by its place in a list the exclusion renumbers: with Holds/1
# left out, the comparison's line is tried against Holds/0 alone, which kills the turned and the dropped one.
cat >"$work/coverage.map" <<MAP
lib/below.cpp:6${tab}Values/Below.Holds/0  # GetParam() = 4-byte object <01-00 00-00>${tab}Values/Below.Holds/1  # GetParam() = (2, 1)
MAP
TMPDIR="$work" "$work/scripts/mutate.sh" --build "$work/build" --jobs 1 --logs "$work/logs-exclude" \
    --coverage "$work/coverage.map" --exclude 'Holds/1' lib/below.cpp:6 >"$work/out" 2>&1
status=$?
expected='lib/below.cpp:6: < to >=: killed by Values/Below.Holds/0  # GetParam() = 4-byte object <01-00 00-00> (log 1.log)
lib/below.cpp:6: < to <=: survived
lib/below.cpp:6: statement dropped: killed by Values/Below.Holds/0  # GetParam() = 4-byte object <01-00 00-00> (log 3.log)'
[ "$status" = 0 ] || fail "mutate.sh --coverage --exclude failed"
[ "$(grep '^lib/' "$work/out")" = "$expected" ] || fail "expected, with Holds/1 left out:
$expected"
! grep -q 'Holds/1' "$work/logs-exclude/1.log" "$work/logs-exclude/3.log" || fail "a test left out ran"
echo "mutate.sh names the killing test and keeps its output; with a coverage map it runs only the tests of the line"
