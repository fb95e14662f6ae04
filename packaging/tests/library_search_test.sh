#!/bin/sh
# No program, nor the body it loads, looks for its libraries in the folder it is started from: every entry
# of their search path (RUNPATH, RPATH) is absolute or relative to the file itself ($ORIGIN). An empty
# entry is read by the loader as the current folder, where a planted library would be loaded.
#     library_search_test.sh <program or body>...
set -eu
command -v readelf >/dev/null || { echo "SKIP: no readelf"; exit 0; }
failed=0
for file in "$@"; do
    paths=$(readelf -d "$file" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]$/\2/p')
    for path in $paths; do
        # A trailing ':' or '::' inside leaves an empty entry; so does a path of ':' alone.
        case ":$path:" in
            *::*) echo "FAIL: $(basename "$file") searches the current folder: [$path]"; failed=1; continue ;;
        esac
        rest=$path
        while [ -n "$rest" ]; do
            entry=${rest%%:*}
            case "$entry" in
                /* | '$ORIGIN' | '$ORIGIN'/*) ;;
                *) echo "FAIL: $(basename "$file") searches a relative folder: $entry"; failed=1 ;;
            esac
            [ "$rest" = "${rest#*:}" ] && break
            rest=${rest#*:}
        done
    done
done
[ "$failed" = 0 ] || exit 1
echo "PASS: $# files"
