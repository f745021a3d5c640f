# Sourced by the jobs that build or test inside a clean Debian root (needs root, mmdebstrap
# and Debian's archive). A root is made once with mmdebstrap and kept as it was made; every
# run works in an overlay on top of it, inside private mount, PID and network namespaces,
# so a run can neither change the kept root nor leave a mount or a process behind.
#
#   debian_root_prepare CACHE SUITE PACKAGE...   make CACHE/root, or reuse it
#   debian_root_run CACHE COMMAND...             run COMMAND in a throw-away copy of it
#
# Files for a run go into "$debian_root_upper" (its upper layer) before debian_root_run;
# DEBIAN_ROOT_SHARED, when set, is bound read-only at /work/shared inside.
# DEBIAN_ROOT_BEFORE, when set, is a bash command run on the host's side of the namespaces
# before COMMAND (a server started there is reached on 127.0.0.1 inside).

# A root older than this is made anew, so it keeps up with the archive's updates.
debian_root_max_age_days=7

debian_root_lock() { # CACHE MODE(-s|-x)
    mkdir -p "$1"
    exec {debian_root_lock_fd}> "$1/lock"
    flock "$2" "$debian_root_lock_fd"
}

debian_root_prepare() {
    local cache=$1 suite=$2
    shift 2
    local key
    key="$suite $(printf '%s\n' "$@" | sort -u | tr '\n' ' ')"
    debian_root_lock "$cache" -x
    if [[ -d $cache/root && -f $cache/key && $(< "$cache/key") == "$key" ]] \
        && [[ -z $(find "$cache/key" -mtime "+$debian_root_max_age_days") ]]; then
        echo "Reusing the Debian $suite root in $cache/root"
    else
        echo "Making a Debian $suite root in $cache/root with mmdebstrap"
        rm -rf "$cache/root.new"
        local includes
        includes=$(printf '%s,' "$@")
        # Documentation and translations are left out; manual pages stay, as Java's
        # alternatives need their directories.
        mmdebstrap --mode=root --variant=apt --components=main --include="${includes%,}" \
            --aptopt='Acquire::Languages "none"' \
            --dpkgopt='path-exclude=/usr/share/doc/*' \
            --dpkgopt='path-include=/usr/share/doc/*/copyright' \
            --dpkgopt='path-exclude=/usr/share/locale/*' \
            "$suite" "$cache/root.new" http://deb.debian.org/debian > "$cache/mmdebstrap.log" 2>&1 \
            || { tail -n 30 "$cache/mmdebstrap.log" >&2; return 1; }
        rm -rf "$cache/root" "$cache/key"
        mv "$cache/root.new" "$cache/root"
        echo "$key" > "$cache/key"
    fi
    # Runs share the kept root; making it anew waits until none uses it.
    flock -s "$debian_root_lock_fd"
    debian_root_cache=$cache
    debian_root_clean_stale_runs
    debian_root_dir=$cache/runs/run.$$
    mkdir -p "$debian_root_dir/upper" "$debian_root_dir/work" "$debian_root_dir/merged"
    debian_root_upper=$debian_root_dir/upper
}

# Runs killed outright (SIGKILL) leave their upper layer; their process is gone.
debian_root_clean_stale_runs() {
    local run pid
    for run in "$debian_root_cache"/runs/run.*; do
        [[ -d $run ]] || continue
        pid=${run##*.}
        kill -0 "$pid" 2>/dev/null || rm -rf "$run"
    done
}

debian_root_cleanup() {
    if [[ -n ${debian_root_pid:-} ]]; then
        # unshare blocks SIGINT and SIGTERM while it waits; SIGKILL reaches it.
        kill -KILL "$debian_root_pid" 2>/dev/null || true
        wait "$debian_root_pid" 2>/dev/null || true
        debian_root_pid=
    fi
    [[ -z ${debian_root_dir:-} ]] || rm -rf "$debian_root_dir"
}

debian_root_run() {
    local cache=$1
    shift
    # --kill-child: if unshare dies, however it dies, the namespace's first process gets
    # SIGKILL, which ends every process in it; the mounts die with the namespace.
    unshare --mount --propagation private --pid --net --fork --kill-child -- \
        bash -euo pipefail -c '
            root=$1 lower=$2 shared=$3 before=$4
            shift 4
            mount -t overlay overlay \
                -o "lowerdir=$lower,upperdir=$root/../upper,workdir=$root/../work" "$root"
            mount -t proc proc "$root/proc"
            mount -t sysfs -o ro sysfs "$root/sys"
            mount --rbind /dev "$root/dev"
            mount -t tmpfs -o mode=1777,size=2g tmpfs "$root/dev/shm"
            if [[ -n $shared ]]; then
                mkdir -p "$root/work/shared"
                mount --bind -o ro "$shared" "$root/work/shared"
            fi
            ip link set lo up
            eval "$before"
            exec chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
                PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
                CI="${CI:-}" JOBS="${JOBS:-}" "$@"
        ' bash "$debian_root_dir/merged" "$cache/root" "${DEBIAN_ROOT_SHARED:-}" \
        "${DEBIAN_ROOT_BEFORE:-}" "$@" &
    debian_root_pid=$!
    local status=0
    wait "$debian_root_pid" || status=$?
    debian_root_pid=
    return "$status"
}
