#!/bin/bash
# The real game's running costs in real windows: ravolta under Xvfb (a bare
# X server, no window manager), driven with xdotool, watched by the present
# probe (tools/present_probe.c, LD_PRELOAD). Each case is a display size and
# depth, full screen or windowed, and a renderer choice; for each it reports
# start-up to the first menu picture, the CPU share of one core of the game
# process (and of its game and audio threads) and of the X server over the
# same interval, in the idle menu, a one-player race, its pause and (at
# 1280 x 800) a two-player race, and the intervals between presented frames.
# Start-up is also set beside floors measured in the same run, runs taken in
# turn: the first menu picture beside a bare SDL program's first picture in
# the same window (tools/first_picture.c: what SDL and the display cost any
# program) and, with PERF_BEFORE, beside the earlier game's; and, before the
# cases, `ravolta --version` beside `ravolta-replay --version` (a program of
# the same tree that loads only the C and C++ runtimes and libsodium).
# It ends with one line: how many of its targets were met.
#
# Usage: perf_window.sh BUILD_DIR SOURCE_DIR
# Environment:
#   PERF_SECONDS    length of each race measurement (default 3; `make perf`: 20)
#   PERF_IDLE       length of each idle menu / pause measurement (default 2;
#                   `make perf`: 8)
#   PERF_STARTS     start-up runs per case (default 2; `make perf`: 5), each
#                   program's in turn
#   PERF_CASES      cases, each MODE:WIDTHxHEIGHTxDEPTH:RENDERER, MODE "full"
#                   or "window", RENDERER "default" (the game's own choice)
#                   or "software" (SDL_RENDER_DRIVER=software, as a player
#                   might set it); default full:1280x800x24:default
#   PERF_GAME       the program to measure (default BUILD_DIR/ravolta)
#   PERF_BEFORE     another build of the game (an earlier one) measured in
#                   each case just before PERF_GAME, in the same conditions;
#                   its figures are shown, not held to the targets
#   PERF_KEEP       a folder that keeps the probe's logs
#   PERF_STRICT=1   fail on a missed target (otherwise only figures far
#                   off fail: CTest runs this beside other tests, and a
#                   frame interval is held to them less the time the game
#                   thread waited meanwhile for a processor, as the probe
#                   reads it: what a busy machine added)
#
# Sound goes to SDL's disk driver writing into /dev/null: the audio thread
# then calls the game's callback at the real rate, as a sound card's would,
# and costs what it really costs, without a sound server or a device.
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
seconds=${PERF_SECONDS:-3}
idle_seconds=${PERF_IDLE:-2}
starts=${PERF_STARTS:-2}
cases=${PERF_CASES:-full:1280x800x24:default}
strict=${PERF_STRICT:-0}
game=${PERF_GAME:-$build/ravolta}
before=${PERF_BEFORE:-}

for tool in Xvfb xdotool "${CC:-cc}"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "skipped: $tool is missing (scripts/install-deps --test installs it)"
        exit 77
    fi
done
[ -x "$game" ] || { echo "FAIL: $game is not built"; exit 1; }
# Timings of a sanitizer build say nothing of the game, and the probe could
# not come before the sanitizer's runtime anyway.
if ldd "$game" 2>/dev/null | grep -qE 'lib(a|t|ub)san'; then
    echo "skipped: $game is a sanitizer build"
    exit 77
fi

work=$(mktemp -d)
. "$source/tests/reliability/display.sh"
cleanup() {
    [ -n "$game_pid" ] && kill "$game_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    if [ -n "${PERF_KEEP:-}" ]; then mkdir -p "$PERF_KEEP" && cp "$work"/*.log "$PERF_KEEP"/ 2>/dev/null; fi
    rm -rf "$work"
}
trap cleanup EXIT
. "$source/tests/reliability/player_home.sh"
use_player_home "$work/home"

"${CC:-cc}" -O2 -shared -fPIC -o "$work/probe.so" "$source/tools/present_probe.c" -ldl ||
    { echo "FAIL: the present probe does not build"; exit 1; }
# The floor of a first picture; without SDL's headers there is none to set beside.
floor=$work/first_picture
# shellcheck disable=SC2046
"${CC:-cc}" -O2 -o "$floor" "$source/tools/first_picture.c" $(pkg-config --cflags --libs sdl2 2>/dev/null) \
    2>/dev/null || floor=""

