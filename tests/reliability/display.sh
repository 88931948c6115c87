# Shell helpers for running the real game in a virtual display: sourced by
# the ThreadSanitizer run and the window scripts. They expect $work (a
# scratch directory) and define start_display, start_game, wait_game and
# stop_all, the skips of a script that cannot run here, and the check that
# a window shows the game's own page.

xvfb_pid=""
game_pid=""

# Starts Xvfb on a display number of its own choosing (-displayfd: the
# server takes the first free one and reports it, so scripts running side by
# side never share or steal a display) and exports DISPLAY.
# start_display [WIDTHxHEIGHTxDEPTH]: the screen, 640x400x24 unless given.
start_display() {
    Xvfb -displayfd 3 -screen 0 "${1:-640x400x24}" -nolisten tcp \
        3>"$work/display.number" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        if [ -s "$work/display.number" ] &&
            DISPLAY=":$(head -n 1 "$work/display.number")" xdotool getdisplaygeometry >/dev/null 2>&1; then
            export DISPLAY=":$(head -n 1 "$work/display.number")"
            return 0
        fi
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=""
    echo "Xvfb did not start: $(tail -n 3 "$work/xvfb.log")" >&2
    return 1
}

# start_game GAME LOG [ENV=VALUE...]: starts the game from the assets folder
# and waits (up to 20 s) for its window.
start_game() {
    local game=$1 log=$2
    shift 2
    (cd "$source/assets" && exec env "$@" "$game") >"$log" 2>&1 &
    game_pid=$!
    for _ in $(seq 200); do
        xdotool search --name '^Ravolta$' >/dev/null 2>&1 && return 0
        kill -0 "$game_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# wait_game SECONDS: the game's exit status, or 124 if it is still running
# after that long (it is then killed).
wait_game() {
    local limit=$1 status
    for _ in $(seq $((limit * 10))); do
        kill -0 "$game_pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$game_pid" 2>/dev/null; then
        kill -KILL "$game_pid" 2>/dev/null
        wait "$game_pid" 2>/dev/null
        game_pid=""
        return 124
    fi
    wait "$game_pid"
    status=$?
    game_pid=""
    return "$status"
}

stop_all() {
    if [ -n "$game_pid" ]; then
        kill -KILL "$game_pid" 2>/dev/null
        wait "$game_pid" 2>/dev/null
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    game_pid=""
    xvfb_pid=""
}

keys() { xdotool key --delay 80 "$@"; }

# needs_tools TOOL...: the script is skipped (status 77) where one is missing.
needs_tools() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "skipped: $tool is missing (scripts/install-deps --test installs it)"
            exit 77
        fi
    done
}

# not_a_sanitizer_build GAME: in a real window the system's own libraries
# leave small leaks that a sanitizer build reports; what is on the screen is
# the same in any build, so the script is skipped for one.
not_a_sanitizer_build() {
    if ldd "$1" 2>/dev/null | grep -qE 'lib(a|t|ub)san'; then
        echo "skipped: $1 is a sanitizer build"
        exit 77
    fi
}

# pixels_off_page NAME WINDOW FACTOR [SIZE]: how many pixels of WINDOW (root:
# the whole display) differ from the page the game last presented (the
# file of RAVOLTA_TEST_PAGE_DUMP, $work/page.raw) enlarged FACTOR times with
# nearest pixels, centred on black at SIZE when given. Keeps both pictures
# as $work/NAME_screen.png and $work/NAME_page.png.
pixels_off_page() {
    local name=$1 window=$2 factor=$3 size=${4:-} extent=()
    [ -n "$size" ] && extent=(-background black -gravity center -extent "$size")
    cp "$work/page.raw" "$work/$name.raw"
    import -window "$window" "$work/${name}_screen.png"
    convert -size 640x400 -depth 8 "bgra:$work/$name.raw" -alpha off -sample "$((100 * factor))%" "${extent[@]}" \
        "$work/${name}_page.png"
    compare -metric AE "$work/${name}_screen.png" "$work/${name}_page.png" null: 2>&1
}
