#!/bin/bash
# The real game built with ThreadSanitizer, in a virtual display with SDL's
# disk audio: menu -> one-player race with the throttle held for 35 s, a
# screenshot (F12) and a pause -> Escape -> two-player race -> Escape ->
# "Exit!". Fails on any ThreadSanitizer report (tsan.supp passes over the
# software GL driver) or an exit status other than 0.
# Usage: tsan_race.sh BUILD_DIR   (a build configured with -DRAVOLTA_TSAN=ON)
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
game=$build/ravolta
[ -x "$game" ] || { echo "FAIL: $game is not built"; exit 1; }
for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps --test)"; exit 1; }
done
work=$(mktemp -d)
. "$source/tests/reliability/display.sh"
. "$source/tests/reliability/player_home.sh"
use_player_home "$work/home"
trap 'stop_all; rm -rf "$work"' EXIT

start_display || exit 1
start_game "$game" "$work/game.log" SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" \
    TSAN_OPTIONS="halt_on_error=0 exitcode=66 log_path=$work/tsan suppressions=$source/tests/reliability/tsan.supp" ||
    { cat "$work/game.log"; echo "FAIL: the game did not open its window"; exit 1; }
sleep 1

keys Tab Tab Tab Tab 3 Tab Tab Tab Return
xdotool keydown Up
sleep 5
keys F12  # the screenshot is written beside the game
sleep 10
keys p
sleep 2
keys space
sleep 20
xdotool keyup Up
xdotool keydown Escape
sleep 0.5
xdotool keyup Escape
sleep 1
keys Tab Tab Tab Tab 2 Tab Tab Tab Tab Return
xdotool keydown Up keydown w
sleep 5
xdotool keyup Up keyup w
xdotool keydown Escape
sleep 0.5
xdotool keyup Escape
sleep 1
keys Tab Tab Tab Tab Tab Tab Tab Tab Tab Return
wait_game 20
status=$?

reports=$(cat "$work"/tsan.* 2>/dev/null | grep -c '^WARNING: ThreadSanitizer:')
suppressed=$(cat "$work"/tsan.* 2>/dev/null | grep -A2 '^ThreadSanitizer: Matched' | grep -o '^ *[0-9]\+' | awk '{ n += $1 } END { print n + 0 }')
audio=$(stat -c %s "$work/audio.raw" 2>/dev/null || echo 0)
echo "ThreadSanitizer reports: $reports (and $suppressed inside Mesa, suppressed by tsan.supp)"
echo "exit status: $status"
echo "audio written: $((audio / 176400)) s"
if [ "$reports" -ne 0 ]; then
    cat "$work"/tsan.*
fi
[ "$reports" -eq 0 ] && [ "$status" -eq 0 ] && [ "$audio" -gt 0 ]
