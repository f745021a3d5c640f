# Shared by the benchmark scripts: a starter build aimed at three loopback mirrors served
# by nginx, workload trees, and timings read from the session log.
set -euo pipefail
bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# BENCH_SOURCE and BENCH_BUILD measure another checkout (say, an older commit) with the
# same scripts and workloads.
bench_source=${BENCH_SOURCE:-$bench_root}
# BENCH_SIGNED=1: a starter with a compiled-in minisign key, in a build of its own, and
# repositories whose manifests are signed with it, so every file is checked by SHA-256 too.
bench_signed=${BENCH_SIGNED:-}
bench_build=${BENCH_BUILD:-$bench_root/build-bench${bench_signed:+-signed}}
bench_work=${BENCH_WORK:-$bench_root/build-bench/work}
bench_ports=(24631 24632 24633)
runs=${BENCH_RUNS:-5}
# The machine is shared: builds take at most four jobs.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
mkdir -p "$bench_work"

bench_setup() {
    "$bench_root/scripts/setup" >/dev/null
    if [[ -d $bench_work/set-aside ]]; then
        find "$bench_work/set-aside" -mindepth 1 -maxdepth 1 -cmin +10 -exec rm -rf {} +
    fi
    local ca=$bench_work/ca
    if [[ ! -f $ca/server.pem ]]; then
        mkdir -p "$ca"
        (
            cd "$ca"
            openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Bench CA" -keyout ca.key -out ca.pem \
                -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
            openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>/dev/null
            printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > server.ext
            openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 \
                -extfile server.ext -out server.pem 2>/dev/null
        )
    fi
    local key_option=()
    if [[ -n $bench_signed ]]; then
        if [[ ! -f $bench_work/sign/bench.key ]]; then
            mkdir -p "$bench_work/sign"
            minisign -G -W -p "$bench_work/sign/bench.pub" -s "$bench_work/sign/bench.key" >/dev/null
        fi
        key_option=(-DREPOSITORY_PUBLIC_KEY="$(tail -1 "$bench_work/sign/bench.pub")")
    fi
    cmake -S "$bench_source" -B "$bench_build" -G Ninja -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
        "${key_option[@]}" \
        -DFILES_REPOSITORY_PRIMARY="https://127.0.0.1:${bench_ports[0]}/" \
        -DFILES_REPOSITORY_RESERVE="https://127.0.0.1:${bench_ports[1]}/" \
        -DFILES_REPOSITORY_BACKUP="https://127.0.0.1:${bench_ports[2]}/" \
        -DWEBSITE_URL="https://127.0.0.1:${bench_ports[0]}/site/" \
        -DREPOSITORY_CA_FILE="$ca/ca.pem" >/dev/null
    cmake --build "$bench_build" >/dev/null
    if [[ -f $bench_source/bench/CMakeLists.txt ]]; then
        cmake --build "$bench_build" --target minimal_window >/dev/null
    fi
    # The probes are the current checkout's, whichever starter is measured.
    mkdir -p "$bench_work/tools"
    gcc -O2 -o "$bench_work/tools/pingprobe" "$bench_root/bench/tools/pingprobe.c" -lxcb
    gcc -O2 -shared -fPIC -o "$bench_work/tools/slowdisk.so" "$bench_root/bench/tools/slowdisk.c" -ldl
}

# A display of our own for the runs that need a real window (ping probe, map times).
display_pid=
display_fd=
start_display() {
    # Xvfb picks a free number and prints it once it takes clients. Only the abstract socket,
    # private to this network namespace (servers in others pick the same number), and no
    # reset when the last client leaves, which would drop one that connects meanwhile.
    local number
    exec {display_fd}< <(exec Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp \
        -nolisten unix -noreset 2>/dev/null)
    display_pid=$!
    read -r -t 20 -u "$display_fd" number || { echo "Xvfb did not start" >&2; return 1; }
    export DISPLAY=:$number
}
stop_display() {
    if [[ -n $display_pid ]]; then kill "$display_pid" 2>/dev/null || true; wait "$display_pid" 2>/dev/null || true; fi
    [[ -z $display_fd ]] || exec {display_fd}<&-
    display_pid= display_fd=
}