failures=0
targets=0
met=0
counting=1
# verdict NAME VALUE LOW HIGH LOOSE UNIT [AS_IF_IDLE]: met when LOW <= VALUE
# <= HIGH ("-" for no bound); far off when AS_IF_IDLE (VALUE unless given:
# the figure without what a busy machine added to it) > LOOSE.
verdict() {
    local state shown
    if [ "$counting" = 0 ]; then figure "$1" "$2" "$6"; return; fi
    if awk -v v="$2" -v lo="$3" -v hi="$4" 'BEGIN { exit !((lo == "-" || v >= lo) && (hi == "-" || v <= hi)) }'
    then state="met"; else state="MISSED"; fi
    if [ "$3" = - ]; then shown="<= $4"; else shown="$3 .. $4"; fi
    printf '  %-48s %9s %-2s (target %s %s): %s\n' "$1" "$2" "$6" "$shown" "$6" "$state"
    targets=$((targets + 1))
    if [ "$state" = met ]; then met=$((met + 1)); return; fi
    if [ "$strict" = 1 ]; then failures=$((failures + 1))
    elif ! awk -v v="${7:-$2}" -v l="$5" 'BEGIN { exit !(v <= l) }'; then
        echo "FAIL: $1 is far off (${7:-$2} $6 but for the machine, more than $5 $6)"
        failures=$((failures + 1))
    fi
}
figure() { printf '  %-48s %9s %s\n' "$1" "$2" "${3:-}"; }

renderer_env() {  # the environment of one renderer choice
    case "$1" in
        software) echo "SDL_RENDER_DRIVER=software" ;;
        *) echo "" ;;
    esac
}

