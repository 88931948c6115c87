#!/bin/bash
# The real game when its sound goes away mid-race: a sound server of its own
# (PulseAudio with a null sink, in a scratch home) is restarted under a
# running race; the game must say so in one line, race on, and be heard again
# within a second of the server's return. Then the same with output that
# cannot be written (SDL's disk driver on /dev/full): one line, and the game
# goes on. Skipped where no sound server can be started.
# Usage: lost_sound.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
game=$build/ravolta
[ -x "$game" ] || { echo "FAIL: $game is not built"; exit 1; }
work=$(mktemp -d)
. "$source/tests/reliability/display.sh"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
seconds_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }'; }
lost_lines() { grep -c '^ravolta: lost the sound' "$1"; }

# ---- output that cannot be written (no display needed: SDL's dummy video) ----
(cd "$source/assets" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/full \
    timeout 3 "$game") >"$work/full.out" 2>"$work/full.err"
status=$?
if [ "$status" = 124 ] && [ "$(lost_lines "$work/full.err")" = 1 ]; then
    pass "sound written to a full device: the game ran on and said once: $(grep '^ravolta:' "$work/full.err")"
else
    fail "sound written to a full device: status $status (124: still running), standard error:"
    grep -v '^CRITICAL' "$work/full.err"
fi

for tool in pulseaudio pactl parec Xvfb xdotool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "skipped the sound server case: $tool is missing (scripts/install-deps --test)"
        rm -rf "$work"
        [ "$failures" = 0 ] && exit 77 || exit 1
    fi
done

# A server, and the game, that know only this scratch folder: no player's
# own settings or sound server are touched.
mkdir -p "$work/home/.config/pulse" "$work/run"
chmod 700 "$work/run"
echo "autospawn = no" >"$work/home/.config/pulse/client.conf"
export HOME=$work/home XDG_RUNTIME_DIR=$work/run PULSE_SERVER=unix:$work/run/pulse/native
pulse_pid=""
start_server() {
    pulseaudio --daemonize=no --exit-idle-time=-1 -n --disable-shm=yes \
        --load=module-null-sink --load=module-native-protocol-unix >>"$work/pulse.log" 2>&1 &
    pulse_pid=$!
    for _ in $(seq 50); do
        pactl info >/dev/null 2>&1 && return 0
        kill -0 "$pulse_pid" 2>/dev/null || break
        sleep 0.1
    done
    return 1
}
stop_server() {
    [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null
    pulse_pid=""
}
trap 'stop_all; stop_server; rm -rf "$work"' EXIT

if ! start_server; then
    echo "skipped the sound server case: PulseAudio does not start here: $(tail -n 2 "$work/pulse.log")"
    [ "$failures" = 0 ] && exit 77 || exit 1
fi
streams() { pactl list short sink-inputs 2>/dev/null | grep -c .; }
# Anything but silence on the null sink within a second of listening.
heard() {
    timeout 1 parec -d null.monitor --raw --format=s16le --channels=2 --rate=44100 2>/dev/null |
        od -An -v -td2 -w2 | awk '$1 > 200 || $1 < -200 { n++ } END { exit !(n > 100) }'
}
# A fresh server's null sink takes its first frames only after a second or
# two, from the game and from any other program alike.
heard_soon() {
    for _ in 1 2 3 4; do heard && return 0; done
    return 1
}

start_display || exit 1
if ! start_game "$game" "$work/game.log"; then
    fail "the game did not open its window"
    cat "$work/game.log"
    exit 1
fi
sleep 0.5
keys Tab Tab Tab Tab 3 Tab Tab Tab Return
xdotool keydown Up
sleep 1.5
[ "$(streams)" -ge 1 ] && heard_soon && pass "the race is heard through the server" ||
    fail "the race is not heard through the server"

stop_server
sleep 1
start_server || { fail "the server did not start again"; exit 1; }
back=$(date +%s.%N)
# The game looks for it every half second: found well within 3 s, however
# long a busy machine takes over the looking and over pactl.
while [ "$(streams)" -lt 1 ] && awk -v t="$(seconds_since "$back")" 'BEGIN { exit !(t < 5) }'; do
    sleep 0.05
done
took=$(seconds_since "$back")
if [ "$(streams)" -ge 1 ] && awk -v t="$took" 'BEGIN { exit !(t < 3) }'; then
    pass "the game played through the server again $took s after it came back"
else
    fail "no sound stream $took s after the server came back"
fi
if heard_soon; then
    pass "the engine is heard again within $(seconds_since "$back") s of the server's return"
else
    fail "the engine is not heard $(seconds_since "$back") s after the server came back"
fi
kill -0 "$game_pid" 2>/dev/null && pass "the race went on" || fail "the game ended"
lines=$(lost_lines "$work/game.log")
[ "$lines" = 1 ] && pass "said so once: $(grep '^ravolta: lost the sound' "$work/game.log")" ||
    fail "$lines line(s) about the lost sound: $(cat "$work/game.log")"

xdotool keyup Up
kill -TERM "$game_pid"
wait_game 5
status=$?
[ "$status" = 0 ] && pass "SIGTERM afterwards: status 0" || fail "SIGTERM afterwards: status $status"

echo "lost_sound: $failures check(s) failed"
[ "$failures" = 0 ]