# probe_starter HOME PINGS: runs the starter on the display under the ping probe, writing
# every answered ping to PINGS; prints its session log.
probe_starter() {
    local home=$1 pings=$2
    rm -rf "$home/Vellamorin/logs"
    HOME=$home QT_QPA_PLATFORM=xcb DEMO_LAUNCHER_RECORD=$home/record.txt \
        "$bench_work/tools/pingprobe" -i 5 -o "$pings" -- "$bench_build/starter" >/dev/null 2>&1
    ls -t "$home/Vellamorin/logs"/run-*.log | head -1
}

# longest_gap PINGS FROM_MS TO_MS: the longest answer time of the pings sent in [FROM, TO]
# (a blocked window answers them all once it is free again).
longest_gap() {
    awk -v from="$2" -v to="$3" '$1 >= from && $1 <= to { if ($2 > m) m = $2; n++ }
        END { printf "%.0f\n", m }' "$1"
}

# probe_phase HOME FROM TO: runs the starter under the ping probe; prints the longest answer
# time between the first log lines containing FROM and TO.
probe_phase() {
    local pings=$bench_work/pings.txt log
    log=$(probe_starter "$1" "$pings")
    longest_gap "$pings" "$(log_ms "$log" "$2")" "$(log_ms "$log" "$3")"
}

# make_source DIR COUNT SIZE: COUNT files of SIZE random bytes, plus the demo launcher JAR.
make_source() {
    local dir=$1 count=$2 size=$3
    local marker=$dir.complete-$count-$size
    if [[ -f $marker ]]; then return; fi
    rm -rf "$dir"
    mkdir -p "$dir/updates/jar-linux-64"
    cp "$bench_build/demo/Launcher.jar" "$dir/updates/jar-linux-64/Launcher.jar"
    /usr/bin/python3 - "$dir" "$count" "$size" <<'PY'
import os, sys
root, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    folder = os.path.join(root, "data", "d%02d" % (i % 50))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.bin" % i), "wb") as f:
        f.write(os.urandom(size))
PY
    touch "$marker"
}

# make_big_runtime: a runtime folder around 256 MiB, the jlinked runtime plus 241 MiB of
# incompressible filler; prints its path.
make_big_runtime() {
    local runtime=$bench_work/big-runtime
    if [[ ! -f $runtime.complete ]]; then
        rm -rf "$runtime"
        cp -a "$bench_build/demo/java-runtime" "$runtime"
        head -c $((241 << 20)) /dev/urandom > "$runtime/lib/filler.bin"
        touch "$runtime.complete"
    fi
    echo "$runtime"
}

