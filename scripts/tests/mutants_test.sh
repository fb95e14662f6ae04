#!/bin/sh
# The mutants scripts/mutate.sh builds from a sample: every kind, and none inside strings, character
# literals, comments, preprocessor lines, template brackets, shifts, arrows, parameter lists or a statement's
# continuation line.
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
echo "mutants as expected"
