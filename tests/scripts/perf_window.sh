#!/bin/bash
# The real game's running costs in a real window: ravolta under Xvfb (a bare
# X server, 640 x 400, no window manager), driven with xdotool, watched by
# the present probe (tools/present_probe.c, LD_PRELOAD): start-up time to the
# first menu picture, CPU share of one core during a one- and a two-player
# race (the whole process and each thread: the game's own, SDL's audio
# thread, Mesa's helpers), and the intervals between presented frames.
#
# Usage: perf_window.sh BUILD_DIR SOURCE_DIR
# Environment:
#   PERF_SECONDS    length of each race measurement (default 6; `make perf`: 30)
#   PERF_STARTS     start-up runs (default 3; `make perf`: 7)
#   PERF_RENDERERS  "default" (SDL's own choice) and/or "software" (SDL's
#                   software renderer straight to X, no GL framebuffer)
#   PERF_STRICT=1   fail on a missed target (otherwise only figures far
#                   off fail: CTest runs this beside other tests)
#
# Sound goes to SDL's disk driver writing into /dev/null: the audio thread
# then calls the game's callback at the real rate, as a sound card's would,
# and costs what it really costs, without a sound server or a device.
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
seconds=${PERF_SECONDS:-6}
starts=${PERF_STARTS:-3}
renderers=${PERF_RENDERERS:-default}
strict=${PERF_STRICT:-0}

for tool in Xvfb xdotool "${CC:-cc}"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "skipped: $tool is missing (scripts/install-deps --test installs it)"
        exit 77
    fi
done
game=$build/ravolta
[ -x "$game" ] || { echo "FAIL: $game is not built"; exit 1; }
# Timings of a sanitizer build say nothing of the game, and the probe could
# not come before the sanitizer's runtime anyway.
if ldd "$game" 2>/dev/null | grep -qE 'lib(a|t|ub)san'; then
    echo "skipped: $game is a sanitizer build"
    exit 77
fi

work=$(mktemp -d)
xvfb_pid=""
game_pid=""
cleanup() {
    [ -n "$game_pid" ] && kill "$game_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
. "$source/tests/reliability/player_home.sh"
use_player_home "$work/home"

"${CC:-cc}" -O2 -shared -fPIC -o "$work/probe.so" "$source/tools/present_probe.c" -ldl ||
    { echo "FAIL: the present probe does not build"; exit 1; }

failures=0
verdict() {  # NAME VALUE LIMIT LOOSE_LIMIT UNIT: met when VALUE <= LIMIT
    local state
    if awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }'; then state="met"
    else state="MISSED"; fi
    printf '  %-44s %10s %s  (target <= %s %s): %s\n' "$1" "$2" "$5" "$3" "$5" "$state"
    if [ "$state" = MISSED ]; then
        if [ "$strict" = 1 ]; then failures=$((failures + 1))
        elif ! awk -v v="$2" -v l="$4" 'BEGIN { exit !(v <= l) }'; then
            echo "FAIL: $1 is far off ($2 $5, more than $4 $5)"
            failures=$((failures + 1))
        fi
    fi
}

# ---- a display of our own ----
. "$source/tests/reliability/display.sh"
start_display || { echo "FAIL: no X display"; exit 1; }
cd "$source/assets" || exit 1

renderer_env() {  # the environment of one renderer choice
    case "$1" in
        software) echo "SDL_RENDER_DRIVER=software SDL_FRAMEBUFFER_ACCELERATION=0" ;;
        *) echo "" ;;
    esac
}

# Starts the game with the probe writing to $1; the time just before the
# exec lands in $1.start.
launch() {
    local log=$1 choice=$2
    # shellcheck disable=SC2046
    env $(renderer_env "$choice") SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null \
        PRESENT_PROBE_OUT="$log" LD_PRELOAD="$work/probe.so" \
        bash -c 'date +%s.%N >"$0.start"; exec "$1"' "$log" "$game" >"$log.out" 2>&1 &
    game_pid=$!
}

