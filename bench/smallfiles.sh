#!/usr/bin/env bash
# Many small files: 2,000 files of 4 KiB, all outdated, downloaded by the starter with its
# window on an Xvfb display, against one curl fetching the same URLs over one connection
# to disk. Time per file, from the first file request to the runtime archive's request
# (the runtime comes last and is not part of this figure).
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

start_display
starter_times=() curl_times=()
for _ in $(seq "$runs"); do
    home=$bench_work/small-home
    fresh_home "$home"
    rm -rf "$home/Vellamorin/logs"
    HOME=$home QT_QPA_PLATFORM=xcb DEMO_LAUNCHER_RECORD=$home/record.txt "$bench_build/starter" >/dev/null 2>&1
    log=$(ls -t "$home/Vellamorin/logs"/run-*.log | head -1)
    start=$(log_ms "$log" "[Download] Starting request")
    end=$(log_ms "$log" "[Download] Starting request url=${base}runtime/")
    starter_times+=($(( (end - start) * 1000 / files )))

    rm -rf "$bench_work/curl-small"
    t0=$(now_ms)
    curl -s --fail --http2 --cacert "$bench_work/ca/ca.pem" --create-dirs "${curl_args[@]}"
    curl_times+=($(( ($(now_ms) - t0) * 1000 / files )))
done
stop_display
s=$(median "${starter_times[@]}") c=$(median "${curl_times[@]}")
echo "small files ($files files of 4 KiB, $(nproc) cores, $runs runs): starter $s µs per file ($(range "${starter_times[@]}")), curl $c µs ($(range "${curl_times[@]}")), ratio $(ratio "$s" "$c") (goal <= 1.3)"
