#!/bin/bash
# The real game in a real window: ravolta under Xvfb, driven with xdotool,
# looked at with ImageMagick, heard through SDL's disk audio driver. Walks
# menu -> one-player race -> Escape -> two-player race -> Escape -> "Exit!",
# checks each screen and the engine note, and reports the CPU share of a race.
# Usage: e2e_window.sh BUILD_DIR SOURCE_DIR [KEEP_DIR]
# (KEEP_DIR, when given, keeps the screenshots and the audio there.)
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
keep=${3:-}

game=$build/ravolta
[ -x "$game" ] || { echo "FAIL: $game is not built"; exit 1; }
home_dir=$(mktemp -d)
trap 'rm -rf "$home_dir"' EXIT
. "$source/tests/reliability/player_home.sh"
use_player_home "$home_dir"

# Without any display the game must not run blind: one line, status 1.
(cd "$source/assets" && env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy \
    timeout 10 "$game" >/dev/null 2>"${TMPDIR:-/tmp}/ravolta-nowindow.$$")
status=$?
lines=$(wc -l <"${TMPDIR:-/tmp}/ravolta-nowindow.$$")
message=$(head -1 "${TMPDIR:-/tmp}/ravolta-nowindow.$$")
rm -f "${TMPDIR:-/tmp}/ravolta-nowindow.$$"
if [ "$status" != 1 ] || [ "$lines" != 1 ]; then
    echo "FAIL: without a display: status $status, $lines line(s) on stderr: $message"
    exit 1
fi
echo "ok: without a display the game says \"$message\" and ends with status 1"

for tool in Xvfb xdotool import stream; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "skipped: $tool is missing (scripts/install-deps --test installs it)"
        exit 77
    fi