# Starts the game (or PROGRAM with its arguments) with the probe writing to
# $1; the time just before the exec lands in $1.start.
launch() {  # LOG RENDERER MODE [PROGRAM ARG...]
    local log=$1 choice=$2 mode=$3
    shift 3
    [ $# -gt 0 ] || set -- "$game"
    local windowed=0
    rm -f "$log" "$log.start"  # never read an earlier run's lines
    [ "$mode" = window ] && windowed=1
    # shellcheck disable=SC2046
    env $(renderer_env "$choice") RAVOLTA_WINDOWED=$windowed \
        SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null \
        PRESENT_PROBE_OUT="$log" LD_PRELOAD="$work/probe.so" \
        bash -c 'date +%s.%N >"$0.start"; exec "$@"' "$log" "$@" >"$log.out" 2>&1 &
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

# first_picture_ms LOG RENDERER MODE [PROGRAM ARG...]: ms from exec to the
# first menu picture presented (nothing when none came within 10 s).
first_picture_ms() {
    local log=$1
    launch "$@"
    if ! wait_for_menu "$log"; then
        stop_game
        return
    fi
    stop_game
    awk -v t0="$(cat "$log.start")" '
        $1 == "upload" && $3 == "menu" { m = 1 }
        $1 == "present" && m { printf "%.1f", 1000 * ($3 - t0); exit }' "$log"
}

median_of() {  # NUMBER...: their median, nothing for none
    [ $# -gt 0 ] || return
    printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

stop_game() {
    [ -n "$game_pid" ] || return
    kill "$game_pid" 2>/dev/null
    wait "$game_pid" 2>/dev/null
    game_pid=""
}

# "tid name nanoseconds" for every thread of a process: its time on a
# processor from schedstat, to the nanosecond (the clock ticks of stat come
# in hundredths of a second, too coarse for a waiting menu's share); the X
# server's threads all count as "xvfb".
thread_ticks() {
    local pid task name
    for pid in "$game_pid" "$xvfb_pid"; do
        for task in /proc/"$pid"/task/*; do
            name=$(tr ' ' '_' <"$task/comm" 2>/dev/null) || continue
            [ "$pid" = "$xvfb_pid" ] && name=xvfb
            read -r ns _ <"$task/schedstat" 2>/dev/null || continue
            echo "${task##*/} $name $ns"
        done
    done
}

# Median, 99th percentile and the extremes of numbers, one a line.
percentiles() {
    sort -n | awk '{ v[NR] = $1 }
        END { if (NR == 0) { print "0 - - - -"; exit }
              i99 = int(0.99 * NR); if (i99 < 0.99 * NR) i99++
              printf "%d %.3f %.3f %.3f %.3f\n", NR, v[int((NR + 1) / 2)], v[i99], v[NR], v[1] }'
}

# measure NAME SECONDS: samples every thread's ticks before and after;
# leaves "game-process game-thread audio xvfb" shares of a core in $work/cpu
# and the interval in $work/span.
measure() {
    local name=$1 t0 t1
    thread_ticks >"$work/before"
    t0=$(date +%s.%N)
    sleep "$2"
    thread_ticks >"$work/after"
    t1=$(date +%s.%N)
    echo "$t0 $t1" >"$work/span"
    awk -v hz=1000000000 -v span="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')" \
        -v pid="$game_pid" '
        FNR == NR { start[$1] = $3; next }
        { used = $3 - ($1 in start ? start[$1] : 0)
          if ($2 == "xvfb") { xvfb += used; next }
          total += used
          if ($1 == pid) game = used; else if ($2 ~ /^SDLAudio/) audio += used; else other += used }
        END { printf "%.2f %.2f %.2f %.2f %.2f\n", 100 * total / hz / span, 100 * game / hz / span,
                     100 * audio / hz / span, 100 * other / hz / span, 100 * xvfb / hz / span }' \
        "$work/before" "$work/after" >"$work/cpu"
    read -r cpu_all cpu_game cpu_audio cpu_other cpu_xvfb <"$work/cpu"
    echo "$name: game process $cpu_all % (game thread $cpu_game %, audio thread $cpu_audio %," \
        "others $cpu_other %), X server $cpu_xvfb %"
}

# Frame intervals between presents inside the last measured span; and the
# same less what the game thread waited for a processor in each (the time a
# busy machine held it up), which the far-off limits are held to.
report_intervals() {  # LOG
    local t0 t1 intervals median p99 worst least idle_median idle_p99 idle_worst
    read -r t0 t1 <"$work/span"
    awk -v t0="$t0" -v t1="$t1" '$1 == "present" && $2 >= t0 && $2 <= t1 {
            if (n++) printf "%.3f\n", 1000 * ($2 - last); last = $2 }' "$1" | percentiles >"$work/gaps"
    read -r intervals median p99 worst least <"$work/gaps"
    awk -v t0="$t0" -v t1="$t1" '$1 == "present" && $2 >= t0 && $2 <= t1 {
            if (n++) printf "%.3f\n", 1000 * ($2 - last - ($5 - waited)); last = $2; waited = $5 }' "$1" |
        percentiles >"$work/idle_gaps"
    read -r _ idle_median idle_p99 idle_worst _ <"$work/idle_gaps"
    awk -v t0="$t0" -v t1="$t1" '$1 == "present" && $2 >= t0 && $2 <= t1 { printf "%.3f\n", 1000 * ($3 - $2) }' "$1" |
        percentiles >"$work/took"
    read -r _ took _ took_worst _ <"$work/took"
    figure "frames presented, shortest interval" "$intervals, $least ms"
    figure "present call on the game thread, median/worst" "$took / $took_worst" ms
    figure "without the machine's hold-ups, median/99/worst" "$idle_median / $idle_p99 / $idle_worst" ms
    verdict "frame interval, median" "$median" 39.5 40.5 45 ms "$idle_median"
    verdict "frame interval, 99th percentile" "$p99" - 41 100 ms "$idle_p99"
    verdict "frame interval, worst" "$worst" - 43 1000 ms "$idle_worst"
}

# cpu_target LABEL LIMIT: the game process's share against its target.
cpu_target() {
    if [ -n "$2" ]; then verdict "$1" "$cpu_all" - "$2" 60 "%"
    else figure "$1" "$cpu_all" "% (no target)"; fi
}

# The one-player race target of a case, by display and renderer.
race_target() {  # GEOMETRY RENDERER MODE
    [ "$3" = window ] && return
    case "$1:$2" in
        1280x800x24:default) echo 3 ;;
        1280x800x24:software | 1920x1080x24:*) echo 3.5 ;;
        3840x2160x24:*) echo 5 ;;
        1280x800x16:*) echo 4 ;;
    esac
}

