#!/usr/bin/env bash
# The up-to-date check with the digest cache: 50,000 files (BENCH_FILES) of 2 GiB in all
# (BENCH_TREE_MIB) plus one 2 GiB file, all current. Timed from the manifest reply to the
# launcher start, alternated with md5sum over the same files:
#   unchanged, warm;  unchanged with dentries, inodes and pages dropped (root only);
#   the 2 GiB file touched (hashed again, no download) against one md5sum of it;
#   the full check (argument verify) against xargs -P nproc md5sum.
source "$(dirname "$0")/lib.sh"
bench_setup
count=${BENCH_FILES:-50000}
tree_mib=${BENCH_TREE_MIB:-2048}
size=$(( (tree_mib << 20) / count ))
source=$bench_work/digests-source
make_source "$source" "$count" "$size"
big=$source/data/big.bin
if [[ ! -f $big ]]; then head -c $((2 << 30)) /dev/urandom > "$big"; fi
if [[ ! -d $bench_work/digests-repo ]]; then
    build_repository "$source" "$bench_work/digests-repo"
fi
start_nginx "$bench_work/digests-repo"

home=$bench_work/digests-home
if [[ ! -f $home/.installed ]]; then
    fresh_home "$home"
    run_starter "$home" >/dev/null
    touch "$home/.installed"
fi
files=$(cd "$home/Vellamorin" && find data updates/jar-linux-64 updates/java -type f | sort)
run_starter "$home" >/dev/null  # the cache written once the tree is old enough
sleep 2
run_starter "$home" >/dev/null
cores=$(nproc)

# check_ms LOG: manifest reply → launcher start.
check_ms() {
    echo $(( $(log_ms "$1" "[Launcher] Preparing Java launcher start") - $(log_ms "$1" "[Network] manifest response") ))
}
counts() { grep -m1 -o 'fromCache=[0-9]* computed=[0-9]*' "$1"; }
parallel_md5() { (cd "$home/Vellamorin" && printf '%s\n' $files | xargs -P "$cores" -n 50 md5sum >/dev/null); }

warm=() cold=() touched=() big_md5=() full=() parallel=()
for _ in $(seq "$runs"); do
    log=$(run_starter "$home"); warm+=($(check_ms "$log")); warm_counts=$(counts "$log")
    if [[ $(id -u) == 0 ]]; then
        sync; echo 3 > /proc/sys/vm/drop_caches
        log=$(run_starter "$home"); cold+=($(check_ms "$log"))
        (cd "$home/Vellamorin" && cat $files >/dev/null)  # warm again
    fi
    touch "$home/Vellamorin/data/big.bin"
    log=$(run_starter "$home"); touched+=($(check_ms "$log")); touched_counts=$(counts "$log")
    t0=$(now_ms); md5sum "$home/Vellamorin/data/big.bin" >/dev/null; big_md5+=($(( $(now_ms) - t0 )))
    rm -rf "$home/Vellamorin/logs"
    HOME=$home QT_QPA_PLATFORM=offscreen DEMO_LAUNCHER_RECORD=$home/record.txt \
        "$bench_build/starter" verify >/dev/null 2>&1
    log=$(ls -t "$home/Vellamorin/logs"/run-*.log | head -1)
    full+=($(check_ms "$log")); full_counts=$(counts "$log")
    t0=$(now_ms); parallel_md5; parallel+=($(( $(now_ms) - t0 )))
done

m() { echo "$(median "$@") ms ($(range "$@"))"; }
echo "digest cache ($count files + one 2 GiB, $(( tree_mib + 2048 )) MiB, $cores cores, $runs runs, load $(cut -d' ' -f1-3 /proc/loadavg)):"
echo "  unchanged warm: $(m "${warm[@]}") [$warm_counts] (goal <= 50 ms)"
[[ ${#cold[@]} == 0 ]] || echo "  unchanged, caches dropped: $(m "${cold[@]}") (goal <= 2000 ms)"
echo "  2 GiB file touched: $(m "${touched[@]}") [$touched_counts] vs md5sum of it $(m "${big_md5[@]}"): $(printf "%+d" $(( $(median "${touched[@]}") - $(median "${big_md5[@]}") ))) ms (goal <= +50 ms)"
echo "  full check (verify): $(m "${full[@]}") [$full_counts] vs xargs -P $cores md5sum $(m "${parallel[@]}"): ratio $(ratio "$(median "${full[@]}")" "$(median "${parallel[@]}")") (goal <= 1.3)"
