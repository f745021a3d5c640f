#!/usr/bin/env bash
# Unpacking the 256 MiB runtime with its check. The starter's time between the session log
# lines "[Archive] Extracting archive=" and "[Archive] Extraction completed successfully"
# (the archive checked, unpacked, every listed file compared with its digest, the runtime
# moved into updates/java), against one `bsdtar -xf` process unpacking the same zip into an
# empty folder on the same disk, timed whole by the shell. Goals: at most 1.2 × bsdtar, and
# at most 1.1 × the unpacking before it was checked (454 ms on the machine of
# bench/README.md).
source "$(dirname "$0")/lib.sh"
"$bench_root/scripts/setup" libarchive-tools >/dev/null
bench_setup
runtime=$(make_big_runtime)
source=$bench_work/memory-source
make_source "$source" 4 1024
build_repository "$source" "$bench_work/memory-repo" "$runtime"
zip=$bench_work/memory-repo/runtime/jre-linux-64.zip
start_nginx "$bench_work/memory-repo"

# unpack_ms [STARTER]: one install of the runtime; prints the unpacking's time in ms.
unpack_ms() {
    local home=$bench_work/unpack-home log
    fresh_home "$home"
    log=$(starter_binary=${1:-} run_starter "$home")
    echo $(( $(log_ms "$log" "[Archive] Extraction completed successfully") - $(log_ms "$log" "[Archive] Extracting archive=") ))
}

out=$bench_work/bsdtar-out
starter_times=() other_times=() bsdtar_times=()
for _ in $(seq "$runs"); do
    starter_times+=($(unpack_ms))
    if [[ -n $other_starter ]]; then other_times+=($(unpack_ms "$other_starter")); fi
    rm -rf "$out"
    mkdir -p "$out"
    t0=$(now_ms)
    bsdtar -xf "$zip" -C "$out"
    bsdtar_times+=($(( $(now_ms) - t0 )))
done
rm -rf "$out"
s=$(median "${starter_times[@]}") b=$(median "${bsdtar_times[@]}")
if [[ -n $other_starter ]]; then
    o=$(median "${other_times[@]}")
    echo "unpacking, $BENCH_OTHER: $o ms ($(range "${other_times[@]}")), ratio to bsdtar $(ratio "$o" "$b"), this build against it $(ratio "$s" "$o")"
fi
echo "unpacking and checking a $(( $(stat -c %s "$zip") >> 20 )) MiB runtime zip ($(nproc) cores, $runs runs): starter $s ms ($(range "${starter_times[@]}")), bsdtar -xf $b ms ($(range "${bsdtar_times[@]}")), ratio $(ratio "$s" "$b") (goal <= 1.2); against 454 ms before the check $(ratio "$s" 454) (goal <= 1.1)"
