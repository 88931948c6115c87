#!/bin/bash
# `ravolta --play FILE --export OUT` of the real program, with no display and
# no sound device: the long race of tests/replays (166 s) written as H.264
# faster than it was raced, its speed in the closing line, the file as
# FFmpeg's ffprobe reads it; a cut recording written up to its cut, then one
# line; one line and status 1 for an output that cannot be written or is of
# no known kind, or that fails once written to, for an export stopped by
# SIGTERM, and for one run where the game's pictures are not (they are named
# first); no file left behind by any of them. The installed game exports
# with the module installed with it; one without it says it cannot.
# Usage: export.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
game=$build/ravolta
replay=$build/ravolta-replay
for program in "$game" "$replay"; do
    [ -x "$program" ] || { echo "FAIL: $program is not built"; exit 1; }
done
command -v ffprobe >/dev/null || { echo "skipped: ffprobe is missing (scripts/install-deps --test installs it)"; exit 77; }
work=$(mktemp -d)
. "$source/tests/reliability/player_home.sh"
use_player_home "$work/home"
trap 'rm -rf "$work"' EXIT
cd "$source/assets" || exit 1
# Headless: nothing to open a window or a sound device on.
unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER SDL_AUDIODRIVER

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$replay" --record "$work/rec" "$source/tests/replays/race_pitstop.script" "$work/raced" >/dev/null 2>&1 ||
    { echo "FAIL: the race could not be recorded"; exit 1; }
