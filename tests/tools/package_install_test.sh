#!/usr/bin/env bash
# Installs the starter's .deb with apt-get on a clean Debian root of the build machine's
# release and runs it there under Xvfb against a demo repository served by nginx: it must
# bring the install up to date and start the demo launcher. The package is the real one, but
# for its program: a build aimed at loopback mirrors (the LoopbackTest install component).
# The root holds only Debian's minimal system, Xvfb and what the package depends on, made
# once with mmdebstrap (Debian's archive must be reachable then) and reused while those
# stay the same.
#
#   package_install_test.sh BUILD_DIR SOURCE_DIR STARTER_REPO LAUNCHER_JAR JAVA_RUNTIME PORT_BASE
set -euo pipefail
build=$1 source_dir=$2 starter_repo=$3 launcher_jar=$4 java_runtime=$5 port_base=$6

if [[ $(id -u) -ne 0 ]]; then
    echo "Skipped: installing a package on a Debian root needs root."
    exit 77
fi
source "$source_dir/scripts/debian-root.sh"

work=$(mktemp -d /tmp/package-install.XXXXXX)
chmod 755 "$work"
trap 'debian_root_cleanup; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

echo "== Packing the .debs"
cpack --config "$build/CPackConfig.cmake" -G DEB -D "CPACK_COMPONENTS_ALL=LoopbackTest;Repo" \
    -D "CPACK_PACKAGE_DIRECTORY=$work/cpack" -D "CPACK_OUTPUT_FILE_PREFIX=$work" \
    > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
