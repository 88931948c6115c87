#!/bin/bash
# The page as a watcher (tests/web/watch_test.mjs says what is checked), in
# headless Chromium, of a race two net_peer players run through
# ravolta-server, the page coming in through the server's WebSocket door.
# Plays the page script.web_page built into BUILD_DIR/web (building it
# first when it is not there). Skips (77) where Emscripten, Chromium,
# Node.js or the driver are missing.
# Usage: web_watch.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
skip() { echo "SKIP: $*"; exit 77; }
command -v emcmake >/dev/null || skip "no Emscripten (emcmake)"
command -v node >/dev/null || skip "no Node.js"
[ -d "$source/tests/web/node_modules/puppeteer-core" ] || skip "no puppeteer-core in tests/web (scripts/install-deps --test)"
chromium=${RAVOLTA_CHROMIUM:-}
if [ -z "$chromium" ]; then
    for name in chromium-headless-shell chromium chromium-browser google-chrome-stable google-chrome; do
        chromium=$(command -v "$name") && break
    done
fi
[ -n "$chromium" ] && [ -x "$chromium" ] || skip "no Chromium (set RAVOLTA_CHROMIUM to one)"
for program in ravolta-server net_peer; do
    [ -x "$build/$program" ] || { echo "FAIL: $build/$program is not built"; exit 1; }
done
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
web=$build/web
if [ ! -s "$web/site/ravolta.wasm" ]; then
    emcmake cmake -S "$source/web" -B "$web" -DCMAKE_BUILD_TYPE=Release >"$build/web-configure.log" 2>&1 ||
        { cat "$build/web-configure.log"; echo "FAIL: the web build does not configure"; exit 1; }
    cmake --build "$web" -j "${JOBS:-4}" >"$build/web-build.log" 2>&1 ||
        { tail -40 "$build/web-build.log"; echo "FAIL: the web build does not build"; exit 1; }
fi
RAVOLTA_CHROMIUM=$chromium timeout 300 node "$source/tests/web/watch_test.mjs" "$web/site" "$build" "$source" "$build/web-watch"
