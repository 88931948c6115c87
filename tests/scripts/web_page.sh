#!/bin/bash
# The web page (make web) in headless Chromium driven by puppeteer-core,
# beside the desktop's scripted runner: tests/web/web_test.mjs says what is
# checked. Builds the page into BUILD_DIR/web first. Skips (77) where
# Emscripten, Chromium, Node.js or the driver (scripts/install-deps --test
# installs them) are missing.
# Usage: web_page.sh BUILD_DIR SOURCE_DIR   (JOBS compile jobs, as make test
# passes them; 4 when run alone)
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
for program in ravolta-replay web_bench_native; do
    [ -x "$build/$program" ] || { echo "FAIL: $build/$program is not built"; exit 1; }
done

# Debian's Emscripten finds its JavaScript parser among Debian's Node.js modules.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
web=$build/web
emcmake cmake -S "$source/web" -B "$web" -DCMAKE_BUILD_TYPE=Release >"$build/web-configure.log" 2>&1 ||
    { cat "$build/web-configure.log"; echo "FAIL: the web build does not configure"; exit 1; }
cmake --build "$web" -j "${JOBS:-4}" >"$build/web-build.log" 2>&1 ||
    { tail -40 "$build/web-build.log"; echo "FAIL: the web build does not build"; exit 1; }
RAVOLTA_CHROMIUM=$chromium timeout 1200 node "$source/tests/web/web_test.mjs" "$web/site" "$build" "$source" "$build/web-test"
