#!/usr/bin/env bash
# Up-to-date check: 2,000 files, 1 GiB, all current and in the page cache. The starter's
# time from the manifest reply to "[Manifest] outdatedFiles", against md5sum over the same
# files on every core (xargs -P nproc -n 50) and on one; then, on an Xvfb display, the
# longest time the window took to answer a _NET_WM_PING during the check.
source "$(dirname "$0")/lib.sh"
bench_setup
count=${BENCH_FILES:-2000}
size=$(( (1 << 30) / count ))
source=$bench_work/uptodate-source
make_source "$source" "$count" "$size"
build_repository "$source" "$bench_work/uptodate-repo"
start_nginx "$bench_work/uptodate-repo"

home=$bench_work/uptodate-home
if [[ ! -f $home/.installed ]]; then
    fresh_home "$home"
    run_starter "$home" >/dev/null
    touch "$home/.installed"
fi
# The same files the starter compares: every listed file and the runtime's.
files=$(cd "$home/Vellamorin" && find data updates/jar-linux-64 updates/java -type f | sort)
(cd "$home/Vellamorin" && md5sum $files >/dev/null)  # warm the cache
cores=$(nproc)

starter_times=() parallel_times=() single_times=()
for _ in $(seq "$runs"); do
    log=$(run_starter "$home")
    start=$(log_ms "$log" "[Network] manifest response")
    end=$(log_ms "$log" "[Manifest] outdatedFiles=0 outdatedJvmEntries=0")
    starter_times+=($((end - start)))
    t0=$(now_ms)
    (cd "$home/Vellamorin" && printf '%s\n' $files | xargs -P "$cores" -n 50 md5sum >/dev/null)
    parallel_times+=($(( $(now_ms) - t0 )))
    t0=$(now_ms)
    (cd "$home/Vellamorin" && md5sum $files >/dev/null)
    single_times+=($(( $(now_ms) - t0 )))
done

start_display
gaps=()
for _ in $(seq "$runs"); do
    gaps+=($(probe_phase "$home" "[Manifest] version=" "[Manifest] outdatedFiles="))
done
stop_display

s=$(median "${starter_times[@]}") p=$(median "${parallel_times[@]}") m=$(median "${single_times[@]}")
echo "up-to-date check ($count files, $((count * size >> 20)) MiB, $cores cores, $runs runs):" \
     "starter $s ms ($(range "${starter_times[@]}")), xargs -P $cores md5sum $p ms ($(range "${parallel_times[@]}")), one md5sum $m ms ($(range "${single_times[@]}"));" \
     "ratio $(ratio "$s" "$p") to the parallel md5sum (goal <= 1.3), $(ratio "$s" "$m") to one (goal on 2 cores <= 0.6);" \
     "longest ping answer during the check $(median "${gaps[@]}") ms ($(range "${gaps[@]}")) (goal <= 100)"
