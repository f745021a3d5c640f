#!/usr/bin/env bash
# A manifest of 200,000 entries (about 20 MB), every listed file current (empty files): peak
# resident size of the starter's run against python3 reading the same manifest with
# json.load, the size of its session log, then, on an Xvfb display, the longest time the
# window took to answer a _NET_WM_PING from the manifest reply to "[Manifest] outdatedFiles".
# Goals: peak at most 256 MiB; the log a few MB; the window answers within 100 ms.
source "$(dirname "$0")/lib.sh"
bench_setup
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
count=${BENCH_ENTRIES:-200000}
source=$bench_work/bigmanifest-source
make_source "$source" 4 1024
repo=$bench_work/bigmanifest-repo
build_repository "$source" "$repo"
manifest=$repo/filesets/3_linux_64.txt
start_nginx "$repo"

home=$bench_work/bigmanifest-home
fresh_home "$home"
run_starter "$home" >/dev/null
# The extra entries, and their files in the player's files directory, all empty.
/usr/bin/python3 - "$manifest" "$home/Vellamorin" "$count" <<'PY'
import json, os, sys
manifest, files_dir, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(manifest) as f:
    document = json.load(f)
for i in range(count):
    path = "many/d%03d/f%06d.bin" % (i % 500, i)
    document["files"].append({"path": path, "size": 0, "hash": "d41d8cd98f00b204e9800998ecf8427e"})
    full = os.path.join(files_dir, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    open(full, "wb").close()
with open(manifest, "w") as f:
    json.dump(document, f)
PY
manifest_bytes=$(stat -c %s "$manifest")

# Each run is given the manifest with one more trailing space: a manifest byte for byte the
# one last found current is taken as it stands, unparsed, and would measure nothing here.
respace() { printf ' ' >> "$manifest"; }

peak_kib() { grep "Maximum resident set size" "$1" | awk '{ print $NF }'; }
starter_peaks=() python_peaks=() log_sizes=()
for _ in $(seq "$runs"); do
    respace
    log=$(run_starter "$home" ${BENCH_WRAP:-} /usr/bin/time -v -o "$bench_work/time-bigmanifest.txt")
    grep -q "\[Manifest\] outdatedFiles=0 outdatedJvmEntries=0" "$log" || { echo "the check did not end up to date: $log" >&2; exit 1; }
    starter_peaks+=($(( $(peak_kib "$bench_work/time-bigmanifest.txt") >> 10 )))
    log_sizes+=($(( $(stat -c %s "$log") >> 10 )))
    /usr/bin/time -v -o "$bench_work/time-python.txt" /usr/bin/python3 -c \
        'import json, sys; json.load(open(sys.argv[1]))' "$manifest"
    python_peaks+=($(( $(peak_kib "$bench_work/time-python.txt") >> 10 )))
done

start_display
gaps=()
for _ in $(seq "$runs"); do
    respace
    gaps+=($(probe_phase "$home" "[Network] manifest response" "[Manifest] outdatedFiles="))
done
stop_display

s=$(median "${starter_peaks[@]}") p=$(median "${python_peaks[@]}")
echo "manifest of $count entries ($((manifest_bytes >> 20)) MiB, $(nproc) cores, $runs runs):" \
     "starter peak $s MiB ($(range "${starter_peaks[@]}")) (goal <= 256), python3 json.load $p MiB ($(range "${python_peaks[@]}")), ratio $(ratio "$s" "$p");" \
     "session log $(median "${log_sizes[@]}") KiB;" \
     "longest ping answer from the manifest reply to the check's end $(median "${gaps[@]}") ms ($(range "${gaps[@]}")) (goal <= 100)"
