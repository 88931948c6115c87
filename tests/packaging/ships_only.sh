#!/bin/bash
# What `make install` and `make package` configure (RAVOLTA_TESTS=OFF) has
# the game, the server and their manuals among its targets and no test program, benchmark,
# fuzzer or developer tool, and installing does not build 'all' first.
# Usage: ships_only.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/common.sh"
tree=$work/ship
cmake -S "$source" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DRAVOLTA_TESTS=OFF >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; echo "FAIL: configure with RAVOLTA_TESTS=OFF"; exit 1; }
cmake --build "$tree" --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p' | grep -v '\.' | sort >"$work/targets"
echo "targets: $(tr '\n' ' ' <"$work/targets")"
for wanted in ravolta ravolta-server ravolta-board ravolta_docs; do
    grep -qx "$wanted" "$work/targets" || fail "no target $wanted"
done
unwanted=$(grep -E '_tests$|bench|fuzz|replay|scripted|make_assets|convert_font' "$work/targets")
[ -z "$unwanted" ] || fail "built though not shipped: $unwanted"
grep -Eq '^preinstall: all' "$tree/Makefile" && fail "installing builds 'all' first"
finish
