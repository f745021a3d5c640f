#!/usr/bin/env bash
# Full update: 512 MiB in 200 files from nginx over HTTPS on loopback (nginx as configured,
# one worker, not pinned to any core). The starter is timed by the lines of its session log
# from the first file request ("[Download] Starting request") to the runtime archive's
# response ("[Download] Completed file response url=…runtime/"); the yardstick is one curl
# process, timed whole by the shell, fetching the same URLs one after another over one
# connection with HTTP/1.1 (the protocol the starter uses for files) and writing them to disk.
# A last line times the starter's whole process, start to exit, against the same curl.
source "$(dirname "$0")/lib.sh"
bench_setup
count=${BENCH_FILES:-200}
size=$(( (512 << 20) / count ))
source=$bench_work/full-source
make_source "$source" "$count" "$size"
build_repository "$source" "$bench_work/full-repo"
start_nginx "$bench_work/full-repo"

base=https://127.0.0.1:${bench_ports[0]}/
paths="$(cd "$source" && find data updates -type f | sort) runtime/jre-linux-64.zip"
curl_args=()
for path in $paths; do
    curl_args+=(-o "$bench_work/curl-out/$path" "$base$path")
done

starter_times=() curl_times=() other_times=() starter_ends=() other_ends=() sync_times=()
starter_wholes=() other_wholes=()
for _ in $(seq "$runs"); do
    if [[ -n $other_starter ]]; then
        home=$bench_work/full-home
        fresh_home "$home"
        log=$(starter_binary=$other_starter run_starter "$home")
        other_times+=($(( $(log_ms "$log" "[Download] Completed file response url=${base}runtime/") - $(log_ms "$log" "[Download] Starting request") )))
        other_ends+=($(( $(log_ms "$log" "[Launcher] Preparing Java launcher start") - $(log_ms "$log" "[Download] Starting request") )))
        other_wholes+=($(cat "$home/whole_ms"))
    fi
    home=$bench_work/full-home
    fresh_home "$home"
    log=$(run_starter "$home")
    start=$(log_ms "$log" "[Download] Starting request")
    # The runtime zip comes last; its extraction is not part of this figure.
    end=$(log_ms "$log" "[Download] Completed file response url=${base}runtime/")
    starter_times+=($((end - start)))
    # To the launcher's start: the runtime unpacked; the batch's sync follows Java's start.
    starter_ends+=($(( $(log_ms "$log" "[Launcher] Preparing Java launcher start") - start )))
    starter_wholes+=($(cat "$home/whole_ms"))
    sync_times+=($(( $(log_ms "$log" "[Download] Downloaded files are on disk") - $(log_ms "$log" "[Launcher] Java process started") )))

    rm -rf "$bench_work/curl-out"
    t0=$(now_ms)
    "${bench_pin[@]}" curl -s --fail --http1.1 --cacert "$bench_work/ca/ca.pem" --create-dirs "${curl_args[@]}"
    curl_times+=($(( $(now_ms) - t0 )))
done
s=$(median "${starter_times[@]}") c=$(median "${curl_times[@]}")
echo "full update (${count} files, $((count * size >> 20)) MiB, ${BENCH_CORES:+cores $BENCH_CORES of }$(nproc) cores, $runs runs): starter ${s} ms ($(range "${starter_times[@]}"), log lines), curl --http1.1 ${c} ms ($(range "${curl_times[@]}"), whole process), ratio $(ratio "$s" "$c") (goal <= 1.0)${other_times:+; other build $(median "${other_times[@]}") ms ($(range "${other_times[@]}")), ratio $(ratio "$(median "${other_times[@]}")" "$c")}"
echo "to the launcher's start (unpacked): starter $(median "${starter_ends[@]}") ms ($(range "${starter_ends[@]}")), then the sync $(median "${sync_times[@]}") ms ($(range "${sync_times[@]}"))${other_ends:+; other build $(median "${other_ends[@]}") ms ($(range "${other_ends[@]}")), ratio $(ratio "$(median "${starter_ends[@]}")" "$(median "${other_ends[@]}")")}"
w=$(median "${starter_wholes[@]}")
echo "whole process, start to exit (the manifest, the files, the runtime unpacked, Java started): starter ${w} ms ($(range "${starter_wholes[@]}")), against the same curl ${c} ms, ratio $(ratio "$w" "$c") (goal <= 0.9)${other_wholes:+; other build $(median "${other_wholes[@]}") ms ($(range "${other_wholes[@]}")), ratio $(ratio "$(median "${other_wholes[@]}")" "$c")}"
