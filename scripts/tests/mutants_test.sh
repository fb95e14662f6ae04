#!/bin/sh
# The mutants scripts/mutate.sh builds from a sample: every kind, and none inside strings, character
# literals, comments, preprocessor lines, template brackets, shifts, arrows, parameter lists or a statement's
# continuation line. Then the lines it takes for a whole file and for a function: each definition, with a
# qualified name, a constructor's initialisers or a trailing return type, and no call, declaration,
# comment, string or longer name that holds the function's name.
here="$(cd "$(dirname "$0")" && pwd)"
expected='5: 1 to 2:     std::vector<int> shifts{2 << 2, x >> 1};
5: 2 to 3:     std::vector<int> shifts{1 << 3, x >> 1};
5: 1 to 2:     std::vector<int> shifts{1 << 2, x >> 2};
6: < to >=:     if (a >= b && !done("x < y", '"'<'"')) {
6: < to <=:     if (a <= b && !done("x < y", '"'<'"')) {
6: && to ||:     if (a < b || !done("x < y", '"'<'"')) {
6: if condition negated:     if (!(a < b && !done("x < y", '"'<'"'))) {
6: ! dropped:     if (a < b && done("x < y", '"'<'"')) {
6: arguments of done swapped:     if (a < b && !done('"'<'"', "x < y")) {
7: arguments of g swapped:         return g(b, a);
7: statement dropped:         {}
9: >= to <:     count = limit < 10 ? 0 : 1;
9: >= to >:     count = limit > 10 ? 0 : 1;
9: 10 to 11:     count = limit >= 11 ? 0 : 1;
9: 0 to 1:     count = limit >= 10 ? 1 : 1;
9: 1 to 2:     count = limit >= 10 ? 0 : 2;
9: statement dropped:     {}
12: != to ==:     ok = p->ready == true; /* a < b */
12: true to false:     ok = p->ready != false; /* a < b */
12: statement dropped:     {}'
actual="$(perl "$here/../mutants.pl" --list "$here/mutants_sample.txt" $(seq 1 13))" || exit 1
if [ "$actual" != "$expected" ]; then
    printf 'expected:\n%s\nmade:\n%s\n' "$expected" "$actual"
    exit 1
fi

# Whole file, function and line specs, as mutate.sh resolves them (--list: no build tree needed).
check() {  # description expected actual
    if [ "$2" != "$3" ]; then
        printf '%s: expected:\n%s\nmade:\n%s\n' "$1" "$2" "$3"
        exit 1
    fi
}
mutate="$here/../mutate.sh"
cd "$here/../.." || exit 1
sample=scripts/tests/mutants_sample.txt
functions=scripts/tests/functions_sample.txt
check "whole file" "$(echo "$actual" | sed "s|^|$sample:|")" "$("$mutate" --list "$sample")"
check "a function's definitions" "3-6
12-14" "$(perl scripts/mutants.pl --function "$functions" run)"
check "a qualified name" "3-6" "$(perl scripts/mutants.pl --function "$functions" Engine::run)"
check "a constructor" "7-10" "$(perl scripts/mutants.pl --function "$functions" Engine)"
check "one-line body" "15-15" "$(perl scripts/mutants.pl --function "$functions" go)"
check "mutants of a function" "$functions:5: > to <=:     if (tries <= 0) { run(tries - 1); }
$functions:5: > to >=:     if (tries >= 0) { run(tries - 1); }
$functions:5: if condition negated:     if (!(tries > 0)) { run(tries - 1); }
$functions:5: 0 to 1:     if (tries > 1) { run(tries - 1); }
$functions:5: 1 to 2:     if (tries > 0) { run(tries - 2); }
$functions:13: != to ==:     return text == nullptr;
$functions:13: statement dropped:     {}" "$("$mutate" --list "$functions:run")"
check "a line and a range" "$("$mutate" --list "$functions:5-5" "$functions:13")" "$("$mutate" --list "$functions:run")"
if "$mutate" --list "$functions:missing" 2>/dev/null; then
    echo "a function that is not there was taken"
    exit 1
fi
if "$mutate" --list scripts/tests/no_such_file.cpp 2>/dev/null; then
    echo "a file that is not there was taken"
    exit 1
fi
echo "mutants as expected"
