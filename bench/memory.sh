#!/usr/bin/env bash
# Memory: peak resident size of the starter installing a 256 MiB runtime archive, on this
# disk and on a disk that writes at 100 MB/s (bench/tools/slowdisk.c), and of the
# up-to-date checks; then, on an Xvfb display, the longest time the window took to answer
# a _NET_WM_PING while the archive was unpacked. Goals: every peak under 64 MiB; the
# window answers within 100 ms.
source "$(dirname "$0")/lib.sh"
bench_setup
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }

runtime=$(make_big_runtime)
source=$bench_work/memory-source
make_source "$source" 4 1024
build_repository "$source" "$bench_work/memory-repo" "$runtime"
archive_bytes=$(stat -c %s "$bench_work/memory-repo/runtime/jre-linux-64.zip")
start_nginx "$bench_work/memory-repo"

peak_kib() { grep "Maximum resident set size" "$1" | awk '{ print $NF }'; }
slow=${SLOWDISK_MBPS:-100}

installs=() slow_installs=() checks=() other_installs=() other_slow=()
home=$bench_work/memory-home
for _ in $(seq "$runs"); do
    fresh_home "$home"
    run_starter "$home" /usr/bin/time -v -o "$bench_work/time-install.txt" >/dev/null
    installs+=($(( $(peak_kib "$bench_work/time-install.txt") >> 10 )))
    run_starter "$home" /usr/bin/time -v -o "$bench_work/time-check.txt" >/dev/null
    checks+=($(( $(peak_kib "$bench_work/time-check.txt") >> 10 )))
    fresh_home "$home"
    run_starter "$home" env LD_PRELOAD="$bench_work/tools/slowdisk.so" SLOWDISK_MBPS="$slow" \
        /usr/bin/time -v -o "$bench_work/time-slow.txt" >/dev/null
    slow_installs+=($(( $(peak_kib "$bench_work/time-slow.txt") >> 10 )))
    if [[ -n $other_starter ]]; then
        fresh_home "$home"
        starter_binary=$other_starter run_starter "$home" /usr/bin/time -v -o "$bench_work/time-other.txt" >/dev/null
        other_installs+=($(( $(peak_kib "$bench_work/time-other.txt") >> 10 )))
        fresh_home "$home"
        starter_binary=$other_starter run_starter "$home" env LD_PRELOAD="$bench_work/tools/slowdisk.so" SLOWDISK_MBPS="$slow" \
            /usr/bin/time -v -o "$bench_work/time-other.txt" >/dev/null
        other_slow+=($(( $(peak_kib "$bench_work/time-other.txt") >> 10 )))
    fi
done

start_display
gaps=()
for _ in $(seq "$runs"); do
    fresh_home "$home"
    gaps+=($(probe_phase "$home" "[Archive] Extracting archive=" "[Archive] Extraction completed"))
done
stop_display
stop_nginx

# The up-to-date check of bench/uptodate.sh (2,000 files, 1 GiB), when it has been run.
big_checks=()
if [[ -f $bench_work/uptodate-home/.installed ]]; then
    start_nginx "$bench_work/uptodate-repo"
    for _ in $(seq "$runs"); do
        run_starter "$bench_work/uptodate-home" /usr/bin/time -v -o "$bench_work/time-big.txt" >/dev/null
        big_checks+=($(( $(peak_kib "$bench_work/time-big.txt") >> 10 )))
    done
fi

echo "memory ($(nproc) cores, $runs runs; goal < 64 MiB each): install of a $((archive_bytes >> 20)) MiB runtime archive" \
     "$(median "${installs[@]}") MiB ($(range "${installs[@]}")), on a $slow MB/s disk $(median "${slow_installs[@]}") MiB ($(range "${slow_installs[@]}"));" \
     "its up-to-date check $(median "${checks[@]}") MiB (largest file 241 MiB)" \
     "${big_checks:+; 2,000-file check $(median "${big_checks[@]}") MiB};" \
     "longest ping answer while unpacking $(median "${gaps[@]}") ms ($(range "${gaps[@]}")) (goal <= 100)" \
     "${other_installs:+; other build: install $(median "${other_installs[@]}") MiB ($(range "${other_installs[@]}")), slow disk $(median "${other_slow[@]}") MiB ($(range "${other_slow[@]}"))}"
