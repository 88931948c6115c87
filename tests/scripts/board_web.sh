#!/bin/bash
# The web game with a board (tests/web/board_web_test.mjs says what is
# checked): ravolta-board serves the web page's game (BUILD_DIR/web/site,
# which script.web_build builds first) under /play/, and a time trial in
# headless Chromium sends its lap through the page's fetch and races the
# board's ghost. Skips (77) where the web game is not built, or Chromium,
# Node.js or the driver are missing.
# Usage: board_web.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
. "$source/tests/board_service/browser.sh"
need_browser "$source"
site=${RAVOLTA_WEB_SITE:-$build/web/site}
[ -f "$site/ravolta.wasm" ] || { echo "SKIP: the web game is not built in $site (script.web_build builds it)"; exit 77; }
[ -x "$build/ravolta-board" ] || { echo "FAIL: $build/ravolta-board is not built"; exit 1; }
folder=$(mktemp -d "${TMPDIR:-/tmp}/ravolta-board-web.$$.XXXXXX")
board=""
cleanup() {
    [ -n "$board" ] && { kill "$board"; wait "$board" 2>/dev/null; }
    rm -rf "$folder"
}
trap cleanup EXIT
start_board "$build" "$folder" --web-game "$site"
RAVOLTA_CHROMIUM=$chromium timeout 300 node "$source/tests/web/board_web_test.mjs" "$url" "$source" "$build/board-web" ||
    { echo "the service said:"; tail -5 "$folder/err"; exit 1; }
