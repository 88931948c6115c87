#!/bin/bash
# The page racing online through a real ravolta-server with its door open,
# on loopback, in headless Chromium against the desktop's headless peer and
# against another page: tests/web/online_test.mjs says what is checked.
# Builds the page first (tests/scripts/web_build.sh) unless CTest has.
# Skips (77) where Emscripten, Chromium, Node.js or the driver are missing.
# Usage: web_online.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
. "$source/tests/web/page_tools.sh"
for program in ravolta-server net_peer ravolta-replay; do
    [ -x "$build/$program" ] || { echo "FAIL: $build/$program is not built"; exit 1; }
done
if [ -z "${RAVOLTA_WEB_BUILT:-}" ]; then
    bash "$source/tests/scripts/web_build.sh" "$build" "$source" || exit
fi
# UDP ports of this run's own (the server's, then the desktop host's), apart
# from the other network tests' ranges.
port=$((10000 + $$ % 2000 * 2))
RAVOLTA_CHROMIUM=$chromium timeout 900 node "$source/tests/web/online_test.mjs" "$build/web/site" "$build" "$source" \
    "$build/web-online" "$port"
