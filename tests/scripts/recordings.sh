#!/bin/bash
# --record and --play of the real program: the command line, what a file
# that cannot be played gets (one line, status 1), races recorded by the
# replay runner on request only, and a recording played to its end in SDL's
# dummy window and audio drivers (status 0, paced as it ran, the end kept up
# a while).
# Usage: recordings.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
game=$build/ravolta
replay=$build/ravolta-replay
for program in "$game" "$replay"; do
    [ -x "$program" ] || { echo "FAIL: $program is not built"; exit 1; }
done
work=$(mktemp -d)
. "$source/tests/reliability/player_home.sh"
use_player_home "$work/home"
trap 'rm -rf "$work"' EXIT
cd "$source/assets" || exit 1
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# expect_line STATUS LINE COMMAND...: that status and exactly that one line on stderr.
expect_line() {
    local want_status=$1 want_line=$2
    shift 2
    timeout 20 "$@" >/dev/null 2>"$work/err"
    local status=$?
    [ "$status" = "$want_status" ] && [ "$(wc -l <"$work/err")" = 1 ] && [ "$(cat "$work/err")" = "$want_line" ] ||
        fail "$*: status $status, stderr: $(cat "$work/err")"
}

"$game" --help >"$work/help"
grep -q -- '--record DIR' "$work/help" && grep -q -- '--play FILE' "$work/help" || fail "--help lacks --record or --play"

expect_line 1 "ravolta: $work/none.ravrec: cannot open: No such file or directory" "$game" --play "$work/none.ravrec"
head -c 3000 /dev/urandom >"$work/garbage.ravrec"
expect_line 1 "ravolta: $work/garbage.ravrec: not a race recording" "$game" --play "$work/garbage.ravrec"
expect_line 1 "ravolta: $work: is a folder, not a race recording" "$game" --play "$work"
touch "$work/in-the-way"
expect_line 1 "ravolta: $work/in-the-way: not a folder" "$game" --record "$work/in-the-way"
timeout 20 "$game" --record "$work/r" --play "$work/none" >/dev/null 2>"$work/err"
[ $? = 2 ] || fail "--record with --play is not refused: $(cat "$work/err")"

# The runner records nothing unless asked; asked, one file per race, in a
# folder it makes.
"$replay" "$source/tests/replays/two_after_one.script" "$work/plain" 2>"$work/err" || fail "runner: $(cat "$work/err")"
[ -z "$(find "$work/plain" "$source/assets" -name '*.ravrec')" ] || fail "the runner recorded without being asked"
"$replay" --record "$work/new/folder" "$source/tests/replays/two_after_one.script" "$work/recorded" 2>"$work/err" ||
    fail "runner --record: $(cat "$work/err")"
cmp -s "$work/plain/frames.jsonl" "$work/recorded/frames.jsonl" || fail "recording changed the frames"
cmp -s "$work/plain/audio.wav" "$work/recorded/audio.wav" || fail "recording changed the audio"
mapfile -t files < <(ls "$work"/new/folder/race-*.ravrec 2>/dev/null)
[ "${#files[@]}" = 2 ] || fail "two races gave ${#files[@]} files"

# Played in the game: each race lasted 2 s, and the theatre keeps the end up
# for 3 s before it closes by itself.
if [ "${#files[@]}" -ge 1 ]; then
    start=$(date +%s%N)
    timeout 20 "$game" --play "${files[0]}" >/dev/null 2>"$work/err"
    status=$?
    took=$((($(date +%s%N) - start) / 1000000))
    [ "$status" = 0 ] && [ ! -s "$work/err" ] || fail "--play: status $status, $(cat "$work/err")"
    # Never quicker than the race and the end, however fast the machine; a
    # busy one may take some seconds more over starting and pacing.
    [ "$took" -gt 4800 ] && [ "$took" -lt 15000 ] || fail "--play took $took ms for a race of 2 s and the end's 3 s"
    head -c -20 "${files[0]}" >"$work/cut.ravrec"
    expect_line 1 "ravolta: $work/cut.ravrec: cut after frame 49 (no end mark)" "$game" --play "$work/cut.ravrec"
fi

[ "$failures" = 0 ] && echo "ok: recordings" || exit 1
