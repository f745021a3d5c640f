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

# The same starter built without REPOSITORY_CA_FILE, as a build for repositories with
# public certificates is: it cannot finish the run here, so it is stopped once the
# manifest request is logged.
public_build=$bench_root/build-bench-public
cmake -S "$bench_root" -B "$public_build" -G Ninja -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
    -DFILES_REPOSITORY_PRIMARY="https://127.0.0.1:${bench_ports[0]}/" \
    -DFILES_REPOSITORY_RESERVE="https://127.0.0.1:${bench_ports[1]}/" \
    -DFILES_REPOSITORY_BACKUP="https://127.0.0.1:${bench_ports[2]}/" \
    -DWEBSITE_URL="https://127.0.0.1:${bench_ports[0]}/site/" >/dev/null
cmake --build "$public_build" --target starter >/dev/null

home=$bench_work/startup-home
rm -rf "$home"; mkdir -p "$home"
request_time() {  # request_time STARTER: ms from its start to its manifest request line
    rm -rf "$home/Vellamorin/logs"
    local t0 log
    t0=$(now_ms)
    HOME=$home DEMO_LAUNCHER_RECORD=$home/record.txt "$1" >/dev/null 2>&1 &
    local pid=$!
    for _ in $(seq 200); do
        log=$(ls "$home/Vellamorin/logs"/run-*.log 2>/dev/null | head -1)
        [[ -n $log ]] && grep -q -F "[Network] manifest request GET" "$log" && break
        sleep 0.02
    done
    kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
    echo $(( $(log_ms "$log" "[Network] manifest request GET") - t0 ))
}
ca_times=() public_times=() minimal_times=()
for _ in $(seq "$runs"); do
    ca_times+=($(request_time "$bench_build/starter"))
    public_times+=($(request_time "$public_build/starter"))
    t0=$(now_ms)
    shown=$("$bench_build/bench/minimal_window")
    minimal_times+=($((shown - t0)))
done
c=$(median "${ca_times[@]}") p=$(median "${public_times[@]}") m=$(median "${minimal_times[@]}")
echo "start-up: starter ${p} ms to the manifest request (${c} ms with a private CA compiled in), minimal window ${m} ms to shown, ratio $(ratio "$p" "$m") ($(ratio "$c" "$m") with the CA) (goal <= 1.30; $(nproc) cores, runs: ${public_times[*]} / ${ca_times[*]} / ${minimal_times[*]})"
