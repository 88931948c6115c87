#!/bin/bash
# The picture in a real window is the game's own page, enlarged and nothing
# else: ravolta full screen under Xvfb, a screenshot of the whole display
# (ImageMagick's import of the root window) against the page the game last
# presented (written out under RAVOLTA_TEST_PAGE_DUMP) enlarged with nearest
# pixels, pixel for pixel: the menu and a paused one-player race at
# 1280 x 800 (2x), and the menu at 1920 x 1080 (2x, centred, black bars),
# each with the game's own renderer choice and with SDL's software renderer
# asked for.
# Usage: picture_window.sh BUILD_DIR SOURCE_DIR [KEEP_DIR]
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
keep=${3:-}
game=$build/ravolta
[ -x "$game" ] || { echo "FAIL: $game is not built"; exit 1; }
. "$source/tests/reliability/display.sh"
needs_tools Xvfb xdotool import convert compare
not_a_sanitizer_build "$game"

work=$(mktemp -d)
. "$source/tests/reliability/player_home.sh"
use_player_home "$work/home"
cleanup() {
    stop_all
    if [ -n "$keep" ]; then mkdir -p "$keep" && cp "$work"/*.png "$keep"/ 2>/dev/null; fi
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# same_picture NAME SIZE: the display now against the last page, enlarged 2x
# and centred on black at SIZE.
same_picture() {
    local name=$1 size=$2 differing
    differing=$(pixels_off_page "$name" root 2 "$size")
    if [ "$differing" = 0 ]; then echo "ok: $name: the display shows the page enlarged 2x, pixel for pixel"
    else fail "$name: $differing pixels differ from the page enlarged 2x"; fi
}

# wait_for_page SECONDS: until the game has presented a picture.
wait_for_page() {
    for _ in $(seq $(($1 * 10))); do
        [ -s "$work/page.raw" ] && return 0
        sleep 0.1
    done
    return 1
}
# Until the game has stopped presenting new pictures (the menu waiting, the
# race paused): a busy machine may take a while to get there.
wait_for_still_page() {
    local before now limit=$((SECONDS + 10))
    before=$(md5sum <"$work/page.raw")
    while [ $SECONDS -lt $limit ]; do
        sleep 0.5
        now=$(md5sum <"$work/page.raw")
        [ "$now" = "$before" ] && return 0
        before=$now
    done
    return 1
}

run() {  # SIZE RENDERER [race]
    local size=$1 choice=$2 race=${3:-} driver=()
    [ "$choice" = software ] && driver=(SDL_RENDER_DRIVER=software)
    start_display "${size}x24" || { fail "no X display"; return; }
    rm -f "$work/page.raw"
    start_game "$game" "$work/game.log" "${driver[@]}" RAVOLTA_TEST_PAGE_DUMP="$work/page.raw" \
        SDL_AUDIODRIVER=dummy || { fail "no game window at $size"; cat "$work/game.log"; stop_all; return; }
    wait_for_page 10 || { fail "no picture at $size"; stop_all; return; }
    wait_for_still_page
    same_picture "menu_${size}_$choice" "$size"
    if [ -n "$race" ]; then
        keys Tab Tab Tab Tab 9 Tab Tab Tab Return
        xdotool keydown Up
        sleep 2
        xdotool keyup Up
        keys p  # paused: the last page stays on the display
        wait_for_still_page
        same_picture "race_${size}_$choice" "$size"
    fi
    stop_all
}

run 1280x800 default race
run 1280x800 software race
run 1920x1080 default
run 1920x1080 software

if [ "$failures" -gt 0 ]; then
    echo "picture_window: $failures check(s) failed"
    exit 1
fi
echo "picture_window: all pictures match"
