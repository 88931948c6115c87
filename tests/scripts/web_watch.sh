#!/bin/bash
# The page as a watcher (tests/web/watch_test.mjs says what is checked), in
# headless Chromium, of a race two net_peer players run through
# ravolta-server, the page coming in through the server's WebSocket door.
# Builds the page first (tests/scripts/web_build.sh) unless CTest has.
# Skips (77) where Emscripten, Chromium, Node.js or the driver are missing.
# Usage: web_watch.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
. "$source/tests/web/page_tools.sh"
for program in ravolta-server net_peer; do
    [ -x "$build/$program" ] || { echo "FAIL: $build/$program is not built"; exit 1; }
done
if [ -z "${RAVOLTA_WEB_BUILT:-}" ]; then
    bash "$source/tests/scripts/web_build.sh" "$build" "$source" || exit
fi
# A run that leaves the page's build out (make check) has no page to watch with.
[ -f "$build/web/site/ravolta.wasm" ] || { echo "SKIP: the web game is not built in $build/web/site (script.web_build builds it)"; exit 77; }
RAVOLTA_CHROMIUM=$chromium timeout 300 node "$source/tests/web/watch_test.mjs" "$build/web/site" "$build" "$source" "$build/web-watch"
