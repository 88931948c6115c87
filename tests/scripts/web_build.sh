#!/bin/bash
# Builds the web page (make web's build, with Debian's Emscripten) into
# BUILD_DIR/web for the page's tests, which need it (CTest runs this first:
# the fixture web_site). Skips (77) where Emscripten is missing.
# Usage: web_build.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
command -v emcmake >/dev/null || { echo "SKIP: no Emscripten (emcmake)"; exit 77; }
# Debian's Emscripten finds its JavaScript parser among Debian's Node.js modules.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
web=$build/web
emcmake cmake -S "$source/web" -B "$web" -DCMAKE_BUILD_TYPE=Release >"$build/web-configure.log" 2>&1 ||
    { cat "$build/web-configure.log"; echo "FAIL: the web build does not configure"; exit 1; }
cmake --build "$web" -j "${JOBS:-4}" >"$build/web-build.log" 2>&1 ||
    { tail -40 "$build/web-build.log"; echo "FAIL: the web build does not build"; exit 1; }
echo "ok: the page is built in $web/site"
