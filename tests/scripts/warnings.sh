#!/bin/bash
# The tree builds without a warning, with g++ and with clang, as Debug,
# RelWithDebInfo and Release: each of the six is configured in a folder of
# its own under BUILD_DIR/warnings with warnings as errors (RAVOLTA_WERROR)
# and brought up to date at each run, so a file that warns fails again until
# it is mended. It builds the game, its manual and the tools (what players
# and developers run); RAVOLTA_WARNINGS_ALL=1 adds the test programs and
# the benchmarks (several minutes more on a fresh tree). A compiler that is
# not installed is named and left out; with neither the check skips.
# Usage: warnings.sh BUILD_DIR SOURCE_DIR   (JOBS compile jobs, as make test
# passes them; 4 when run alone)
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset MAKEFLAGS MFLAGS MAKELEVEL
options=(-DRAVOLTA_WERROR=ON)
[ "${RAVOLTA_WARNINGS_ALL:-0}" = 1 ] ||
    options+=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
failures=0
built=0
for compiler in gcc:g++ clang:clang++; do
    cc=${compiler%%:*}
    cxx=${compiler##*:}
    command -v "$cxx" >/dev/null || { echo "left out: $cxx is not installed"; continue; }
    for type in Debug RelWithDebInfo Release; do
        tree=$build/warnings/$cxx-$type
        log=$work/$cxx-$type.log
        started=$SECONDS
        if ! CC=$cc CXX=$cxx cmake -S "$source" -B "$tree" -DCMAKE_BUILD_TYPE=$type "${options[@]}" >"$log" 2>&1; then
            cat "$log"
            echo "FAIL: $cxx $type: configuring failed"
            failures=$((failures + 1))
            continue
        fi
        # CMake's own warnings (a policy, a missing package) count too.
        if grep -q '^CMake Warning' "$log"; then
            sed -n '/^CMake Warning/,/^$/p' "$log"
            echo "FAIL: $cxx $type: CMake warns"
            failures=$((failures + 1))
        fi
        if ! cmake --build "$tree" -j "${JOBS:-4}" >"$log" 2>&1; then
            grep -E -B2 -A6 'error:|warning:' "$log" | head -80
            echo "FAIL: $cxx $type: $(grep -c 'error:' "$log") warning(s) as errors"
            failures=$((failures + 1))
            continue
        fi
        built=$((built + 1))
        echo "ok: $cxx $type builds without a warning ($((SECONDS - started)) s)"
    done
done
[ "$built" = 0 ] && [ "$failures" = 0 ] && { echo "skipped: neither g++ nor clang++ is installed"; exit 77; }
[ "$failures" = 0 ] || exit 1
echo "all good"