race=$(ls "$work"/rec/*.ravrec)

timeout 120 "$game" --play "$race" --export "$work/race.mp4" >"$work/out" 2>"$work/err"
status=$?
[ "$status" = 0 ] && [ ! -s "$work/out" ] || fail "export: status $status, $(cat "$work/out" "$work/err")"
closing=$(tail -1 "$work/err")
echo "$closing"
[ "$(wc -l <"$work/err")" = 1 ] || fail "more than the closing line: $(cat "$work/err")"
if [[ "$closing" =~ ^exported\ 166\.2\ s\ of\ race\ in\ [0-9.]+\ s\ \(([0-9.]+)x\)$ ]]; then
    awk -v x="${BASH_REMATCH[1]}" 'BEGIN { exit !(x > 1) }' || fail "slower than the race: $closing"
else
    fail "no closing line with the speed: $closing"
fi
probe=$(ffprobe -v error -show_entries stream=codec_name,width,height -show_entries format=duration \
    -of compact=nk=1 "$work/race.mp4" 2>&1)
[[ "$probe" == *"stream|h264|640|400"* && "$probe" == *"stream|aac"* ]] || fail "ffprobe says: $probe"
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/race.mp4")
awk -v d="$duration" 'BEGIN { exit !(d > 166.0 && d < 166.4) }' || fail "the video lasts $duration s, the race 166.16 s"

# A cut recording: written up to the cut, then the line --play gives.
head -c 40000 "$race" >"$work/cut.ravrec"
timeout 60 "$game" --play "$work/cut.ravrec" --export "$work/cut.mkv" --export-scale 1 >/dev/null 2>"$work/err"
status=$?
[ "$status" = 1 ] && [ "$(tail -1 "$work/err")" = "ravolta: $work/cut.ravrec: cut after frame 1465 (no end mark)" ] ||
    fail "cut: status $status, $(cat "$work/err")"
[ "$(ffprobe -v error -show_entries stream=width -of csv=p=0 -select_streams v "$work/cut.mkv")" = 320 ] ||
    fail "the cut race's video is not there at 320 x 200"

# expect_refusal OUT LINE [OPTIONS]: status 1, exactly that line, no file.
expect_refusal() {
    local out=$1 line=$2
    shift 2
    timeout 20 "$game" --play "$race" --export "$out" "$@" >/dev/null 2>"$work/err"
    local status=$?
    [ "$status" = 1 ] && [ "$(cat "$work/err")" = "$line" ] || fail "$out: status $status, $(cat "$work/err")"
    [ ! -e "$out" ] || fail "$out was left behind"
}
expect_refusal "$work/no/such/folder/race.webm" \
    "ravolta: cannot write $work/no/such/folder/race.webm: No such file or directory"
expect_refusal "$work/race.avi" \
    "ravolta: cannot export to $work/race.avi: unknown kind of video file (the name must end in .mkv, .webm or .mp4)"
expect_refusal "$work/exact.mp4" "ravolta: cannot export to $work/exact.mp4: a lossless export is written as .mkv" \
    --export-lossless

# A file that cannot be written once it is opened (the size limit stands in
# for a full disk), at its header and half way through: status 1, one line
# (out through a pipe, which the limit does not reach), no file left.
for limit in 0 200; do
    out=$work/limited-$limit.mp4
    said=$( (trap '' XFSZ; ulimit -f "$limit"; timeout 60 "$game" --play "$race" --export "$out" 2>&1; echo "status $?") )
    [[ "$said" == "ravolta: cannot "*"$out"*": File too large"$'\n'"status 1" ]] ||
        fail "a file cut at $limit KB: $said"
    [ ! -e "$out" ] || fail "$out was left behind ($(stat -c %s "$out") bytes)"
done

# Run where the game's pictures are not (no data folder either): each is
# named, the export is refused, status 1, no file.
(cd "$work" && RAVOLTA_DATA_DIR= timeout 20 "$game" --play "$race" --export "$work/bare.mp4" >/dev/null 2>"$work/err")
status=$?
[ "$status" = 1 ] && [ "$(grep -c 'not found' "$work/err")" = 4 ] &&
    [ "$(tail -1 "$work/err")" = "ravolta: cannot export to $work/bare.mp4: the race's pictures are missing" ] ||
    fail "without the pictures: status $status, $(cat "$work/err")"
[ ! -e "$work/bare.mp4" ] || fail "a video without the pictures was written"

# Stopped by SIGTERM once under way: status 1, one line, no file.
"$game" --play "$race" --export "$work/stopped.webm" >/dev/null 2>"$work/err" &
exporter=$!
for _ in $(seq 200); do [ -e "$work/stopped.webm" ] && break; sleep 0.05; done
kill -TERM "$exporter"
wait "$exporter"
status=$?
[ "$status" = 1 ] && [ "$(cat "$work/err")" = "ravolta: the export to $work/stopped.webm was stopped" ] ||
    fail "stopped: status $status, $(cat "$work/err")"
[ ! -e "$work/stopped.webm" ] || fail "the stopped export's file was left behind"

# The encoders are a module the game loads to export. An installed game
# (staged under a scratch root) takes the one installed with it; a game
# without one (a game built without FFmpeg has none) or with one that
# cannot be loaded says so in one line, status 1, and writes nothing.
"$replay" --record "$work/short" "$source/tests/replays/pause_escape.script" "$work/short-raced" >/dev/null 2>&1 ||
    { echo "FAIL: the short race could not be recorded"; exit 1; }
short=$(ls "$work"/short/*.ravrec)
if DESTDIR=$work/root cmake --install "$build" --prefix /usr >"$work/install.log" 2>&1; then
    installed=$(find "$work/root" -name ravolta -type f -perm -u+x | head -1)
    LD_DEBUG=files LD_DEBUG_OUTPUT=$work/loaded timeout 60 "$installed" --play "$short" --export "$work/installed.mkv" \
        >/dev/null 2>"$work/err"
    status=$?
    [ "$status" = 0 ] && [ -s "$work/installed.mkv" ] || fail "the installed game's export: status $status, $(cat "$work/err")"
    loaded=$(cat "$work"/loaded.* | sed -n 's/.*file=\([^ ]*\).*/\1/p' | sort -u)
    grep -qx "$work/root/usr/lib/games/ravolta/ravolta-export.so" <<<"$loaded" ||
        fail "the installed game did not load its own module: $(grep ravolta-export <<<"$loaded")"
    # No window, no sound device: SDL is never loaded.
    ! grep -q libSDL2 <<<"$loaded" || fail "the export loads SDL"
else
    fail "cmake --install: $(tail -3 "$work/install.log")"
fi
mkdir -p "$work/bare"
cp "$game" "$work/bare/ravolta"
"$work/bare/ravolta" --play "$short" --export "$work/none.mp4" >/dev/null 2>"$work/err"
status=$?
line="ravolta: cannot export to $work/none.mp4: this game has no video export: ravolta-export.so is neither in $work/bare nor in "
[ "$status" = 1 ] && [ "$(wc -l <"$work/err")" = 1 ] && [[ "$(cat "$work/err")" == "$line"*" (a game built without FFmpeg has none)" ]] ||
    fail "without the module: status $status, $(cat "$work/err")"
: >"$work/bare/ravolta-export.so"
"$work/bare/ravolta" --play "$short" --export "$work/none.mp4" >/dev/null 2>"$work/err"
status=$?
[ "$status" = 1 ] && [ "$(cat "$work/err")" = "ravolta: cannot export to $work/none.mp4: cannot load its video export: $work/bare/ravolta-export.so: file too short" ] ||
    fail "with a module that does not load: status $status, $(cat "$work/err")"
[ ! -e "$work/none.mp4" ] || fail "a game without its export left a file"

[ "$failures" = 0 ] && echo "ok: export" || exit 1
