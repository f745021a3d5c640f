#!/usr/bin/env bash
# Start-up: from process start to the window being mapped on an Xvfb display, timed by
# bench/tools/pingprobe for the starter built with a private CA (REPOSITORY_CA_FILE), the
# same starter built without, and a minimal Qt Widgets program that shows a frameless
# window of the same size (bench/tools/minimal_window.cpp).
source "$(dirname "$0")/lib.sh"
bench_setup
source=$bench_work/startup-source
make_source "$source" 4 1024
build_repository "$source" "$bench_work/startup-repo"
start_nginx "$bench_work/startup-repo"
start_display
export QT_QPA_PLATFORM=xcb

# The same starter built without REPOSITORY_CA_FILE, as a build for repositories with
# public certificates is; it cannot finish the run here, which does not matter for the map.
public_build=${bench_build}-public
cmake -S "$bench_source" -B "$public_build" -G Ninja -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
    -DFILES_REPOSITORY_PRIMARY="https://127.0.0.1:${bench_ports[0]}/" \
    -DFILES_REPOSITORY_RESERVE="https://127.0.0.1:${bench_ports[1]}/" \
    -DFILES_REPOSITORY_BACKUP="https://127.0.0.1:${bench_ports[2]}/" \
    -DWEBSITE_URL="https://127.0.0.1:${bench_ports[0]}/site/" >/dev/null
cmake --build "$public_build" --target starter >/dev/null

home=$bench_work/startup-home
fresh_home "$home"
map_time() {  # map_time PROGRAM: ms from its start to its window's map
    HOME=$home DEMO_LAUNCHER_RECORD=$home/record.txt "$bench_work/tools/pingprobe" -m -- "$1" 2>/dev/null |
        sed -n 's/^mapped_ms=//p'
}
ca_times=() public_times=() minimal_times=()
for _ in $(seq "$runs"); do
    ca_times+=($(map_time "$bench_build/starter"))
    public_times+=($(map_time "$public_build/starter"))
    minimal_times+=($(map_time "$bench_build/bench/minimal_window"))
done
c=$(median "${ca_times[@]}") p=$(median "${public_times[@]}") m=$(median "${minimal_times[@]}")
echo "start-up to the window mapped ($(nproc) cores, $runs runs): starter $p ms ($(range "${public_times[@]}")), with a private CA $c ms ($(range "${ca_times[@]}")), minimal window $m ms ($(range "${minimal_times[@]}"));" \
     "ratio $(ratio "$p" "$m"), with the CA $(ratio "$c" "$m") (goal <= 1.5)"
