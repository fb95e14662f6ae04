#!/usr/bin/env bash
# Formats every tracked C++ file with the tree's .clang-format (clang-format 14).
# --check: changes nothing, lists the files that differ and fails if there are any.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h' '*.cc' '*.hpp')
(( ${#files[@]} == 0 )) && exit 0
if [[ "${1:-}" == --check ]]; then
    # One clang-format per file, as many at once as there are cores: a file's name is printed when it differs.
    mapfile -t unformatted < <(printf '%s\0' "${files[@]}" |
        xargs -0 -P "$(nproc)" -n 1 sh -c 'clang-format --dry-run --Werror "$1" >/dev/null 2>&1 || printf "%s\n" "$1"' _)
    if (( ${#unformatted[@]} > 0 )); then
        printf 'not formatted: %s\n' "${unformatted[@]}" >&2
        echo "fix with: scripts/format.sh" >&2
        exit 1
    fi
    exit 0
fi
clang-format -i "${files[@]}"
