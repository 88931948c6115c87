#!/bin/bash
# The web game with a board (tests/web/board_web_test.mjs says what is
# checked): ravolta-board serves the web page's game (BUILD_DIR/web/site,
# which the web page's test builds first) under /play/, and a time trial in
# headless Chromium sends its lap through the page's fetch and races the
# board's ghost. Skips (77) where the web game is not built, or Chromium,
# Node.js or the driver are missing.
# Usage: board_web.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
skip() { echo "SKIP: $*"; exit 77; }
command -v node >/dev/null || skip "no Node.js"
[ -d "$source/tests/web/node_modules/puppeteer-core" ] || skip "no puppeteer-core in tests/web (scripts/install-deps --test)"
site=${RAVOLTA_WEB_SITE:-$build/web/site}
[ -f "$site/ravolta.wasm" ] || skip "the web game is not built in $site (the web page's test builds it)"
chromium=${RAVOLTA_CHROMIUM:-}
if [ -z "$chromium" ]; then
    for name in chromium-headless-shell chromium chromium-browser google-chrome-stable google-chrome; do
        chromium=$(command -v "$name") && break
    done
fi
[ -n "$chromium" ] && [ -x "$chromium" ] || skip "no Chromium (set RAVOLTA_CHROMIUM to one)"
[ -x "$build/ravolta-board" ] || { echo "FAIL: $build/ravolta-board is not built"; exit 1; }
folder=$(mktemp -d "${TMPDIR:-/tmp}/ravolta-board-web.$$.XXXXXX")
board=""
cleanup() {
    [ -n "$board" ] && { kill "$board"; wait "$board" 2>/dev/null; }
    rm -rf "$folder"
}
trap cleanup EXIT
"$build/ravolta-board" --database "$folder/board.sqlite" --port 0 --web-game "$site" >"$folder/out" 2>"$folder/err" &
board=$!
for _ in $(seq 200); do grep -q port "$folder/out" 2>/dev/null && break; sleep 0.05; done
url="http://127.0.0.1:$(sed -n 's/.*port //p' "$folder/out")"
RAVOLTA_CHROMIUM=$chromium timeout 300 node "$source/tests/web/board_web_test.mjs" "$url" "$source" "$build/board-web" ||
    { echo "the service said:"; tail -5 "$folder/err"; exit 1; }
