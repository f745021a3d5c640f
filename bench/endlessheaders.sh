#!/usr/bin/env bash
# A primary mirror whose answers never finish their head (bench/tools/endlessheaders.py):
# the starter's peak resident size and the time from the request to its end, at the
# manifest (over HTTP/2 and over HTTP/1.1) and at the first file (HTTP/1.1, as files are
# always asked for), against the peak of a normal run of the same repository from nginx,
# which is also timed from mirrors offering only HTTP/1.1.
# The reserve and the backup are nginx in every run, so each run ends with the launcher.
source "$(dirname "$0")/lib.sh"
runs=${BENCH_RUNS:-3}
bench_setup
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
source=$bench_work/endless-source
make_source "$source" 4 1024
repo=$bench_work/endless-repo
build_repository "$source" "$repo"
# nginx's primary slot while the endless mirror holds the starter's primary port.
spare_port=24634
primary=https://127.0.0.1:${bench_ports[0]}/
stats=$bench_work/endless-stats.txt

server_pid=
# start_endless PROTOCOLS [PREFIX]: the endless mirror on the primary's port, offering the
# ALPN protocols given; paths starting with PREFIX are served from the repository.
start_endless() {
    stop_endless
    : > "$stats"
    /usr/bin/python3 "$bench_root/bench/tools/endlessheaders.py" --port "${bench_ports[0]}" \
        --cert "$bench_work/ca/server.pem" --key "$bench_work/ca/server.key" --protocols "$1" \
        --root "$repo" --serve "${2:-}" --stats "$stats" --lifetime 300 &
    server_pid=$!
    for _ in $(seq 50); do
        (exec 3<>"/dev/tcp/127.0.0.1/${bench_ports[0]}") 2>/dev/null && return
        sleep 0.1
    done
    echo "the endless mirror did not start" >&2
    exit 1
}
stop_endless() {
    if [[ -n $server_pid ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
        server_pid=
    fi
}
trap 'stop_endless; stop_nginx; stop_display' EXIT

peak_mib() { echo $(( $(grep "Maximum resident set size" "$1" | awk '{ print $NF }') >> 10 )); }
home=$bench_work/endless-home

# endless_run NAME PROTOCOLS PREFIX STAGE: one run against the endless mirror; appends its
# peak, the time from the STAGE request to the abort, and the header bytes the mirror got
# rid of (MB) and how long its connection lasted (s) to the arrays NAME_peaks, NAME_aborts,
# NAME_bytes and NAME_ends.
endless_run() {
    local name=$1 stage=$4 log abort
    start_endless "$2" "$3"
    fresh_home "$home"
    log=$(run_starter "$home" /usr/bin/time -v -o "$bench_work/time-endless.txt")
    stop_endless
    # The primary's request ends either at the stall watchdog (Qt, which reads a head
    # without bound, through a proxy) or as soon as the head passes the direct reader's bound.
    local answer=manifest
    [[ $stage == file ]] && answer=download
    abort=$(grep -m1 -E "\[Network\] (Aborting current request due to |$answer response url=)" "$log" || true)
    if [[ $abort != *"due to stall-timeout url=$primary"* && $abort != *" response url=$primary"*"The response head is larger than"* ]] \
        || ! grep -q -F "[Launcher] Preparing Java launcher start" "$log"; then
        echo "$name: the primary's request did not end at a bound, or the run did not end with the launcher: $log" >&2
        exit 1
    fi
    eval "${name}_peaks+=($(peak_mib "$bench_work/time-endless.txt"))"
    eval "${name}_aborts+=($(( $(log_ms "$log" "$abort") - $(log_ms "$log" "[Network] $stage request GET url=$primary") )))"
    eval "${name}_bytes+=($(awk '$3 > 0 { b += $3 } END { printf "%d", b / 1e6 }' "$stats"))"
    eval "${name}_ends+=($(awk '$3 > 0 && $4 > s { s = $4 } END { printf "%.1f", s }' "$stats"))"
    eval "${name}_protocols=\"$(awk '$3 > 0 { print $1 }' "$stats" | sort -u | paste -sd, -)\""
}

normal_peaks=() normal_manifests=() normal_runs=()
normal1_peaks=() normal1_manifests=() normal1_runs=()
# normal_run NAME: a run of the repository from nginx; appends its peak, its manifest
# request → response and its manifest request → launcher start to NAME_peaks,
# NAME_manifests and NAME_runs.
normal_run() {
    local name=$1 log start
    fresh_home "$home"
    log=$(run_starter "$home" /usr/bin/time -v -o "$bench_work/time-normal.txt")
    grep -q -F "[Launcher] Preparing Java launcher start" "$log" || { echo "the normal run did not end with the launcher: $log" >&2; exit 1; }
    start=$(log_ms "$log" "[Network] manifest request GET")
    eval "${name}_peaks+=($(peak_mib "$bench_work/time-normal.txt"))"
    eval "${name}_manifests+=($(( $(log_ms "$log" "[Network] manifest response") - start )))"
    eval "${name}_runs+=($(( $(log_ms "$log" "[Launcher] Preparing Java launcher start") - start )))"
}
manifest2_peaks=() manifest2_aborts=() manifest2_bytes=() manifest2_ends=()
manifest1_peaks=() manifest1_aborts=() manifest1_bytes=() manifest1_ends=()
file_peaks=() file_aborts=() file_bytes=() file_ends=()
for _ in $(seq "$runs"); do
    start_nginx "$repo"
    normal_run normal
    normal_protocol=$(awk '$3 ~ /^\/filesets\// { print $4 }' "$bench_work/nginx/access.log" | sort -u | paste -sd, -)
    # What the manifest over HTTP/1.1 would cost a normal run.
    nginx_http1=1 start_nginx "$repo"
    normal_run normal1
    ! grep -q "HTTP/2.0$" "$bench_work/nginx/access.log" || { echo "nginx still offers HTTP/2" >&2; exit 1; }

    start_nginx "$repo" "$spare_port" "${bench_ports[1]}" "${bench_ports[2]}"
    endless_run manifest2 h2,http/1.1 "" manifest
    endless_run manifest1 http/1.1 "" manifest
    endless_run file http/1.1 /filesets/ file
done
stop_nginx

n=$(median "${normal_peaks[@]}")
figures() {
    local name=$1 label=$2 peaks aborts bytes ends protocols
    eval "peaks=(\"\${${name}_peaks[@]}\") aborts=(\"\${${name}_aborts[@]}\") bytes=(\"\${${name}_bytes[@]}\") ends=(\"\${${name}_ends[@]}\")"
    eval "protocols=\$${name}_protocols"
    local p
    p=$(median "${peaks[@]}")
    echo "$label ($protocols): peak $p MiB ($(range "${peaks[@]}")), $(ratio "$p" "$n") × the normal run;" \
         "abort $(median "${aborts[@]}") ms ($(range "${aborts[@]}")) after the request;" \
         "the mirror sent $(median "${bytes[@]}") MB ($(range "${bytes[@]}")) of header lines" \
         "on a connection that lasted $(median "${ends[@]}") s ($(range "${ends[@]}"))"
}
echo "endless headers ($(nproc) cores, $runs runs): normal run of the same repository (manifest over $normal_protocol) peak $n MiB ($(range "${normal_peaks[@]}")),"\
     "manifest request → response $(median "${normal_manifests[@]}") ms ($(range "${normal_manifests[@]}")), → launcher start $(median "${normal_runs[@]}") ms ($(range "${normal_runs[@]}"));" \
     "from mirrors offering only HTTP/1.1 $(median "${normal1_peaks[@]}") MiB ($(range "${normal1_peaks[@]}")), $(median "${normal1_manifests[@]}") ms ($(range "${normal1_manifests[@]}")), $(median "${normal1_runs[@]}") ms ($(range "${normal1_runs[@]}"));"
figures manifest2 "  manifest, HTTP/2 offered"
figures manifest1 "  manifest, HTTP/1.1 only"
figures file "  first file"
