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
