#!/bin/bash
# The ravolta-replay program itself: its usage and script errors, and every
# script under tests/replays/ run twice in fresh processes, which must give
# the same frames and audio, well-formed outputs and exit status 0. The
# game_tests program checks what happens in each script.
# Usage: replays.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
replay=$build/ravolta-replay
[ -x "$replay" ] || { echo "FAIL: $replay is not built"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$source/assets" || exit 1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Wrong arguments and a bad script: status 2 and a message.
"$replay" >/dev/null 2>"$work/usage"
status=$?
[ "$status" = 2 ] && grep -q '^usage: ravolta-replay SCRIPT OUTDIR' "$work/usage" ||
    fail "no arguments: status $status, $(head -1 "$work/usage")"
printf '1 down Up\n0.5 up Up\n' >"$work/back.script"
"$replay" "$work/back.script" "$work/back" 2>"$work/back.err"
status=$?
[ "$status" = 2 ] && grep -q 'line 2: time goes back' "$work/back.err" ||
    fail "decreasing times: status $status, $(cat "$work/back.err")"
"$replay" "$work/missing.script" "$work/missing" 2>"$work/missing.err"
[ $? = 2 ] || fail "a missing script is not refused"

for script in "$source"/tests/replays/*.script; do
    name=$(basename "$script" .script)
    for run in a b; do
        "$replay" "$script" "$work/$name.$run" 2>"$work/$name.$run.err"
        status=$?
        [ "$status" = 0 ] || fail "$name: exit status $status: $(cat "$work/$name.$run.err")"
    done
    a=$work/$name.a
    cmp -s "$a/frames.jsonl" "$work/$name.b/frames.jsonl" || fail "$name: frames differ between two runs"
    cmp -s "$a/audio.wav" "$work/$name.b/audio.wav" || fail "$name: audio differs between two runs"
    # One object a line, frame numbers counting up by one from 1.
    awk -v name="$name" '
        !/^\{"frame":[0-9]+,"time":.*,"car2":\{.*\},"frameCounter":[0-9]+,.*,"random":\[[0-9,]+\]\}$/ { print "FAIL: " name ": bad line " NR; bad = 1; exit }
        { split($0, f, /[:,]/); if (f[2] != NR) { print "FAIL: " name ": frame " f[2] " on line " NR; bad = 1; exit } }
        END { exit bad }' "$a/frames.jsonl" || failures=$((failures + 1))
    # A 44-byte PCM header, 44,100 Hz stereo 16-bit, and whole frames.
    header=$(od -An -v -tu1 -N44 "$a/audio.wav" | tr -s ' \n' ' ')
    size=$(stat -c %s "$a/audio.wav")
    case "$header" in
        " 82 73 70 70 "*" 87 65 86 69 102 109 116 32 16 0 0 0 1 0 2 0 68 172 0 0 16 177 2 0 4 0 16 0 100 97 116 97 "*) ;;
        *) fail "$name: audio.wav header: $header" ;;
    esac
    [ $(((size - 44) % 4)) = 0 ] || fail "$name: audio.wav holds a part frame"
    echo "$name: $(wc -l <"$a/frames.jsonl") frames, $(((size - 44) / 4)) sound frames, $(ls "$a" | grep -c '\.png$') shots"
done

# The recorded race: the computer car's pit state goes 0, 1, 2, 0.
states=$(sed 's/.*"car2":{.*"pitState":\([0-9]*\),.*/\1/' "$work/race_pitstop.a/frames.jsonl" | uniq | tr '\n' ' ')
[ "$states" = "0 1 2 0 " ] || fail "race_pitstop: computer pit states $states"
echo "race_pitstop: computer pit states $states"

if [ "$failures" -gt 0 ]; then
    echo "replays: $failures check(s) failed"
    exit 1
fi
echo "replays: all checks passed"
