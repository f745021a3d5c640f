#!/usr/bin/env bash
# Many small files: 2,000 files of 4 KiB, all outdated, downloaded by the starter with its
# window on an Xvfb display from nginx (one worker, not pinned), against one curl process
# fetching the same URLs over one connection with HTTP/1.1 (as the starter fetches files)
# to disk. Time per file: the starter's by the lines of its session log, from the first file
# request to the runtime archive's request (the runtime comes last and is not part of this
# figure); curl's whole process, timed by the shell. Each run writes where nothing was
# deleted just before (set_aside).
source "$(dirname "$0")/lib.sh"
bench_setup
count=${BENCH_FILES:-2000}
source=$bench_work/small-source
make_source "$source" "$count" 4096
build_repository "$source" "$bench_work/small-repo"
start_nginx "$bench_work/small-repo"

base=https://127.0.0.1:${bench_ports[0]}/
paths=$(cd "$source" && find data updates -type f | sort)
files=$(wc -w <<< "$paths")
curl_args=()
for path in $paths; do
    curl_args+=(-o "$bench_work/curl-small/$path" "$base$path")
done

# per_file STARTER: one run of that starter build; prints its time per file in µs.
per_file() {
    local home=$bench_work/small-home log start end
    set_aside "$home"
    fresh_home "$home"
    rm -rf "$home/Vellamorin/logs"
    HOME=$home QT_QPA_PLATFORM=xcb DEMO_LAUNCHER_RECORD=$home/record.txt "$1" >/dev/null 2>&1
    log=$(ls -t "$home/Vellamorin/logs"/run-*.log | head -1)
    start=$(log_ms "$log" "[Download] Starting request")
    end=$(log_ms "$log" "[Download] Starting request url=${base}runtime/")
    echo $(( (end - start) * 1000 / files ))
}

start_display
starter_times=() curl_times=() other_times=()
for _ in $(seq "$runs"); do
    starter_times+=($(per_file "$bench_build/starter"))
    if [[ -n $other_starter ]]; then other_times+=($(per_file "$other_starter")); fi

    set_aside "$bench_work/curl-small"
    t0=$(now_ms)
    curl -s --fail --http1.1 --cacert "$bench_work/ca/ca.pem" --create-dirs "${curl_args[@]}"
    curl_times+=($(( ($(now_ms) - t0) * 1000 / files )))
done
stop_display
s=$(median "${starter_times[@]}") c=$(median "${curl_times[@]}")
if [[ -n $other_starter ]]; then
    o=$(median "${other_times[@]}")
    echo "small files, $BENCH_OTHER: $o µs per file ($(range "${other_times[@]}")), ratio $(ratio "$o" "$c")"
fi
echo "small files ($files files of 4 KiB, $(nproc) cores, $runs runs): starter $s µs per file ($(range "${starter_times[@]}"), log lines), curl --http1.1 $c µs ($(range "${curl_times[@]}"), whole process), ratio $(ratio "$s" "$c") (goal <= 1.0)"
