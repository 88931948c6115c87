#!/bin/bash
# Builds the .deb from the test build with cpack, as `make package` does but
# without building anything, into BUILD_DIR/test-package for the checks that
# read it. The package is laid out for /usr whatever the build's own prefix.
# Usage: build_deb.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
out=$build/test-package
rm -rf "$out"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" -G DEB \
    -D CPACK_PACKAGING_INSTALL_PREFIX=/usr >"$out/cpack.log" 2>&1 ||
    { cat "$out/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb=$(ls "$out"/ravolta_*.deb 2>/dev/null)
[ -n "$deb" ] || { cat "$out/cpack.log"; echo "FAIL: cpack made no .deb"; exit 1; }
echo "built $deb"
