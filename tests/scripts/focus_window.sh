#!/bin/bash
# A real window losing the keyboard's focus in a race: ravolta under Xvfb,
# a two-player race with both throttles held (xdotool), the focus given to
# the root window for 0.2 s and taken back. SDL lets go of both keys then
# and presses neither again: the race must stand paused (player 2's throttle,
# which X keeps repeating, does not end it), player 1 takes the throttle
# again, a key goes on, and both cars drive. Seen on the screen (the picture
# stands still) and in the race's recording played headless: one pause as
# long as the wait for the key, both cars gaining speed before it and after.
# Usage: focus_window.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
game=$build/ravolta
[ -x "$game" ] || { echo "FAIL: $game is not built"; exit 1; }
work=$(mktemp -d)
. "$source/tests/reliability/player_home.sh"
use_player_home "$work/home"
. "$source/tests/reliability/display.sh"
trap 'stop_all; rm -rf "$work"' EXIT
needs_tools Xvfb xdotool import stream
not_a_sanitizer_build "$game"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

start_display || { echo "FAIL: no X display"; exit 1; }
(cd "$source/assets" && exec env SDL_AUDIODRIVER=dummy "$game" --windowed --record "$work/rec") \
    >"$work/game.log" 2>&1 &
game_pid=$!
window=""
for _ in $(seq 200); do
    window=$(xdotool search --name '^Ravolta$' 2>/dev/null | head -1)
    [ -n "$window" ] && break
    kill -0 "$game_pid" 2>/dev/null || break
    sleep 0.1
done
[ -n "$window" ] || { cat "$work/game.log"; echo "FAIL: the game did not start"; exit 1; }
root=$(xdotool search --maxdepth 0 --name '' | head -1)

# The picture's pixels, as one line to compare.
pixels() { import -window root "$work/$1.png" && stream -map rgb -storage-type char "$work/$1.png" - | cksum; }

# How many pixels of a region of the screen are white, or road grey.
count() {
    import -window root "$work/seen.png" &&
        stream -map rgb -storage-type char -extract "$1" "$work/seen.png" - 2>/dev/null | od -An -v -tu1 -w3 |
        awk -v cond="$2" '{ r = $1; g = $2; b = $3
            if (cond == "white") n += r == 255 && g == 255 && b == 255
            else n += r > 40 && r < 200 && (r - g) ^ 2 < 400 && (g - b) ^ 2 < 400 }
            END { print n + 0 }'
}
# wait_for REGION COND MIN: until the screen shows it, at most 15 s; a loaded
# machine may take seconds to draw the menu or start the race, and a focus
# lost before the race is under way has nothing to pause.
wait_for() {
    for _ in $(seq 60); do
        [ "$(count "$1" "$2")" -ge "$3" ] && return 0
        sleep 0.25
    done
    return 1
}

wait_for 34x1+336+256 white 34 || fail "the menu did not show"
xdotool key --delay 80 Tab Tab Tab Tab 2 Tab Tab Tab Tab Return
xdotool keydown Up keydown w
wait_for 160x25+240+325 grey 1500 || fail "the two-player race did not show"
sleep 2
xdotool windowfocus --sync "$root"
sleep 0.2
xdotool windowfocus --sync "$window"
# Two shots half a second apart, the same while the race stands (a loaded
# machine may take a moment to get there; a race going on never is).
standing=$(pixels paused_a)
still=""
for _ in $(seq 8); do
    sleep 0.5
    now=$(pixels paused_b)
    [ "$now" = "$standing" ] && { still=yes; break; }
    standing=$now
done
if [ -n "$still" ]; then
    pass "the picture stands still with the focus back and W repeating"
else
    fail "the race went on by itself after the focus came back"
    sed 's/^/game: /' "$work/game.log"
fi
# Player 1 takes the throttle again (SDL saw it let go), then a key goes on.
xdotool keyup Up keydown Up
sleep 0.5
xdotool key space
sleep 1.5
xdotool keyup Up keyup w
xdotool keydown Escape
sleep 0.3
xdotool keyup Escape
sleep 0.5
xdotool key --delay 80 Tab Tab Tab Tab Tab Tab Tab Tab Tab Return
wait_game 20
status=$?
[ "$status" = 0 ] && pass "exit status 0" || fail "exit status $status"

recording=$(ls "$work/rec"/*.ravrec 2>/dev/null | head -1)
if [ -z "$recording" ] || ! (cd "$source/assets" && "$build/ravolta-replay" --play "$recording" "$work/play" >/dev/null 2>&1); then
    fail "no recording of the race plays back: ${recording:-none}"
else
    # Each frame's sound (its length) and both cars' speeds; the frame that
    # came after the pause handed over the pause's whole length.
    awk '{
            match($0, /"soundFrames":[0-9]+/); sound = substr($0, RSTART + 14, RLENGTH - 14)
            rest = $0; n = 0
            while (match(rest, /"speed":[-0-9.e]+/)) { speed[++n] = substr(rest, RSTART + 8, RLENGTH - 8); rest = substr(rest, RSTART + RLENGTH) }
            print sound, speed[1], speed[2]
        }' "$work/play/frames.jsonl" >"$work/speeds"
    awk '
        { sound[NR] = $1; one[NR] = $2; two[NR] = $3; if ($1 > sound[at]) at = NR }
        END {
            pause = sound[at] / 44100
            printf "the pause: %.2f s before frame %d (the key came a second or more after the focus)\n", pause, at
            if (pause < 0.8) { print "FAIL: the race did not stand paused until the key"; exit 1 }
            if (at < 20 || at + 12 > NR) { print "FAIL: the pause is not inside the race"; exit 1 }
            printf "before: car 1 %.3f -> %.3f, car 2 %.3f -> %.3f\n", one[at - 13], one[at - 1], two[at - 13], two[at - 1]
            printf "after:  car 1 %.3f -> %.3f, car 2 %.3f -> %.3f\n", one[at], one[at + 12], two[at], two[at + 12]
            if (!(one[at - 1] > one[at - 13] && two[at - 1] > two[at - 13])) { print "FAIL: the throttles did not drive before"; exit 1 }
            if (!(one[at + 12] > one[at] && two[at + 12] > two[at])) { print "FAIL: a held throttle does not drive after the pause"; exit 1 }
            print "ok: one pause until the key; both held throttles drive before and after it"
        }' "$work/speeds" || failures=$((failures + 1))
fi

if [ "$failures" -gt 0 ]; then
    echo "focus_window: $failures check(s) failed"
    exit 1
fi
echo "focus_window: all checks passed"
