#!/bin/bash
# Two real games in one virtual display, host and joiner on the loopback
# address, driven through their own menus with xdotool: both choose "Two
# player!" and race; Escape on the joiner ends the race on both; the joiner
# quits and the host says "The other player has left" within 3 s; both end
# with status 0. Skips (77) without Xvfb or xdotool.
# Usage: net_window.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
game=$build/ravolta
[ -x "$game" ] || { echo "FAIL: $game is not built"; exit 1; }
for tool in Xvfb xdotool; do command -v $tool >/dev/null || { echo "skipped: no $tool"; exit 77; }; done
work=$(mktemp -d)
. "$source/tests/reliability/player_home.sh"
use_player_home "$work/home"
. "$source/tests/reliability/display.sh"
host_pid=""
join_pid=""
trap 'for p in $host_pid $join_pid; do kill -KILL $p 2>/dev/null; done; stop_all; rm -rf "$work"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
start_display || { echo "FAIL: no X display"; exit 1; }
# Below the ephemeral range, and apart from the loopback test's ports.
port=$((29000 + $$ % 3700))

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

. "$source/tests/reliability/window_keys.sh"

(cd "$source/assets" && exec env RAVOLTA_WINDOWED=1 SDL_AUDIODRIVER=dummy "$game" --host $port) \
    >"$work/host.out" 2>"$work/host.err" &
host_pid=$!
host_window=$(window_of $host_pid) || { echo "FAIL: the host has no window"; exit 1; }
(cd "$source/assets" && exec env RAVOLTA_WINDOWED=1 SDL_AUDIODRIVER=dummy "$game" --join 127.0.0.1:$port) \
    >"$work/join.out" 2>"$work/join.err" &
join_pid=$!
join_window=$(window_of $join_pid) || { echo "FAIL: the joiner has no window"; exit 1; }
sleep 1

# Laps 1, then "Two player!" on both: four Tabs to the lap field, four more
# to the button.
for w in "$host_window" "$join_window"; do
    keys_to "$w" Tab Tab Tab Tab 1 Tab Tab Tab Tab Return
done
sleep 3
# Beyond the host's own lines (its addresses, its port) nothing on either.
unexpected() { grep -Ev '^ravolta: (direct address|public address|join code|waiting for a player on|a player has joined|joined the host)' "$1"; }
if kill -0 $host_pid 2>/dev/null && kill -0 $join_pid 2>/dev/null && ! unexpected "$work/host.err" &&
    ! unexpected "$work/join.err"; then
    pass "both chose \"Two player!\" and race"
else
    fail "after \"Two player!\": $(cat "$work/host.err" "$work/join.err")"
fi

xdotool windowfocus "$join_window" 2>/dev/null
xdotool keydown --window "$join_window" Escape
sleep 0.3
xdotool keyup --window "$join_window" Escape
if said "$work/host.err" "the other player ended the race" 3; then
    pass "Escape on the joiner ended the race on the host too"
else
    fail "the host did not hear the race end: $(cat "$work/host.err")"
fi

start=$(date +%s%N)
kill -TERM $join_pid
wait $join_pid
join_status=$?
join_pid=""
if said "$work/host.err" "The other player has left" 3; then
    pass "the host noticed the joiner quit after $(( ($(date +%s%N) - start) / 1000000 )) ms"
else
    fail "the host did not notice the joiner quit: $(cat "$work/host.err")"
fi
kill -TERM $host_pid
wait $host_pid
host_status=$?
host_pid=""
[ "$host_status" = 0 ] && [ "$join_status" = 0 ] && pass "both ended with status 0" ||
    fail "statuses: host $host_status, joiner $join_status"
exit $((failures > 0))