done
work=$(mktemp -d)
xvfb_pid=""
game_pid=""
cleanup() {
    [ -n "$game_pid" ] && kill "$game_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    if [ -n "$keep" ]; then mkdir -p "$keep" && cp "$work"/*.png "$work"/audio.raw "$keep"/ 2>/dev/null; fi
    rm -rf "$work" "$home_dir"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# ---- a display of our own ----
. "$source/tests/reliability/display.sh"
start_display || { echo "FAIL: no X display"; exit 1; }

# ---- pixels ----
# Prints "r g b" for every pixel of a region WxH+X+Y of a screenshot.
region() { stream -map rgb -storage-type char -extract "$2" "$1" - 2>/dev/null | od -An -v -tu1 -w3; }
# How many pixels of a region satisfy an awk condition on r, g, b.
count() {
    region "$1" "$2" | awk -v cond="$3" '
        { r = $1; g = $2; b = $3
          ok = 0
          if (cond == "white") ok = r == 255 && g == 255 && b == 255
          else if (cond == "black") ok = r == 0 && g == 0 && b == 0
          else if (cond == "sky") ok = (b > r + 40 && b > g + 20) || (r > 150 && (r - b) ^ 2 < 1600 && (g - b) ^ 2 < 1600)
          else if (cond == "grey") ok = r > 40 && r < 200 && (r - g) ^ 2 < 400 && (g - b) ^ 2 < 400
          else if (cond == "green") ok = g > r + 30 && g > b + 30
          n += ok }
        END { print n + 0 }'
}
# check SHOT WHAT REGION COND MIN: at least MIN pixels of REGION are COND.
check() {
    local got
    got=$(count "$1" "$3" "$4")
    if [ "$got" -ge "$5" ]; then pass "$2 ($got $4 pixels in $3)"; else fail "$2: $got $4 pixels in $3, want >= $5"; fi
}
shot() { import -window root "$work/$1.png"; }
# shot_when NAME REGION COND MIN: shoots until the screen shows it (at most
# 5 s), so that a loaded machine does not catch the game between screens.
shot_when() {
    for _ in $(seq 20); do
        shot "$1"
        [ "$(count "$work/$1.png" "$2" "$3")" -ge "$4" ] && return
        sleep 0.25
    done
}
keys() { xdotool key --delay 80 "$@"; }

menu_checks() {
    local s=$work/$1.png
    check "$s" "$1: white credit text along the top" 640x16+0+0 white 2000
    check "$s" "$1: black between the lines" 640x8+0+40 black 300
    check "$s" "$1: lap field frame (top edge)" 34x1+336+256 white 34
    check "$s" "$1: name field frames (top edges)" 240x1+336+288 white 240
    check "$s" "$1: button row text" 500x16+80+368 white 500
}
race_view_checks() {  # SHOT TOP HEIGHT: one view's sky above, road below
    local s=$work/$1.png half=$(($3 / 2))
    check "$s" "$1: sky in the upper part of the view at y=$2" "640x$((half / 2))+0+$(($2 + half / 4))" sky $((640 * half / 4))
    check "$s" "$1: grey road in the lower middle of the view" "160x$((half / 4))+240+$(($2 + half + half / 4))" grey 1500
    check "$s" "$1: green roadside at the lower left" "60x$((half / 4))+0+$(($2 + half + half / 4))" green 600
}
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$game_pid/stat"; }

# ---- the run ----
cd "$source/assets" || exit 1
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/audio.raw" "$game" >"$work/game.log" 2>&1 &
game_pid=$!
for _ in $(seq 100); do
    xdotool search --name '^Ravolta$' >/dev/null 2>&1 && break
    kill -0 "$game_pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$game_pid" 2>/dev/null || { cat "$work/game.log"; echo "FAIL: the game did not start"; exit 1; }

shot_when menu 34x1+336+256 white 34
menu_checks menu
keys F12

# One-player race, two laps, throttle held.
keys Tab Tab Tab Tab 2 Tab A n n Tab B o b Tab Return
xdotool keydown Up
sleep 4
shot_when race_one 160x50+240+250 grey 1500
race_view_checks race_one 0 400
keys F12
ticks0=$(cpu_ticks)
t0=$(date +%s.%N)
sleep 10
ticks1=$(cpu_ticks)
t1=$(date +%s.%N)
xdotool keyup Up
hz=$(getconf CLK_TCK)
cpu=$(awk -v a="$ticks0" -v b="$ticks1" -v t0="$t0" -v t1="$t1" -v hz="$hz" \
    'BEGIN { printf "%.1f", 100 * (b - a) / hz / (t1 - t0) }')
echo "CPU use while racing: $cpu % of one core over $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }') s"
awk -v c="$cpu" 'BEGIN { exit !(c < 90) }' || fail "the race holds a whole core ($cpu %)"

xdotool keydown Escape
sleep 0.3
xdotool keyup Escape
shot_when menu_again 34x1+336+256 white 34
menu_checks menu_again

# Two-player race: both throttles held.
keys Tab Tab Tab Tab 2 Tab Tab Tab Tab Return
xdotool keydown Up keydown w
sleep 3
shot_when race_two 160x25+240+325 grey 1500
race_view_checks race_two 0 200
race_view_checks race_two 200 200
xdotool keyup Up keyup w
xdotool keydown Escape
sleep 0.3
xdotool keyup Escape
sleep 0.5

# "Exit!"
keys Tab Tab Tab Tab Tab Tab Tab Tab Tab Return
status=""
for _ in $(seq 100); do
    if ! kill -0 "$game_pid" 2>/dev/null; then
        wait "$game_pid"
        status=$?
        break
    fi
    sleep 0.1
done
if [ -z "$status" ]; then
    fail "the game did not end after \"Exit!\""
else
    game_pid=""
    [ "$status" = 0 ] && pass "exit status 0" || fail "exit status $status"
fi

# ---- the screenshots: one from the menu, one from the race ----
shots=("$XDG_PICTURES_DIR"/ravolta/ravolta-*.png)
if [ "${#shots[@]}" = 2 ] && [ -f "${shots[0]}" ] &&
    [ "$(identify -format '%wx%h ' "${shots[@]}" 2>/dev/null)" = "640x400 640x400 " ]; then
    pass "F12 saved two 640 x 400 screenshots: $(basename -a "${shots[@]}" | tr '\n' ' ')"
else
    fail "F12 screenshots: ${shots[*]}"
fi

# ---- the engine note ----
# A sawtooth drops sharply once a period: in each loud stretch of half a
# second (a quarter second apart) find those drops in the left channel and
# see whether they come at a steady interval; the note must be steady in at
# least one stretch (the other car's voice, a car stuck at the road edge and
# a loaded machine's late frames blur others).
if [ -s "$work/audio.raw" ]; then
    od -An -v -td2 -w4 "$work/audio.raw" | awk '
        function peakOf(from, to,    i, v, p) {
            p = 0
            for (i = from; i <= to; ++i) { v = left[i] < 0 ? -left[i] : left[i]; if (v > p) p = v }
            return p
        }
        { left[NR] = $1 }
        END {
            rate = 44100; loud = 0; found = 0
            for (s = 0; s + 1 < NR / rate; ++s) if (peakOf(s * rate + 2, (s + 1) * rate) > 1000) loud++
            for (from = 2; from + rate / 2 <= NR; from += rate / 4) {
                to = from + rate / 2 - 1
                if (peakOf(from, to) <= 1000) continue
                deepest = 0
                for (i = from; i <= to; ++i) { d = left[i] - left[i - 1]; if (d < deepest) deepest = d }
                n = 0
                for (i = from; i <= to; ++i) if (left[i] - left[i - 1] < deepest / 2) drop[++n] = i
                m = n - 1
                for (k = 1; k <= m; ++k) gap[k] = drop[k + 1] - drop[k]
                for (k = 1; k <= m; ++k) for (j = k + 1; j <= m; ++j) if (gap[j] < gap[k]) { t = gap[k]; gap[k] = gap[j]; gap[j] = t }
                if (m < 20) continue
                median = gap[int((m + 1) / 2)]
                steady = 0
                for (k = 1; k <= m; ++k) if (gap[k] >= 0.95 * median && gap[k] <= 1.05 * median) steady++
                if (steady >= 0.6 * m && median >= 20 && median <= 4000 && steady / m > bestShare) {
                    found = 1; bestShare = steady / m; bestSecond = from / rate; bestMedian = median; bestSteady = steady; bestM = m
                }
            }
            printf "audio: %.1f s captured, %d loud seconds\n", NR / rate, loud
            if (loud < 3) { print "FAIL: the engine is not heard"; exit 1 }
            if (!found) { print "FAIL: no steady sawtooth period in any half second"; exit 1 }
            printf "ok: the engine note is a sawtooth: from %.2f s, period %d samples (%.1f Hz), %d of %d drop gaps within 5%%\n", bestSecond, bestMedian, rate / bestMedian, bestSteady, bestM
        }' || failures=$((failures + 1))
else
    fail "no audio was captured"
fi

if [ "$failures" -gt 0 ]; then
    echo "e2e_window: $failures check(s) failed"
    exit 1
fi
echo "e2e_window: all checks passed"
