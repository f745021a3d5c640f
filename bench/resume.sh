#!/usr/bin/env bash
# Resume: one file of BENCH_RESUME_MIB (default 1024) MiB whose connection drops after every
# 100 MiB (for 1 GiB; the same share of other sizes) an answer sends, on every mirror, served by
# bench/tools/droppingmirror.py. Bytes the mirrors sent for the whole update: a clean run,
# a run with the drops, and a run with the drops killed at half the file and started
# again; against curl -C - asked again after each drop, fetching the same file from the same server.
source "$(dirname "$0")/lib.sh"
bench_setup
mib=${BENCH_RESUME_MIB:-1024}
size=$(( mib << 20 ))
drop=$(( size * 100 / 1024 ))
source=$bench_work/resume-source
make_source "$source" 1 "$size"
build_repository "$source" "$bench_work/resume-repo"
big=$(cd "$source" && find data -type f)

mirror_pid=
count=$bench_work/resume-sent
start_mirror() {
    stop_mirror
    rm -f "$count"
    /usr/bin/python3 "$bench_root/bench/tools/droppingmirror.py" "$bench_work/resume-repo" \
        --ports "${bench_ports[@]}" --cert "$bench_work/ca/server.pem" --key "$bench_work/ca/server.key" \
        --drop-every "$1" --count "$count" &
    mirror_pid=$!
    for _ in $(seq 50); do [[ -f $count ]] && return; sleep 0.1; done
    echo "mirror did not start" >&2; exit 1
}
stop_mirror() {
    if [[ -n $mirror_pid ]]; then kill "$mirror_pid" 2>/dev/null || true; wait "$mirror_pid" 2>/dev/null || true; fi
    mirror_pid=
}
trap 'stop_mirror; stop_nginx; stop_display' EXIT
sent() { cat "$count"; }
installed() { cmp -s "$source/$big" "$1/Vellamorin/$big" && echo yes || echo NO; }

clean=() dropped=() killed=() curled=() results=()
home=$bench_work/resume-home
for _ in $(seq "$runs"); do
    start_mirror 0
    fresh_home "$home"; run_starter "$home" >/dev/null
    clean+=($(sent)); results+=("clean:$(installed "$home")")

    start_mirror "$drop"
    fresh_home "$home"; run_starter "$home" >/dev/null
    dropped+=($(sent)); results+=("drops:$(installed "$home")")

    start_mirror "$drop"
    fresh_home "$home"
    rm -rf "$home/Vellamorin/logs"
    HOME=$home QT_QPA_PLATFORM=offscreen DEMO_LAUNCHER_RECORD=$home/record.txt "$bench_build/starter" >/dev/null 2>&1 &
    pid=$!
    while kill -0 "$pid" 2>/dev/null && (( $(sent) < size / 2 )); do sleep 0.05; done
    kill -KILL "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
    run_starter "$home" >/dev/null
    killed+=($(sent)); results+=("killed:$(installed "$home")")

    start_mirror "$drop"
    rm -f "$bench_work/curl-big"
    # curl's own --retry starts the file over; asked again by hand, -C - goes on from the
    # bytes on disk.
    for _ in $(seq 50); do
        curl -s -C - --cacert "$bench_work/ca/ca.pem" -o "$bench_work/curl-big" \
            "https://127.0.0.1:${bench_ports[0]}/$big" && break
    done
    curled+=($(sent)); results+=("curl:$(cmp -s "$source/$big" "$bench_work/curl-big" && echo yes || echo NO)")
done
stop_mirror
mib_of() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
c=$(median "${clean[@]}") d=$(median "${dropped[@]}") k=$(median "${killed[@]}") u=$(median "${curled[@]}")
echo "resume (${mib} MiB file, each answer cut after $(mib_of "$drop") MiB on every mirror, $runs runs; MiB sent by the mirrors): clean update $(mib_of "$c"), with drops $(mib_of "$d") (ratio $(ratio "$d" "$c")), killed at half and started again $(mib_of "$k") over both runs (ratio $(ratio "$k" "$c")); curl -C - asked again, file only: $(mib_of "$u"); installed: ${results[*]}"
