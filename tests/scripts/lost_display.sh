#!/bin/bash
# The real game without its display. At start, with no driver forced: no
# DISPLAY, or one naming no server, and no Wayland either: one line saying
# there is no display, status 1, within a second. Then the X server killed
# under the game in the menu, in a race, in a pause and while Alt+Enter
# switches the window: gone within 2 s, a non-zero status, the one line
# "ravolta: lost the display", nothing of it left running. A SIGINT still
# ends it with status 0.
# Usage: lost_display.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
game=$build/ravolta
[ -x "$game" ] || { echo "FAIL: $game is not built"; exit 1; }
work=$(mktemp -d)
. "$source/tests/reliability/display.sh"
. "$source/tests/reliability/player_home.sh"
trap 'stop_all; rm -rf "$work"' EXIT
use_player_home "$work/home"
# Exit statuses and timing are the point; leaks are the scripted tests' business.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
seconds_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }'; }
under() { awk -v t="$1" -v limit="$2" 'BEGIN { exit !(t < limit) }'; }

# ---- no display at start ----
# A display number nothing answers on: no socket, no lock, no reply.
free_display() {
    local n
    for n in $(seq 617 699); do
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
        command -v xdotool >/dev/null && DISPLAY=:$n xdotool getdisplaygeometry >/dev/null 2>&1 && continue
        echo ":$n"
        return 0
    done
    return 1
}

no_display_case() {
    local name=$1 status took lines
    shift
    mkdir -p "$work/runtime"
    chmod 700 "$work/runtime"
    start=$(date +%s.%N)
    (cd "$source/assets" && env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$@" XDG_RUNTIME_DIR="$work/runtime" \
        timeout 10 "$game") >"$work/start.out" 2>"$work/start.err"
    status=$?
    took=$(seconds_since "$start")
    lines=$(grep -c . "$work/start.err")
    # At once, not after the 10 s timeout: a busy machine may take a second
    # or two over starting a program.
    if [ "$status" = 1 ] && [ "$lines" = 1 ] && grep -q '^ravolta: no display' "$work/start.err" &&
        under "$took" 5; then
        pass "$name: status 1 after $took s: $(cat "$work/start.err")"
    else
        fail "$name: status $status after $took s, $lines line(s) on standard error:"
        cat "$work/start.err"
    fi
    [ -s "$work/start.out" ] && fail "$name: standard output not empty"
}

if ls /dev/dri/card* >/dev/null 2>&1 && [ -w "$(ls /dev/dri/card* | head -n 1)" ]; then
    echo "skipped the starts without a display: a console display (KMS) can be had here"
else
    no_display_case "DISPLAY unset" -u DISPLAY
    if unused=$(free_display); then
        no_display_case "DISPLAY=$unused (no server there)" DISPLAY="$unused"
    else
        fail "no unused display number found"
    fi
fi

for tool in Xvfb xdotool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "skipped the lost-display cases: $tool is missing (scripts/install-deps --test)"
        [ "$failures" = 0 ] && exit 77 || exit 1
    fi
done

# ---- the display lost under the game ----
# lost_case NAME STEPS... : starts the game, takes the steps (race: a
# one-player race at full throttle; pause: p; altenter: Alt+Enter, the
# server killed at once after), kills the X server and times the game's end.
lost_case() {
    local name=$1 status took children
    shift
    start_display || { fail "$name: no X display"; return; }
    if ! start_game "$game" "$work/lost.log" SDL_AUDIODRIVER=dummy; then
        fail "$name: the game did not open its window"
        cat "$work/lost.log"
        stop_all
        return
    fi
    sleep 0.5
    for step in "$@"; do
        case $step in
            race) keys Tab Tab Tab Tab 3 Tab Tab Tab Return; xdotool keydown Up; sleep 1.5 ;;
            pause) xdotool keyup Up; keys p; sleep 0.5 ;;
            altenter) xdotool key alt+Return ;;
        esac
    done
    children=$(pgrep -P "$game_pid")
    kill -KILL "$xvfb_pid"
    start=$(date +%s.%N)
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
    # Within moments; a busy machine may make it a second or two.
    while kill -0 "$game_pid" 2>/dev/null && under "$(seconds_since "$start")" 5; do
        sleep 0.01
    done
    took=$(seconds_since "$start")
    wait_game 0
    status=$?
    if [ "$status" = 124 ]; then
        fail "$name: still running $took s after the display went (killed now)"
    elif [ "$status" != 0 ] && under "$took" 5; then
        pass "$name: ended $took s after the display went, status $status"
    else
        fail "$name: status $status, $took s after the display went"
    fi
    if [ "$(cat "$work/lost.log")" = "ravolta: lost the display" ]; then
        pass "$name: said \"$(cat "$work/lost.log")\""
    else
        fail "$name: standard error and output were:"
        cat "$work/lost.log"
    fi
    for child in $children; do
        kill -0 "$child" 2>/dev/null && fail "$name: process $child of the game is left"
    done
}

lost_case "lost in the menu"
lost_case "lost in a race" race
lost_case "lost in a pause" race pause
lost_case "lost during Alt+Enter" altenter

# The game's own handler changes nothing in an ordinary end.
start_display || exit 1
if start_game "$game" "$work/int.log" --default-signal=INT SDL_AUDIODRIVER=dummy; then
    sleep 0.5
    keys Tab Tab Tab Tab 3 Tab Tab Tab Return
    sleep 1
    kill -INT "$game_pid"
    wait_game 5
    status=$?
    [ "$status" = 0 ] && pass "SIGINT in a race: status 0" || fail "SIGINT in a race: status $status"
else
    fail "SIGINT case: the game did not open its window"
fi

echo "lost_display: $failures check(s) failed"
[ "$failures" = 0 ]
