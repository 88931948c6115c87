#!/bin/bash
# The real game under Xvfb, by hand: a two-player race recorded with
# --record (xdotool keys, a pause, both cars left to stand still), then
# played with --play. While both cars stand, the live picture changes only
# with the race clock and the blinking map markers, so some shot of the
# playback's standing stretch must equal a live shot pixel for pixel. Both
# runs' sound goes to SDL's disk driver; the loudness per second is printed.
# Usage: record_play_window.sh BUILD_DIR SOURCE_DIR WORK_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
work=${3:?work dir}
. "$source/tests/reliability/player_home.sh"
use_player_home "$work/home"
game=$build/ravolta
rm -rf "$work" && mkdir -p "$work"
. "$source/tests/reliability/display.sh"
trap stop_all EXIT
start_display || exit 1

keys() { xdotool key --delay 80 "$@"; }
shot() { import -window root "$work/$1.png"; }
start_with() {  # NAME ARGS...: the game, its sound into NAME.raw
    local name=$1
    shift
    (cd "$source/assets" && exec env SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/$name.raw" "$game" "$@") \
        >"$work/$name.log" 2>&1 &
    game_pid=$!
    for _ in $(seq 200); do
        xdotool search --name '^Ravolta$' >/dev/null 2>&1 && return 0
        kill -0 "$game_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

start_with live --record "$work/rec" || { echo "FAIL: the game did not start"; exit 1; }
sleep 1
keys Tab Tab Tab Tab 2 Tab A n n Tab B o b Tab Tab Return
sleep 0.5
xdotool keydown Up keydown w
sleep 3
xdotool keydown Left
sleep 0.5
xdotool keyup Left
xdotool key p
sleep 1.5
xdotool key x
sleep 2
xdotool keyup Up keyup w
sleep 8
shot live_standing
sleep 1
xdotool keydown Escape
sleep 0.3
xdotool keyup Escape
sleep 1
keys Tab Tab Tab Tab Tab Tab Tab Tab Tab Return
wait_game 10
echo "recording run: status $?"
file=$(ls "$work"/rec/*.ravrec | head -1)
echo "recording: $file, $(stat -c %s "$file") bytes"

start_with play --play "$file" || { echo "FAIL: --play did not start"; exit 1; }
sleep 9
i=0
while kill -0 "$game_pid" 2>/dev/null && [ $i -lt 300 ]; do
    shot "play_$(printf %03d $i)"
    i=$((i + 1))
done
wait_game 20
echo "playback: status $?, $i shots of its standing stretch"
best=999999
for b in "$work"/play_*.png; do
    d=$(compare -metric AE "$work/live_standing.png" "$b" null: 2>&1)
    [ "${d%.*}" -lt "$best" ] 2>/dev/null && best=${d%.*} && match=$b
done
echo "closest playback shot to the live one: $best pixels differ (${match:-none})"
python3 - "$work/live.raw" "$work/play.raw" <<'PY'
import math, struct, sys
for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    n = len(data) // 2
    s = struct.unpack('<%dh' % n, data[:2 * n])
    second = 88200
    rms = [round(math.sqrt(sum(x * x for x in s[i:i + second]) / second)) for i in range(0, n - second + 1, second)]
    print(path, 'loudness per second:', rms)
PY
[ "$best" = 0 ]