repo_debs=("$work"/*-repo_*.deb)
repo_deb=${repo_debs[0]}
[[ -f $repo_deb ]] || fail "cpack made no starter-repo .deb"
debs=()
for file in "$work"/*.deb; do [[ $file == "$repo_deb" ]] || debs+=("$file"); done
deb=${debs[0]}
[[ -f $deb ]] || fail "cpack made no starter .deb"
name=$(dpkg-deb -f "$deb" Package)
repo_name=$(dpkg-deb -f "$repo_deb" Package)
[[ $repo_name == "$name-repo" ]] || fail "the tool's package is called $repo_name"

# What a Debian maintainer's first look finds: no error and no warning.
command -v lintian > /dev/null || fail "lintian is not installed (scripts/setup installs it)"
for package in "$deb" "$repo_deb"; do
    echo "== lintian $(basename "$package")"
    lintian --fail-on error,warning "$package" > "$work/lintian.log" 2> "$work/lintian.err" \
        || { cat "$work/lintian.log" "$work/lintian.err"; fail "lintian"; }
    sed "s/^/  /" "$work/lintian.log"
done
dpkg-deb -c "$repo_deb" | grep -q "/usr/share/man/man1/starter-repo.1.gz$" \
    || fail "$repo_name lacks the manual page of starter-repo"
for package in "$deb" "$repo_deb"; do
    dpkg-deb -c "$package" | grep -q "/usr/share/doc/$(dpkg-deb -f "$package" Package)/changelog.gz$" \
        || fail "$(basename "$package") lacks its changelog"
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "$(basename "$deb"): Depends: $depends"
for library in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libarchive13 libsodium23; do
    grep -Eq "(^|, )$library(t64)?( |,|$)" <<< "$depends" || fail "Depends lacks $library"
done

# The packages named in Depends (the first of any alternatives), without versions.
mapfile -t packages < <(tr ',' '\n' <<< "$depends" | sed 's/|.*//; s/(.*)//; s/[[:space:]]//g')
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
cache=${PACKAGE_INSTALL_CACHE:-/var/cache/vellamorin/$release-install}
if ! debian_root_prepare "$cache" "$release" "${packages[@]}" xvfb xauth; then
    # A developer's run inside a network namespace cannot reach the archive; CI can.
    if [[ ${CI:-} != true ]] && ! getent hosts deb.debian.org >/dev/null; then
        echo "Skipped: no Debian $release root for this package yet, and Debian's archive is"
        echo "not reachable from here; run scripts/test outside a network namespace once."
        exit 77
    fi
    fail "no Debian $release root in $cache"
fi

echo "== A demo repository served by nginx on 127.0.0.1:$port_base-$((port_base + 2))"
processor=64
[[ $(uname -m) == aarch64 ]] && processor=arm64
mkdir -p "$work/source/updates/jar-linux-$processor" "$work/source/game/levels"
cp "$launcher_jar" "$work/source/updates/jar-linux-$processor/Launcher.jar"
head -c 300000 /dev/urandom > "$work/source/game/levels/level1.dat"
"$starter_repo" build "$work/source" "$work/repository" --os linux --arch "$processor" \
    --jvm "$java_runtime" > "$work/repository.log" 2>&1 || { cat "$work/repository.log"; fail "starter-repo build"; }
mkdir -p "$work/nginx"
bash "$source_dir/demo/nginx-mirrors.sh" "$work/nginx" "$work/repository" \
    "$source_dir/tests/data/server.pem" "$source_dir/tests/data/server.key" \
    "$port_base" "$((port_base + 1))" "$((port_base + 2))" > "$work/nginx/nginx.conf"

mkdir -p "$debian_root_upper/work"
cp "$deb" "$repo_deb" "$work/source/game/levels/level1.dat" "$debian_root_upper/work/"
export DEBIAN_ROOT_BEFORE="
    nginx -p '$work/nginx' -c '$work/nginx/nginx.conf' -e '$work/nginx/error.log' -g 'daemon off;' &
    for _ in \$(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$port_base) 2>/dev/null && break; sleep 0.1; done"

debian_root_run "$cache" bash -euo pipefail -c '
    deb=$1 name=$2 port=$3 repo_deb=$4
    fail() { echo "FAIL: $*" >&2; exit 1; }
    echo "== apt-get install ./$(basename "$deb") ./$(basename "$repo_deb") on Debian $(cat /etc/debian_version)"
    apt-get install -y -q --no-install-recommends "$deb" "$repo_deb" > /work/apt.log 2>&1 \
        || { cat /work/apt.log; fail "apt-get install"; }
    starter-repo --version | grep -qx "starter-repo [0-9.]*" || fail "starter-repo --version"
    for file in /usr/bin/$name /usr/share/applications/$name.desktop \
        /usr/share/icons/hicolor/256x256/apps/$name.png /usr/share/man/man1/$name.1.gz \
        /usr/share/doc/$name/copyright; do
        dpkg -L "$name" | grep -qx "$file" || fail "the package does not install $file"
    done
    grep -qx "Exec=$name" /usr/share/applications/$name.desktop || fail "menu entry Exec"

    home=/root/player
    mkdir -p "$home"
    for run in first second; do
        echo "== The installed starter under Xvfb, $run run"
        rm -f "$home/record.txt"
        HOME=$home DEMO_LAUNCHER_RECORD=$home/record.txt \
            xvfb-run -a -s "-screen 0 1024x400x24" "$name" > /work/starter.log 2>&1 \
            || { cat /work/starter.log; fail "the starter failed"; }
        for _ in $(seq 200); do [[ -f $home/record.txt ]] && break; sleep 0.1; done
        [[ -f $home/record.txt ]] || { cat /work/starter.log; fail "the demo launcher did not start"; }
        log=$(ls -t "$home"/Vellamorin/logs/run-*.log | head -n 1)
        grep -E "All queued files downloaded|No downloads required|Java process started" "$log" \
            | sed "s/^/  /"
        if [[ $run == first ]]; then
            grep -q "All queued files downloaded successfully" "$log" || fail "nothing was downloaded"
        else
            grep -q "No downloads required" "$log" || fail "the second run downloaded again"
        fi
        grep -qx "starter_url=https://127.0.0.1:$port/" "$home/record.txt" \
            && grep -qx "java.home=$home/Vellamorin/updates/java" "$home/record.txt" \
            || { cat "$home/record.txt"; fail "the launcher record"; }
    done
    cmp "$home/Vellamorin/game/levels/level1.dat" /work/level1.dat || fail "level1.dat differs"
    echo "The installed starter updated the demo install and started the demo launcher."
' bash "/work/$(basename "$deb")" "$name" "$port_base" "/work/$(basename "$repo_deb")"
