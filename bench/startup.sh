#!/usr/bin/env bash
# Start-up: from process start to the "[Network] manifest request" line, against a minimal
# Qt Widgets program that shows a frameless window of the same size (bench/tools), both on
# one Xvfb display.
source "$(dirname "$0")/lib.sh"
bench_setup
source=$bench_work/startup-source
make_source "$source" 4 1024
build_repository "$source" "$bench_work/startup-repo"
start_nginx "$bench_work/startup-repo"

display=:$((RANDOM % 400 + 500))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; stop_nginx' EXIT
sleep 1
export DISPLAY=$display QT_QPA_PLATFORM=xcb

home=$bench_work/startup-home
rm -rf "$home"; mkdir -p "$home"
starter_times=() minimal_times=()
for _ in $(seq "$runs"); do
    rm -rf "$home/Vellamorin/logs"
    t0=$(now_ms)
    HOME=$home DEMO_LAUNCHER_RECORD=$home/record.txt "$bench_build/starter" >/dev/null 2>&1
    log=$(ls -t "$home/Vellamorin/logs"/run-*.log | head -1)
    starter_times+=($(( $(log_ms "$log" "[Network] manifest request GET") - t0 )))

    t0=$(now_ms)
    shown=$("$bench_build/bench/minimal_window")
    minimal_times+=($((shown - t0)))
done
s=$(median "${starter_times[@]}") m=$(median "${minimal_times[@]}")
echo "start-up: starter ${s} ms to the manifest request, minimal window ${m} ms to shown, ratio $(ratio "$s" "$m") (goal <= 1.30; $(nproc) cores, runs: ${starter_times[*]} / ${minimal_times[*]})"
