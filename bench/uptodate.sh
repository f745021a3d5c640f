#!/usr/bin/env bash
# Up-to-date check: 2,000 files, 1 GiB, all current and in the page cache. The starter's
# time from the manifest reply to "[Manifest] outdatedFiles", against md5sum over the files.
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
    rm -rf "$home"; mkdir -p "$home"
    run_starter "$home" >/dev/null
    touch "$home/.installed"
fi
# The same files the starter compares: every listed file and the runtime's.
files=$(cd "$home/Vellamorin" && find data updates/jar-linux-64 updates/java -type f | sort)
(cd "$home/Vellamorin" && md5sum $files >/dev/null)  # warm the cache

starter_times=() md5_times=()
for _ in $(seq "$runs"); do
    log=$(run_starter "$home")
    start=$(log_ms "$log" "[Network] manifest response")
    end=$(log_ms "$log" "[Manifest] outdatedFiles=0 outdatedJvmEntries=0")
    starter_times+=($((end - start)))
    t0=$(now_ms)
    (cd "$home/Vellamorin" && md5sum $files >/dev/null)
    md5_times+=($(( $(now_ms) - t0 )))
done
s=$(median "${starter_times[@]}") m=$(median "${md5_times[@]}")
echo "up-to-date check: starter ${s} ms, md5sum ${m} ms, ratio $(ratio "$s" "$m") (goal <= 1.10; ${count} files, $((count * size >> 20)) MiB, $(nproc) cores, runs: ${starter_times[*]} / ${md5_times[*]})"
