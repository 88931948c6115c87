#!/bin/bash
# lintian on the .deb: no error and no warning. What it still reports is
# informational: the .comment section strip leaves (CPack's strip keeps it),
# and the hardening flags (bind-now, fortify) Debian's own build would add;
# the game is built with CMake's plain Release flags.
# Usage: lintian.sh BUILD_DIR SOURCE_DIR
. "$(dirname "$0")/common.sh"
command -v lintian >/dev/null || { echo "lintian is not installed: skipped"; exit 77; }
test_deb
lintian --display-info --fail-on error,warning "$deb" 2>&1 | grep -v 'root privileges' | tee "$work/out"
status=${PIPESTATUS[0]}
[ "$status" = 0 ] || fail "lintian exit status $status"
grep -E '^[EW]: ' "$work/out" && fail "lintian reports errors or warnings"
finish
