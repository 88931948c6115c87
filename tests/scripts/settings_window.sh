#!/bin/bash
# The Settings and Controls screens in a real window: ravolta windowed under
# Xvfb, driven with xdotool. Each screen on the display is the game's page
# enlarged, pixel for pixel (ImageMagick); the window's size follows the
# window size and the picture's shape at once, full screen comes and goes
# from the screen, a new driving key is taken from a real key press, and
# settings.ini holds each change as soon as it is made.
# Usage: settings_window.sh BUILD_DIR SOURCE_DIR [KEEP_DIR]
# (KEEP_DIR, when given, keeps the pictures of the two screens there.)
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
    if [ -n "$keep" ]; then mkdir -p "$keep" && cp "$work"/*_screen.png "$keep"/ 2>/dev/null; fi
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
settings=$XDG_CONFIG_HOME/ravolta/settings.ini

window_size() { xdotool getwindowgeometry --shell "$window" | awk -F= '/WIDTH|HEIGHT/ { printf "%s%s", sep, $2; sep = "x" }'; }
# expect_size WHAT WxH: the window takes that size within two seconds.
expect_size() {
    local size=""
    for _ in $(seq 20); do
        size=$(window_size)
        [ "$size" = "$2" ] && break
        sleep 0.1
    done
    if [ "$size" = "$2" ]; then pass "$1: the window is $2 at once"; else fail "$1: the window is $size, not $2"; fi
}
# expect_setting WHAT LINE: settings.ini has the line right after the key.
expect_setting() {
    for _ in $(seq 20); do
        grep -qxF "$2" "$settings" 2>/dev/null && { pass "$1: settings.ini says '$2'"; return; }
        sleep 0.1
    done
    fail "$1: settings.ini does not say '$2': $(tr '\n' '|' <"$settings" 2>/dev/null)"
}
# same_picture NAME FACTOR: the window shows the game's last page enlarged.
same_picture() {
    local name=$1 factor=$2 differing
    sleep 0.5
    differing=$(pixels_off_page "$name" "$window" "$factor")
    if [ "$differing" = 0 ]; then pass "$name: the window shows the screen, pixel for pixel"
    else fail "$name: $differing pixels differ from the page enlarged ${factor}x"; fi
}

mkdir -p "$(dirname "$settings")"
printf '# mine\nfullscreen = no\nwindow_scale = 2\n' >"$settings"
start_display 1600x1000x24 || { echo "FAIL: no X display"; exit 1; }
start_game "$game" "$work/game.log" SDL_AUDIODRIVER=dummy RAVOLTA_TEST_PAGE_DUMP="$work/page.raw" ||
    { echo "FAIL: no game window"; cat "$work/game.log"; exit 1; }
window=$(xdotool search --name '^Ravolta$' | head -1)
sleep 1
expect_size "window_scale = 2" 1280x800

# "More!" (the tenth Tab), "Settings" (the fourth line).
keys Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Return
sleep 0.3
keys Down Down Down Return
same_picture settings 2

# The window size, down one step (Enter, Down, Enter).
keys Down Return Down Return
expect_size "the window size down to 1x" 640x400
expect_setting "the window size" "window_scale = 1"
# The 4:3 shape: 640 x 400 shown as 640 x 480.
keys Down Right
expect_size "the 4:3 shape" 640x480
expect_setting "the shape" "picture_shape = 4:3"
keys Left
expect_size "back to square" 640x400
# Full screen and back, from the first line.
keys Up Up Return
expect_size "full screen" 1600x1000
expect_setting "full screen" "fullscreen = yes"
keys Return
expect_size "a window again" 640x400
expect_setting "a window" "fullscreen = no"
# Back to twice the size for the pictures.
keys Down Return Up Return
expect_size "the window size up to 2x" 1280x800

# "Back", then "Controls" (the line under "Settings").
keys Escape
sleep 0.3
keys Down Return
same_picture controls 2
# Player 1's throttle: Enter, then the new key pressed for real.
keys Return
sleep 0.3
xdotool key k
expect_setting "a new key pressed in the window" "player1_throttle = K"
# Player 1's brake cannot take W, player 2's throttle: the file stays.
keys Down Return
sleep 0.3
xdotool key w
sleep 0.5
expect_setting "a taken key refused" "player1_brake = Down"
same_picture controls_refused 2

# Back, back, "Exit!" (ten Tabs on from "More!").
keys Escape
sleep 0.3
keys Escape
sleep 0.3
keys Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Return
wait_game 10
status=$?
[ "$status" = 0 ] && pass "\"Exit!\" ends the game with status 0" || fail "the game ended with status $status"
grep -qxF "# mine" "$settings" && pass "the player's own lines are kept" || fail "the player's lines were lost"
if grep -q "ravolta:" "$work/game.log"; then fail "the game complained: $(cat "$work/game.log")"; fi

if [ "$failures" -gt 0 ]; then
    echo "settings_window: $failures check(s) failed"
    exit 1
fi
echo "settings_window: the two screens work in a real window"
