#!/bin/sh
# Runs a program under umockdev's preload, which gives it a testbed's /sys and /dev in place of the
# machine's. The preload library comes before the ASan runtime in the load order, which ASan refuses
# unless told not to check it.
#
#     umockdev_run.sh <program> [arguments...]
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" exec umockdev-wrapper "$@"
