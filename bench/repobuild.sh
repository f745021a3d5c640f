#!/usr/bin/env bash
# starter-repo build of a 1.6 GB source (BENCH_REPO_MIB, 400 files) with the demo runtime:
# a full build (no output, no digest cache) against md5sum plus sha256sum of the source,
# and an unchanged rebuild (the cache in place and older than its racy window), alternated.
source "$(dirname "$0")/lib.sh"
bench_setup
mib=${BENCH_REPO_MIB:-1600}
count=400
source=$bench_work/repobuild-source
make_source "$source" "$count" $(( (mib << 20) / count ))
tool=$bench_build/repo/starter-repo
jvm=$bench_build/demo/java-runtime
out=$bench_work/repobuild-out
files=$(cd "$source" && find . -type f | sort)
(cd "$source" && cat $files >/dev/null)  # warm

build() { "$tool" build "$source" "$out" --os linux --arch 64 --jvm "$jvm" >/dev/null; }
full=() unchanged=() yardstick=()
for _ in $(seq "$runs"); do
    rm -rf "$out" "$(dirname "$out")/.$(basename "$out").digests"
    t0=$(now_ms); build; full+=($(( $(now_ms) - t0 )))
    sleep 2.1  # past the racy window of what the build just wrote
    build      # the output files' digests join the cache
    sleep 2.1
    t0=$(now_ms); build; unchanged+=($(( $(now_ms) - t0 )))
    t0=$(now_ms); (cd "$source" && md5sum $files >/dev/null && sha256sum $files >/dev/null)
    yardstick+=($(( $(now_ms) - t0 )))
done
m() { echo "$(median "$@") ms ($(range "$@"))"; }
echo "starter-repo build ($count files, $mib MiB, $runs runs, load $(cut -d' ' -f1-3 /proc/loadavg)):" \
     "full $(m "${full[@]}") vs md5sum + sha256sum $(m "${yardstick[@]}"): ratio $(ratio "$(median "${full[@]}")" "$(median "${yardstick[@]}")") (goal <= 1.2);" \
     "unchanged rebuild $(m "${unchanged[@]}") (goal <= 1000 ms)"
