#!/bin/bash
# The game's command line as a shell sees it: --help and --version on
# standard output with status 0, every bad command line one line naming the
# fault plus the hint on standard error, status 2, and a --ghost recording
# that cannot be raced one line with status 1, before anything else (no
# window, no settings read); the first three without SDL's or FFmpeg's
# libraries loaded.
# Usage: command_line.sh BUILD_DIR SOURCE_DIR
set -u
game=$(cd "${1:?build dir}" && pwd)/ravolta
[ -x "$game" ] || { echo "FAIL: $game is not built"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$(cd "${2:?source dir}" && pwd)/tests/reliability/player_home.sh"
use_player_home "$work/home"
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
failures=0

# run EXPECTED_STATUS ARGS...: status, standard output and standard error of one run
run() {
    local want=$1
    shift
    timeout 10 "$game" "$@" >"$work/out" 2>"$work/err"
    status=$?
    [ "$status" = "$want" ] || { echo "FAIL: ravolta $*: status $status, want $want"; failures=$((failures + 1)); }
}

run 0 --help
grep -q '^Usage: ravolta \[OPTION\]' "$work/out" && grep -q 'F12 saves a screenshot' "$work/out" && [ ! -s "$work/err" ] ||
    { echo "FAIL: --help"; failures=$((failures + 1)); }
run 0 --version
[ "$(cat "$work/out")" = "ravolta $(sed -n 's/^project(ravolta VERSION \([0-9.]*\).*/\1/p' "$2/CMakeLists.txt")" ] ||
    { echo "FAIL: --version said '$(cat "$work/out")'"; failures=$((failures + 1)); }

# Answered without the window's or the export's libraries: SDL (the game
# loads it when it first needs it) and FFmpeg (the export module's) are not
# loaded for --help, --version or a wrong option.
for args in --help --version --bogus; do
    loaded=$(LD_DEBUG=files timeout 10 "$game" $args 2>&1 >/dev/null | sed -n 's/.*file=\([^ ]*\).*/\1/p' | sort -u)
    if grep -Eq 'libSDL2|libav(codec|format|util)|ravolta-export' <<<"$loaded"; then
        echo "FAIL: ravolta $args loads $(grep -E 'libSDL2|libav|ravolta-export' <<<"$loaded" | tr '\n' ' ')"
        failures=$((failures + 1))
    fi
done

for args in "--bogus" "--data-dir" "--data-dir /no/such/folder" "--fullscreen --windowed" "--windowed=1" "extra" \
    "--export race.mkv" "--play r.ravrec --export-scale 2" "--play r.ravrec --export r.mkv --export-scale 13"; do
    # shellcheck disable=SC2086
    run 2 $args
    if [ "$(wc -l <"$work/err")" != 2 ] || [ "$(sed -n 2p "$work/err")" != "Try 'ravolta --help'." ] ||
        ! grep -q "^ravolta: " "$work/err" || [ -s "$work/out" ]; then
        echo "FAIL: ravolta $args said:"
        cat "$work/err"
        failures=$((failures + 1))
    else
        echo "ok: ravolta $args: $(head -1 "$work/err")"
    fi
done
# A lap to race that might not run again as it was driven: one line, status 1, no window.
source_dir=$(cd "$2" && pwd)
for ghost in "$source_dir/tests/record/data/format1_race.ravrec:a recording of format 1, not 2" \
    "$work/no-such.ravrec:cannot open"; do
    file=${ghost%%:*}
    run 1 --ghost "$file"
    if [ "$(wc -l <"$work/err")" != 1 ] || ! grep -q "^ravolta: $file: ${ghost#*:}" "$work/err" || [ -s "$work/out" ]; then
        echo "FAIL: ravolta --ghost $file said:"
        cat "$work/err"
        failures=$((failures + 1))
    else
        echo "ok: ravolta --ghost: $(cat "$work/err")"
    fi
done
[ -z "$(find "$work/home" -type f)" ] || { echo "FAIL: files written"; failures=$((failures + 1)); }
[ "$failures" = 0 ] && echo "ok: command line" && exit 0
exit 1
