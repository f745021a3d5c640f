#!/usr/bin/env bash
# Memory: peak resident size of the starter installing a 256 MiB runtime archive, and of
# the up-to-date check of bench/uptodate.sh, from /usr/bin/time -v, against the largest
# file's size. Goals: the check under 64 MiB whatever the sizes; the install under the
# archive's size plus 64 MiB.
source "$(dirname "$0")/lib.sh"
bench_setup
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }

# A runtime folder around 256 MiB: the jlinked runtime plus incompressible filler.
runtime=$bench_work/big-runtime
if [[ ! -f $runtime.complete ]]; then
    rm -rf "$runtime"
    cp -a "$bench_build/demo/java-runtime" "$runtime"
    head -c $((241 << 20)) /dev/urandom > "$runtime/lib/filler.bin"
    touch "$runtime.complete"
fi
source=$bench_work/memory-source
make_source "$source" 4 1024
build_repository "$source" "$bench_work/memory-repo" "$runtime"
archive_bytes=$(stat -c %s "$bench_work/memory-repo/runtime/jre-linux-64.zip")
start_nginx "$bench_work/memory-repo"

peak_kib() { grep "Maximum resident set size" "$1" | awk '{ print $NF }'; }

installs=() checks=()
for _ in $(seq "$runs"); do
    home=$bench_work/memory-home
    rm -rf "$home"; mkdir -p "$home"
    run_starter "$home" /usr/bin/time -v -o "$bench_work/time-install.txt" >/dev/null
    installs+=($(peak_kib "$bench_work/time-install.txt"))
    run_starter "$home" /usr/bin/time -v -o "$bench_work/time-check.txt" >/dev/null
    checks+=($(peak_kib "$bench_work/time-check.txt"))
done
stop_nginx

# The up-to-date check of bench/uptodate.sh (2,000 files, 1 GiB), when it has been run.
big_checks=()
if [[ -f $bench_work/uptodate-home/.installed ]]; then
    start_nginx "$bench_work/uptodate-repo"
    for _ in $(seq "$runs"); do
        run_starter "$bench_work/uptodate-home" /usr/bin/time -v -o "$bench_work/time-big.txt" >/dev/null
        big_checks+=($(peak_kib "$bench_work/time-big.txt"))
    done
fi

i=$(median "${installs[@]}") c=$(median "${checks[@]}")
archive_mib=$((archive_bytes >> 20))
echo "memory: install of a ${archive_mib} MiB runtime archive peaks at $((i >> 10)) MiB (goal < $((archive_mib + 64)) MiB, ratio to the archive $(ratio "$i" $((archive_bytes >> 10))));" \
     "its up-to-date check $((c >> 10)) MiB (largest file 241 MiB; goal < 64 MiB)" \
     "${big_checks:+; 2,000-file check $(( $(median "${big_checks[@]}") >> 10 )) MiB}" "($(nproc) cores)"
