#!/bin/bash
# The real game when its surroundings fail: no display at all (one line on
# standard error, status 1, within a second); a display that takes the
# connection and never answers (SIGTERM still ends the game, by that
# signal); no audio device (the race plays silently); the window closed in
# the menu, in a race and in a pause (status 0). The close is the
# WM_DELETE_WINDOW message a window manager sends (the virtual display runs
# none), and once SIGTERM, which the game also takes for a quit request.
# Usage: faults.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
game=$build/ravolta
[ -x "$game" ] || { echo "FAIL: $game is not built"; exit 1; }
work=$(mktemp -d)
. "$source/tests/reliability/display.sh"
. "$source/tests/reliability/player_home.sh"
use_player_home "$work/home"
trap 'stop_all; rm -rf "$work"' EXIT
# Exit statuses are the point here; leaks are LeakSanitizer's business in the
# scripted tests, and in a real window the system libraries leak a little.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# ---- no display ----
start=$(date +%s.%N)
(cd "$source/assets" && env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy \
    timeout 10 "$game") >"$work/nodisplay.out" 2>"$work/nodisplay.err"
status=$?
took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
lines=$(grep -c . "$work/nodisplay.err")
# At once, not after the 10 s timeout: a busy machine may take a second or
# two over starting a program.
if [ "$status" = 1 ] && [ "$lines" = 1 ] && awk -v t="$took" 'BEGIN { exit !(t < 5) }'; then
    pass "no display: status 1 after $took s: $(cat "$work/nodisplay.err")"
else
    fail "no display: status $status after $took s, $lines line(s) on standard error:"
    cat "$work/nodisplay.err"
fi
[ -s "$work/nodisplay.out" ] && fail "no display: standard output not empty"

# ---- a display that never answers ----
# The game blocks opening it; SIGTERM must end it all the same.
if command -v cc >/dev/null 2>&1 && cc -o "$work/silent_display" "$source/tests/reliability/silent_display.c"; then
    "$work/silent_display" $((100 + $$ % 300)) 60 >"$work/silent.out" &
    silent_pid=$!
    for _ in $(seq 100); do [ -s "$work/silent.out" ] && break; sleep 0.1; done
    number=$(head -n 1 "$work/silent.out")
    (cd "$source/assets" && exec env -u WAYLAND_DISPLAY DISPLAY="127.0.0.1:$number" SDL_VIDEODRIVER=x11 \
        SDL_AUDIODRIVER=dummy "$game") >"$work/silent.log" 2>&1 &
    game_pid=$!
    for _ in $(seq 200); do grep -q connected "$work/silent.out" && break; sleep 0.1; done
    if grep -q connected "$work/silent.out"; then
        sleep 0.5  # well into the wait for the display's answer
        kill -TERM "$game_pid"
        wait_game 10
        status=$?
        [ "$status" = 143 ] && pass "a display that never answers: ended by SIGTERM" ||
            fail "a display that never answers: status $status after SIGTERM (124: still running after 10 s)"
    else
        fail "a display that never answers: the game never connected to it: $(cat "$work/silent.log")"
        stop_all
    fi
    kill "$silent_pid" 2>/dev/null
    wait "$silent_pid" 2>/dev/null
else
    echo "skipped a display that never answers: no C compiler"
fi

for tool in Xvfb xdotool cc; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "skipped the window cases: $tool is missing (scripts/install-deps --test)"
        [ "$failures" = 0 ] && exit 77 || exit 1
    fi
done
cc -o "$work/close_window" "$source/tests/reliability/close_window.c" -lX11 ||
    { echo "FAIL: cannot build the close_window helper"; exit 1; }
start_display || exit 1

# The race view is up: grey road in the lower middle of the screen (needs
# ImageMagick's import and stream; passed over without them).
look_at_race() {
    command -v import >/dev/null && command -v stream >/dev/null || return 0
    local grey
    import -window root "$work/look.png"
    grey=$(stream -map rgb -storage-type char -extract 160x50+240+250 "$work/look.png" - 2>/dev/null |
        od -An -v -tu1 -w3 |
        awk '{ n += $1 > 40 && $1 < 200 && ($1 - $2) ^ 2 < 400 && ($2 - $3) ^ 2 < 400 } END { print n + 0 }')
    if [ "$grey" -ge 1500 ]; then pass "$1: the race is on screen ($grey grey road pixels)"
    else fail "$1: no race on screen ($grey grey road pixels)"; fi
}

# run_case NAME HOW AUDIO KEYS... : starts the game, types the menu keys (an
# argument "race" stands for the one-player race set-up, "pause" for p,
# "look" for a look at the screen),
# then ends it HOW: exit (Escape and "Exit!"), close (WM_DELETE_WINDOW) or
# term (SIGTERM); the game must then end with status 0 within 5 s.
run_case() {
    local name=$1 how=$2 audio=$3 status
    shift 3
    if ! start_game "$game" "$work/$name.log" SDL_AUDIODRIVER="$audio" \
        SDL_DISKAUDIOFILE="$work/$name.raw"; then
        fail "$name: the game did not open its window"
        cat "$work/$name.log"
        stop_all
        start_display
        return
    fi
    sleep 0.5
    for step in "$@"; do
        case $step in
            race) keys Tab Tab Tab Tab 3 Tab Tab Tab Return; xdotool keydown Up; sleep 2 ;;
            pause) xdotool keyup Up; keys p; sleep 0.5 ;;
            look) look_at_race "$name" ;;
        esac
    done
    case $how in
        exit)
            xdotool keyup Up keydown Escape
            sleep 0.3
            xdotool keyup Escape
            sleep 0.5
            keys Tab Tab Tab Tab Tab Tab Tab Tab Tab Return ;;
        close) "$work/close_window" Ravolta || fail "$name: no window to close" ;;
        term) kill -TERM "$game_pid" ;;
    esac
    wait_game 5
    status=$?
    xdotool keyup Up 2>/dev/null
    if [ "$status" = 0 ]; then pass "$name: status 0"; else fail "$name: status $status"; cat "$work/$name.log"; fi
}

run_case "no audio device" exit nonexistent race look
grep -q 'no sound' "$work/no audio device.log" &&
    pass "no audio device: said so once: $(grep 'no sound' "$work/no audio device.log" | head -1)" ||
    fail "no audio device: nothing said about the sound"
run_case "closed in the menu" close disk
run_case "closed in a race" close disk race
run_case "closed in a pause" close disk race pause
run_case "SIGTERM in a pause" term disk race pause

echo "faults: $failures check(s) failed"
[ "$failures" = 0 ]
