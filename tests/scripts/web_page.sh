#!/bin/bash
# The web page (make web) in headless Chromium driven by puppeteer-core,
# beside the desktop's scripted runner: tests/web/web_test.mjs says what is
# checked. Builds the page into BUILD_DIR/web first (tests/scripts/web_build.sh)
# unless CTest has. Skips (77) where
# Emscripten, Chromium, Node.js or the driver (scripts/install-deps --test
# installs them) are missing.
# Usage: web_page.sh BUILD_DIR SOURCE_DIR   (JOBS compile jobs, as make test
# passes them; 4 when run alone)
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
. "$source/tests/web/page_tools.sh"
for program in ravolta-replay web_bench_native; do
    [ -x "$build/$program" ] || { echo "FAIL: $build/$program is not built"; exit 1; }
done

if [ -z "${RAVOLTA_WEB_BUILT:-}" ]; then
    bash "$source/tests/scripts/web_build.sh" "$build" "$source" || exit
fi
web=$build/web
RAVOLTA_CHROMIUM=$chromium timeout 1200 node "$source/tests/web/web_test.mjs" "$web/site" "$build" "$source" "$build/web-test"
