#!/bin/sh
# What a program loads to start is what it needs to start: each file given must not load (directly or through
# another library) any of the libraries named after it (a name without its version, libfoo.so, stands for every
# version). A fetch loads Qt Network through the network module when it happens (platform/net/connection.h);
# a faceless program has no use for widgets.
#     start_libraries_test.sh <file> <library>... [-- <file> <library>...]
set -eu
command -v ldd >/dev/null || { echo "SKIP: no ldd"; exit 0; }
failed=0
checked=0
while [ $# -gt 0 ]; do
    file=$1
    shift
    loaded=$(ldd "$file" | awk '{ print $1 }')
    checked=$((checked + 1))
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        for library in $loaded; do
            case $library in
                "$1" | "$1".*)
                    echo "FAIL: $(basename "$file") loads $library to start"
                    failed=1
                    ;;
            esac
        done
        shift
    done
    [ $# -gt 0 ] && shift
done
[ "$failed" = 0 ] || exit 1
echo "PASS: $checked files"