# build_repository SOURCE OUT [JVM]: the runtime defaults to the demo's jlinked one, so
# every run ends by starting the demo launcher (a failed start would wait on its box).
build_repository() {
    local jvm=${3:-$bench_build/demo/java-runtime}
    rm -rf "$2"
    "$bench_build/repo/starter-repo" build "$1" "$2" --os linux --arch 64 --jvm "$jvm" >/dev/null 2>&1
    if [[ -n $bench_signed ]]; then
        minisign -S -s "$bench_work/sign/bench.key" -m "$2"/filesets/*.txt >/dev/null
    fi
    chmod -R o+rX "$2"
}

# fresh_home DIR: an empty home; the demo launcher that the last run started may still be
# writing its record there.
fresh_home() {
    for _ in $(seq 20); do
        rm -rf "$1" 2>/dev/null && break
        sleep 0.2
    done
    mkdir -p "$1"
}

# set_aside DIR: moves DIR out of the way, to be removed by a script that starts ten minutes
# later or more. On ext4 without a journal (this VM's disk) a file created where thousands
# were deleted in the last minutes pays a scan past each of them (such inodes are not
# reused yet), so a run that followed the previous run's clean-up would time that scan.
set_aside() {
    [[ -e $1 ]] || return 0
    mkdir -p "$bench_work/set-aside"
    mv "$1" "$bench_work/set-aside/$(basename "$1").${EPOCHREALTIME/[.,]/}"
}

nginx_pid=
# start_nginx ROOT [PORT_PRIMARY PORT_RESERVE PORT_BACKUP]: the mirrors on other ports leave
# one of the starter's to a server of a script's own. With nginx_http1 set, the mirrors
# offer HTTP/1.1 only.
start_nginx() {
    local root=$1 prefix=$bench_work/nginx
    local ports=("${@:2}")
    ((${#ports[@]})) || ports=("${bench_ports[@]}")
    stop_nginx
    mkdir -p "$prefix"
    chmod o+rx "$bench_root" "$bench_build" "$bench_work" 2>/dev/null || true
    "$bench_root/demo/nginx-mirrors.sh" "$prefix" "$root" "$bench_work/ca/server.pem" "$bench_work/ca/server.key" \
        "${ports[@]}" | if [[ -n ${nginx_http1:-} ]]; then
            sed -e 's/ ssl http2;$/ ssl;/' -e '/^ *http2 on;$/d'
        else
            cat
        fi > "$prefix/nginx.conf"
    : > "$prefix/access.log"
    nginx -p "$prefix" -c "$prefix/nginx.conf" -e "$prefix/error.log" -g "daemon off;" &
    nginx_pid=$!
    for _ in $(seq 50); do
        (exec 3<>"/dev/tcp/127.0.0.1/${ports[1]}") 2>/dev/null && return
        sleep 0.1
    done
    echo "nginx did not start" >&2
    exit 1
}
stop_nginx() {
    if [[ -n $nginx_pid ]]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
        nginx_pid=
    fi
}
trap 'stop_nginx; stop_display' EXIT

# BENCH_CORES=LIST (say 2,3): the starter and its yardstick run on those cores only
# (`taskset`); nginx is not pinned.
bench_pin=()
if [[ -n ${BENCH_CORES:-} ]]; then bench_pin=(taskset -c "$BENCH_CORES"); fi

# run_starter HOME [time-wrapper...]: runs the starter offscreen; prints its session log.
# The process's time from start to exit, timed by the shell, goes to HOME/whole_ms.
run_starter() {
    local home=$1 t0
    shift
    rm -rf "$home/Vellamorin/logs"
    t0=$(now_ms)
    HOME=$home QT_QPA_PLATFORM=offscreen DEMO_LAUNCHER_RECORD=$home/record.txt \
        "$@" "${bench_pin[@]}" "${starter_binary:-$bench_build/starter}" >/dev/null 2>&1
    echo $(( $(now_ms) - t0 )) > "$home/whole_ms"
    ls -t "$home/Vellamorin/logs"/run-*.log | head -1
}

# BENCH_OTHER=DIR: a second starter build (say, of a variant) alternated with the first in
# the scripts that compare two builds.
other_starter=
if [[ -n ${BENCH_OTHER:-} ]]; then other_starter=$BENCH_OTHER/starter; fi

# log_ms LOG PATTERN: the timestamp (ms since midnight) of the first line matching PATTERN.
log_ms() {
    grep -m1 -F -- "$2" "$1" | awk '{ split($2, t, ":"); printf "%d\n", (t[1] * 3600 + t[2] * 60 + t[3]) * 1000 + 0.5 }'
}

# now_ms: a time in ms for durations, from the shell itself, so that timing a command
# starts no other process (a python3 start would add its 20 ms to whatever it ends).
now_ms() {
    local now=${EPOCHREALTIME/[,.]/}
    echo $((now / 1000))
}

# range VALUES...: "min–max" of the values.
range() {
    printf '%s\n' "$@" | sort -n | awk 'NR == 1 { a = $1 } { b = $1 } END { printf "%s–%s", a, b }'
}

median() {
    printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { if (NR % 2) print a[(NR + 1) / 2]; else printf "%d\n", (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'
}