keys() { xdotool key --delay 60 "$@"; }

run_case() {  # MODE GEOMETRY RENDERER LABEL
    local mode=$1 geometry=$2 choice=$3 times="" log t median pid
    echo "== $mode screen, display $geometry, renderer: $choice${4:+ ($4)}"
    start_display "$geometry" || { echo "FAIL: no X display $geometry"; failures=$((failures + 1)); return; }

    # ---- start-up ----
    # The floor opens the window the game opens: over the display, or the
    # game's window (the largest whole multiple of 640 x 400 that fits).
    local floor_run=() before_run=() width=${geometry%%x*} height
    height=${geometry#*x}
    height=${height%%x*}
    if [ -n "$floor" ]; then
        floor_run=("$floor")
        if [ "$mode" = window ]; then
            local factor=$((width / 640 < (height - 48) / 400 ? width / 640 : (height - 48) / 400))
            [ "$factor" -ge 1 ] || factor=1
            floor_run=("$floor" $((640 * factor)) $((400 * factor)))
        fi
    fi
    [ -n "$before" ] && [ "$counting" = 1 ] && before_run=("$before")
    local floor_times="" before_times=""
    for i in $(seq "$starts"); do
        [ ${#floor_run[@]} -gt 0 ] && floor_times="$floor_times $(first_picture_ms "$work/floor.log" "$choice" "$mode" "${floor_run[@]}")"
        [ ${#before_run[@]} -gt 0 ] && before_times="$before_times $(first_picture_ms "$work/before.log" "$choice" "$mode" "${before_run[@]}")"
        log=$work/start_${mode}_${geometry}_$choice${4:+_${4%%:*}}_$i.log
        t=$(first_picture_ms "$log" "$choice" "$mode")
        if [ -z "$t" ]; then
            cat "$log.out"
            echo "FAIL: no menu picture within 10 s"
            failures=$((failures + 1))
            continue
        fi
        times="$times $t"
        if [ "$i" = 1 ]; then
            echo "SDL renderer in use: $(awk '$1 == "renderer" { print $2 }' "$log" | head -1)" \
                "$(awk '$1 == "renderer" { r = 1 } END { if (!r) print "(none: the window surface)" }' "$log")"
            echo "start-up, first run, where the time goes (ms from exec):"
            awk -v t0="$(cat "$log.start")" '
                $1 == "loaded" { printf "  %-30s %8.1f\n", "program loaded", 1000 * ($2 - t0) }
                $1 == "call" { printf "  %-30s %8.1f -> %8.1f\n", $2, 1000 * ($3 - t0), 1000 * ($4 - t0) }
                $1 == "upload" && $3 == "menu" && !m { m = 1; printf "  %-30s %8.1f\n", "menu picture ready", 1000 * ($2 - t0) }
                $1 == "present" && m && !d { d = 1; printf "  %-30s %8.1f\n", "menu picture presented", 1000 * ($3 - t0) }' "$log"
        fi
    done
    if [ -n "$times" ]; then
        median=$(median_of $times)
        echo "start-up runs (ms):$times"
        verdict "start-up to the first menu picture, median" "$median" - 150 3000 ms
        if [ -n "$(median_of $floor_times)" ]; then
            echo "a bare SDL window's first picture (ms):$floor_times"
            verdict "first menu picture / a bare SDL window's" "$(ratio "$median" "$(median_of $floor_times)")" - 1.5 4 x
        fi
        if [ -n "$(median_of $before_times)" ]; then
            echo "the earlier game's first menu picture (ms):$before_times"
            verdict "first menu picture, now / before" "$(ratio "$median" "$(median_of $before_times)")" - 0.4 100 x
            [ -n "$(median_of $floor_times)" ] &&
                figure "  a bare SDL window / before (the least reachable)" \
                    "$(ratio "$(median_of $floor_times)" "$(median_of $before_times)")" x
        fi
    fi

    # ---- the idle menu, a one-player race, its pause, a two-player race ----
    log=$work/race_${mode}_${geometry}_$choice${4:+_${4%%:*}}.log
    launch "$log" "$choice" "$mode"
    if ! wait_for_menu "$log"; then
        echo "FAIL: no menu picture within 10 s"
        failures=$((failures + 1))
        stop_game
        stop_all
        return
    fi
    pid=$game_pid
    sleep 1
    measure "idle menu, $idle_seconds s" "$idle_seconds"
    verdict "idle menu, game process" "$cpu_all" - 0.5 10 "%"

    keys Tab Tab Tab Tab 9 Tab Tab Tab Return
    xdotool keydown Up
    sleep 2
    measure "one-player race, $seconds s" "$seconds"
    cpu_target "one-player race, game process" "$(race_target "$geometry" "$choice" "$mode")"
    cp "$work/span" "$work/span_1"
    xdotool keyup Up
    keys p
    sleep 1
    measure "pause, $idle_seconds s" "$idle_seconds"
    verdict "pause, game process" "$cpu_all" - 0.5 10 "%"
    keys space
    sleep 0.3
    xdotool keydown Escape
    sleep 0.3
    xdotool keyup Escape
    sleep 0.5

    if [ "$geometry" = 1280x800x24 ] && [ "$mode" = full ]; then
        keys Tab Tab Tab Tab 9 Tab Tab Tab Tab Return
        xdotool keydown Up keydown w
        sleep 2
        measure "two-player race, $seconds s" "$seconds"
        if [ "$choice" = default ]; then cpu_target "two-player race, game process" 3.5
        else cpu_target "two-player race, game process" ""; fi
        cp "$work/span" "$work/span_2"
        xdotool keyup Up keyup w
        xdotool keydown Escape
        sleep 0.3
        xdotool keyup Escape
        sleep 0.5
    fi
    # "Exit!"; the probe writes out what it still holds as the game ends.
    keys Tab Tab Tab Tab Tab Tab Tab Tab Tab Return
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    stop_game
    stop_all
    # The probe writes its log out in batches: read once the game has ended.
    for players in 1 2; do
        [ -f "$work/span_$players" ] || continue
        echo "$players-player race, frames:"
        cp "$work/span_$players" "$work/span"
        report_intervals "$log"
    done
    rm -f "$work"/span_*
}

# Microseconds a run of PROGRAM --version, over a batch of 20.
version_batch() {
    local t0 t1
    t0=$(date +%s%N)
    for _ in $(seq 20); do "$1" --version >/dev/null 2>&1; done
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 20000))
}

# `ravolta --version` beside `ravolta-replay --version`, nine batches of each
# in turn (and of the earlier game's): all that runs before the game's own
# code, set beside a small program's.
version_ratio() {
    local replay=$build/ravolta-replay now="" floor_us="" earlier=""
    if [ ! -x "$replay" ]; then
        echo "ravolta-replay is not built: ravolta --version has nothing to be set beside"
        return
    fi
    for _ in $(seq 9); do
        now="$now $(version_batch "$game")"
        floor_us="$floor_us $(version_batch "$replay")"
        [ -n "$before" ] && earlier="$earlier $(version_batch "$before")"
    done
    echo "== --version, us a run (batches of 20): ravolta$now; ravolta-replay$floor_us${before:+; before$earlier}"
    verdict "ravolta --version / ravolta-replay --version" "$(ratio "$(median_of $now)" "$(median_of $floor_us)")" \
        - 2 4 x
    [ -n "$before" ] && figure "  before: its --version / ravolta-replay's" \
        "$(ratio "$(median_of $earlier)" "$(median_of $floor_us)")" x
}

cd "$source/assets" || exit 1
echo "perf: $(nproc) cores, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
version_ratio
for one in $cases; do
    IFS=: read -r mode geometry choice <<<"$one"
    if [ -n "$before" ]; then
        counting=0 game_now=$game
        game=$before
        run_case "$mode" "$geometry" "$choice" "before: $before"
        game=$game_now counting=1
        run_case "$mode" "$geometry" "$choice" "now: $game"
    else
        run_case "$mode" "$geometry" "$choice"
    fi
done
echo "perf: load after: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "perf: $met of $targets targets met"
if [ "$failures" -gt 0 ]; then
    echo "perf_window: $failures check(s) failed"
    exit 1
fi
