# Shared by the package checks: arguments, a scratch folder, failures, and
# the package cpack built for them.
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
finish() {
    [ "$failures" = 0 ] || { echo "$failures failure(s)"; exit 1; }
    echo "all good"
    exit 0
}
# The shipped files as "path mode" lines, sorted.
shipped() { grep -v '^#' "$source/tests/packaging/shipped_files.txt" | sort; }
test_deb() {
    deb=$(ls "$build"/test-package/ravolta_*.deb 2>/dev/null | head -1)
    [ -n "$deb" ] || { echo "FAIL: no .deb in $build/test-package (package.build makes it)"; exit 1; }
}
