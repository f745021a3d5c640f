#!/usr/bin/env bash
# Runs one cross-built test under Wine for CTest. When it fails, it says how: the exit
# status and how long it ran, which an empty output does not show (a program that Wine
# could not start and one that ended before its first line look the same to CTest).
# The program dies with this script, so a test CTest kills for its timeout ends too.
started=$EPOCHREALTIME
setpriv --pdeathsig KILL -- wine "$@"
status=$?
if ((status != 0)); then
    elapsed=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
    server=$(pgrep -x wineserver >/dev/null && echo running || echo "not running")
    echo "wine_run: $1 exited with status $status after $elapsed s (wineserver $server)" >&2
fi
exit "$status"