# Waits until the menu picture has been presented (up to 10 s).
wait_for_menu() {
    for _ in $(seq 200); do
        awk '$1 == "upload" && $3 == "menu" { m = 1 } $1 == "present" && m { found = 1 }
             END { exit !found }' "$1" 2>/dev/null && return 0
        kill -0 "$game_pid" 2>/dev/null || return 1
        sleep 0.05
    done
    return 1
}

stop_game() {
    [ -n "$game_pid" ] || return
    kill "$game_pid" 2>/dev/null
    wait "$game_pid" 2>/dev/null
    game_pid=""
}

keys() { xdotool key --delay 60 "$@"; }

# "tid name ticks" for every thread of the game (utime + stime).
thread_ticks() {
    # The name sits in parentheses and may hold spaces; the fields follow it.
    cat /proc/"$game_pid"/task/*/stat 2>/dev/null | awk '{
        i = index($0, "("); j = 0
        for (k = length($0); k > i; k--) if (substr($0, k, 1) == ")") { j = k; break }
        name = substr($0, i + 1, j - i - 1); gsub(/ /, "_", name)
        split(substr($0, j + 2), f, " ")
        print $1, name, f[12] + f[13] }'
}

# Median, 99th percentile and the extremes of numbers, one a line.
percentiles() {
    sort -n | awk '{ v[NR] = $1 }
        END { if (NR == 0) { print "0 - - - -"; exit }
              i99 = int(0.99 * NR); if (i99 < 0.99 * NR) i99++
              printf "%d %.3f %.3f %.3f %.3f\n", NR, v[int((NR + 1) / 2)], v[i99], v[NR], v[1] }'
}

# The figures of one measured race: CPU per thread and per process, frame
# intervals from the probe's presents inside the window.
report_race() {  # LABEL PID BEFORE AFTER T0 T1 LOG
    local label=$1 pid=$2 before=$3 after=$4 t0=$5 t1=$6 log=$7 hz
    hz=$(getconf CLK_TCK)
    echo "$label:"
    awk -v hz="$hz" -v span="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" -v pid="$pid" '
        FNR == NR { start[$1] = $3; next }
        { used = $3 - ($1 in start ? start[$1] : 0)
          total += used
          if ($1 == pid) game = used
          else { group = $2; sub(/[-0-9:$]+$/, "", group); helper[group] += used; count[group]++ } }
        END {
            printf "  %-44s %9.2f %%\n", "game thread (frame work, waits, present)", 100 * game / hz / span
            for (g in helper) printf "  %-44s %9.2f %%\n", sprintf("%s (%d thread%s)", g, count[g], count[g] > 1 ? "s" : ""), 100 * helper[g] / hz / span
            printf "%.2f %.2f\n", 100 * total / hz / span, 100 * game / hz / span > "/dev/stderr"
        }' "$before" "$after" 2>"$work/cpu"
    read -r cpu_all cpu_game <"$work/cpu"
    awk -v t0="$t0" -v t1="$t1" '$1 == "present" && $2 >= t0 && $2 <= t1 {
            if (n++) printf "%.3f\n", 1000 * ($2 - last); last = $2 }' "$log" | percentiles >"$work/gaps"
    read -r intervals median p99 worst least <"$work/gaps"
    awk -v t0="$t0" -v t1="$t1" '$1 == "present" && $2 >= t0 && $2 <= t1 { printf "%.3f\n", 1000 * ($3 - $2) }' "$log" |
        percentiles >"$work/took"
    read -r _ took _ took_worst _ <"$work/took"
    printf '  %-44s %9s\n' "frame intervals in the window" "$intervals"
    printf '  %-44s %9s ms\n' "SDL_RenderPresent on the game thread, median" "$took" \
        "SDL_RenderPresent on the game thread, worst" "$took_worst" "frame interval, shortest" "$least"
    verdict "CPU, whole process" "$cpu_all" 10 60 "%"
    verdict "CPU, game thread" "$cpu_game" 10 60 "%"
    verdict "frame interval, median" "$median" 41 45 ms
    verdict "frame interval, 99th percentile" "$p99" 43 100 ms
    printf '  %-44s %9s ms\n' "frame interval, worst" "$worst"
}

# ---- start-up ----
for choice in $renderers; do
    echo "== renderer: $choice"
    times=""
    for i in $(seq "$starts"); do
        log=$work/start_${choice}_$i.log
        launch "$log" "$choice"
        if ! wait_for_menu "$log"; then
            cat "$log.out"
            echo "FAIL: no menu picture within 10 s"
            stop_game
            failures=$((failures + 1))
            continue
        fi
        stop_game
        t=$(awk -v t0="$(cat "$log.start")" '
            $1 == "upload" && $3 == "menu" { m = 1 }
            $1 == "present" && m { printf "%.1f", 1000 * ($3 - t0); exit }' "$log")
        times="$times $t"
        if [ "$i" = 1 ]; then
            renderer=$(awk '$1 == "renderer" { print $2 }' "$log")
            echo "SDL renderer in use: ${renderer:-none reported}"
            echo "start-up, first run, where the time goes (ms from exec):"
            awk -v t0="$(cat "$log.start")" '
                $1 == "loaded" { printf "  %-30s %8.1f\n", "program loaded", 1000 * ($2 - t0) }
                $1 == "call" { printf "  %-30s %8.1f -> %8.1f\n", $2, 1000 * ($3 - t0), 1000 * ($4 - t0) }
                $1 == "upload" && $3 == "menu" && !m { m = 1; printf "  %-30s %8.1f\n", "menu picture uploaded", 1000 * ($2 - t0) }
                $1 == "present" && m && !d { d = 1; printf "  %-30s %8.1f\n", "menu picture presented", 1000 * ($3 - t0) }' "$log"
        fi
    done
    if [ -n "$times" ]; then
        median=$(echo "$times" | tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
        echo "start-up runs (ms):$times"
        verdict "start-up to the first menu picture, median" "$median" 200 3000 ms
    fi

    # ---- races ----
    log=$work/race_$choice.log
    launch "$log" "$choice"
    if ! wait_for_menu "$log"; then
        echo "FAIL: no menu picture within 10 s"
        failures=$((failures + 1))
        stop_game
        continue
    fi
    sleep 0.3
    pid=$game_pid
    for players in 1 2; do
        if [ "$players" = 1 ]; then
            keys Tab Tab Tab Tab 9 Tab Tab Tab Return
            xdotool keydown Up
        else
            keys Tab Tab Tab Tab 9 Tab Tab Tab Tab Return
            xdotool keydown Up keydown w
        fi
        sleep 2
        thread_ticks >"$work/before_$players"
        date +%s.%N >"$work/t0_$players"
        sleep "$seconds"
        thread_ticks >"$work/after_$players"
        date +%s.%N >"$work/t1_$players"
        xdotool keyup Up keyup w
        xdotool keydown Escape
        sleep 0.3
        xdotool keyup Escape
        sleep 0.5
    done
    # "Exit!"; the probe writes out what it still holds as the game ends.
    keys Tab Tab Tab Tab Tab Tab Tab Tab Tab Return
    for _ in $(seq 50); do kill -0 "$game_pid" 2>/dev/null || break; sleep 0.1; done
    stop_game
    for players in 1 2; do
        report_race "$players-player race, $seconds s ($choice renderer)" "$pid" \
            "$work/before_$players" "$work/after_$players" \
            "$(cat "$work/t0_$players")" "$(cat "$work/t1_$players")" "$log"
    done
done

if [ "$failures" -gt 0 ]; then
    echo "perf_window: $failures check(s) failed"
    exit 1
fi
echo "perf_window: done"
