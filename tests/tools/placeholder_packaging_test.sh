#!/usr/bin/env bash
# A build aimed at the example mirrors is for development and tests: cmake --install and
# CPack must refuse to install or pack its starter, naming the variables to set.
#
#   placeholder_packaging_test.sh BUILD_DIR
set -euo pipefail
build=$1
if ! grep -q '^FILES_REPOSITORY_PRIMARY:STRING=https://primary\.vellamorin\.example/$' \
    "$build/CMakeCache.txt"; then
    echo "Skipped: this build is aimed at real mirrors."
    exit 77
fi
work=$(mktemp -d /tmp/placeholder-packaging.XXXXXX)
trap 'rm -rf "$work"' EXIT
message="FILES_REPOSITORY_PRIMARY, FILES_REPOSITORY_RESERVE, FILES_REPOSITORY_BACKUP, WEBSITE_URL still name the example mirrors"

refused() {
    local what=$1
    shift
    if "$@" > "$work/log" 2>&1; then
        cat "$work/log"
        echo "FAIL: $what made a starter aimed at the example mirrors" >&2
        exit 1
    fi
    if ! tr -s " \n" "  " < "$work/log" | grep -qF "$message"; then
        cat "$work/log"
        echo "FAIL: $what did not name the variables" >&2
        exit 1
    fi
    echo "$what refused: $(grep -m1 -F 'still name' "$work/log" | sed 's/^ *//')"
}

refused "cmake --install" cmake --install "$build" --prefix "$work/prefix"
[[ ! -e $work/prefix/bin/vellamorin-starter ]] || { echo "FAIL: the program was installed" >&2; exit 1; }
refused "cpack" cpack --config "$build/CPackConfig.cmake" -G TGZ \
    -D "CPACK_PACKAGE_DIRECTORY=$work/cpack" -D "CPACK_OUTPUT_FILE_PREFIX=$work/packages"
[[ -z $(ls "$work/packages" 2>/dev/null) ]] || { echo "FAIL: cpack left a package" >&2; exit 1; }
