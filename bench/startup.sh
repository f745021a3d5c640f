#!/usr/bin/env bash
# Start-up: from process start to the window being mapped on an Xvfb display, timed by
# bench/tools/pingprobe for the starter built with a private CA (REPOSITORY_CA_FILE), the
# same starter built without, and a minimal Qt Widgets program that shows a frameless
# window of the same size (bench/tools/minimal_window.cpp); then the same minimal program
# linked with every library the starter links, which tells their loading apart from the
# starter's own start-up.
#
# With the argument "wine" it times the same under Wine instead: the cross-built starter
# (the public-CA build, as shipped) and the cross-built minimal window, each started with
# wine on the display (scripts/windows-build; BENCH_BUILD-windows holds the build and its
# Wine prefix).
source "$(dirname "$0")/lib.sh"
if [[ ${1:-} == wine ]]; then
    "$bench_root/scripts/setup" >/dev/null
    mkdir -p "$bench_work/tools"
    gcc -O2 -o "$bench_work/tools/pingprobe" "$bench_root/bench/tools/pingprobe.c" -lxcb
    windows_build=${bench_build}-windows
    "$bench_root/scripts/windows-build" "$windows_build" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
        -DFILES_REPOSITORY_PRIMARY="https://127.0.0.1:${bench_ports[0]}/" \
        -DFILES_REPOSITORY_RESERVE="https://127.0.0.1:${bench_ports[1]}/" \
        -DFILES_REPOSITORY_BACKUP="https://127.0.0.1:${bench_ports[2]}/" \
        -DWEBSITE_URL="https://127.0.0.1:${bench_ports[0]}/site/" >/dev/null
    cmake --build "$windows_build" --target minimal_window >/dev/null
    mapfile -t prefixes < <("$bench_root/scripts/windows-deps")
    source "$bench_root/scripts/windows-env" "$windows_build" "${prefixes[@]}"
    # On the display, through Qt's Windows platform and Wine's X11 driver.
    unset WINEQT_QPA_PLATFORM WINEQT_QPA_FONTDIR
    start_display
    # One Wine server and its services for every run, started before the first is timed.
    wineserver -p
    wine cmd /c exit </dev/null >/dev/null 2>&1
    trap 'wineserver -k || true; stop_display' EXIT
    wine_map_time() {  # wine_map_time PROGRAM.exe: ms from wine's start to the window's map; the
        # starter keeps its files in the Wine prefix's profile, as a player's does
        "$bench_work/tools/pingprobe" -m -- wine "$1" 2>/dev/null </dev/null |
            sed -n 's/^mapped_ms=//p'
    }
    starter_times=() minimal_times=()
    for _ in $(seq "$runs"); do
        starter_times+=($(wine_map_time "$windows_build/starter.exe"))
        minimal_times+=($(wine_map_time "$windows_build/minimal_window.exe"))
    done
    s=$(median "${starter_times[@]}") m=$(median "${minimal_times[@]}")
    echo "start-up to the window mapped under Wine ($(nproc) cores, $runs runs): starter $s ms ($(range "${starter_times[@]}")), minimal window $m ms ($(range "${minimal_times[@]}"));" \
         "ratio $(ratio "$s" "$m") (goal <= 1.5)"
    exit 0
fi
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
cmake --build "$bench_build" --target minimal_window_linked >/dev/null

home=$bench_work/startup-home
fresh_home "$home"
map_time() {  # map_time PROGRAM: ms from its start to its window's map
    HOME=$home DEMO_LAUNCHER_RECORD=$home/record.txt "$bench_work/tools/pingprobe" -m -- "$1" 2>/dev/null |
        sed -n 's/^mapped_ms=//p'
}
ca_times=() public_times=() minimal_times=() linked_times=()
for _ in $(seq "$runs"); do
    ca_times+=($(map_time "$bench_build/starter"))
    public_times+=($(map_time "$public_build/starter"))
    minimal_times+=($(map_time "$bench_build/bench/minimal_window"))
    linked_times+=($(map_time "$bench_build/bench/minimal_window_linked"))
done
c=$(median "${ca_times[@]}") p=$(median "${public_times[@]}") m=$(median "${minimal_times[@]}")
l=$(median "${linked_times[@]}")
echo "start-up to the window mapped ($(nproc) cores, $runs runs): starter $p ms ($(range "${public_times[@]}")), with a private CA $c ms ($(range "${ca_times[@]}")), minimal window $m ms ($(range "${minimal_times[@]}"));" \
     "ratio $(ratio "$p" "$m"), with the CA $(ratio "$c" "$m") (goal <= 1.5)"
echo "the minimal window linked with the starter's libraries $l ms ($(range "${linked_times[@]}")): $(ratio "$l" "$m") x the minimal window; the starter $(ratio "$p" "$l") x it"
