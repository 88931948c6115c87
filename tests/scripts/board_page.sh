#!/bin/bash
# The board service's page in headless Chromium (tests/web/board_page_test.mjs
# says what is checked), over a ravolta-board of the test's own with laps of
# five players sent by board_peer, the way the game sends them. Skips (77)
# where Chromium, Node.js or the driver are missing.
# Usage: board_page.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
. "$source/tests/board_service/browser.sh"
need_browser "$source"
for program in ravolta-board board_peer; do
    [ -x "$build/$program" ] || { echo "FAIL: $build/$program is not built"; exit 1; }
done
folder=$(mktemp -d "${TMPDIR:-/tmp}/ravolta-board-page.$$.XXXXXX")
board=""
cleanup() {
    [ -n "$board" ] && { kill "$board"; wait "$board" 2>/dev/null; }
    rm -rf "$folder"
}
trap cleanup EXIT
start_board "$build" "$folder"
# Five players' laps of circuit 1, one lap each; the seed sets the driver's
# pace (a higher seed, a faster lap up to 15). One lap on circuit 2 too.
for player in "Ann 3" "Bea 9" "Cal 1" "Dee 12" "Eve 6"; do
    set -- $player
    "$build/board_peer" submit "$url" "$1" "$folder/$1" "$2" 1 1 >/dev/null || { echo "FAIL: $1's lap"; exit 1; }
done
"$build/board_peer" submit "$url" "Ann" "$folder/Ann" 4 1 2 >/dev/null || { echo "FAIL: a lap on circuit 2"; exit 1; }
cat >"$folder/expected.json" <<JSON
{"names": ["Dee", "Bea", "Eve", "Ann", "Cal"], "player": "Eve", "playerRank": 3, "webGame": false,
 "circuit": 1, "device": 0, "timed": 0}
JSON
RAVOLTA_CHROMIUM=$chromium timeout 300 node "$source/tests/web/board_page_test.mjs" "$url" "$build/board-page" "$folder/expected.json"
