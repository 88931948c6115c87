#!/bin/bash
# Runs every fuzz target of a fuzz build for a set time, side by side: first
# over the saved regression inputs, then from the seed corpus onward. Prints
# executions and crashes per target; exits non-zero if any target failed.
# Usage: run_fuzzers.sh BUILD_DIR SECONDS
set -u
build=$(cd "$1" && pwd)
seconds=$2
src=$(cd "$(dirname "$0")/../.." && pwd)
work="$build/fuzz-work"
mkdir -p "$work"

# Seeds: the committed corpora (made by make_fuzz_corpus and
# make_recording_corpus), and the game's own four bitmaps for the loader.
mkdir -p "$work/assets"
cp "$src"/assets/ravolta_*.bmp "$work/assets/"
declare -A seeds=([fuzz_bitmap]="$src/tests/fuzz/corpus_bitmap $work/assets"
                  [fuzz_menu]="$src/tests/fuzz/corpus_menu"
                  [fuzz_text_field]="$src/tests/fuzz/corpus_text_field"
                  [fuzz_recording]="$src/tests/fuzz/corpus_recording"
                  [fuzz_net_packet]="$src/tests/fuzz/corpus_net_packet"
                  [fuzz_link]="$src/tests/fuzz/corpus_link"
                  [fuzz_server]="$src/tests/fuzz/corpus_server"
                  [fuzz_board]="$src/tests/fuzz/corpus_board")

declare -A max_len=([fuzz_bitmap]=16384 [fuzz_menu]=64 [fuzz_text_field]=1024 [fuzz_recording]=4096
                    [fuzz_net_packet]=160 [fuzz_link]=1300 [fuzz_server]=4096 [fuzz_board]=65536)
targets=(fuzz_bitmap fuzz_menu fuzz_text_field fuzz_recording fuzz_net_packet fuzz_link fuzz_server fuzz_board)

run_one() {
    local t=$1 dir="$work/$1"
    mkdir -p "$dir/corpus" "$dir/artifacts"
    cd "$src/assets" || return 1
    local regressions=("$src/tests/fuzz/regressions/$t"/*)
    if [ -e "${regressions[0]}" ]; then
        "$build/$t" "${regressions[@]}" >"$dir/regressions.log" 2>&1 || return 1
    fi
    "$build/$t" "$dir/corpus" ${seeds[$t]} -max_total_time="$seconds" \
        -max_len="${max_len[$t]}" -timeout=20 -rss_limit_mb=2048 \
        -artifact_prefix="$dir/artifacts/" -print_final_stats=1 >"$dir/run.log" 2>&1
}

declare -A pids
for t in "${targets[@]}"; do
    [ -x "$build/$t" ] || { echo "missing $build/$t"; exit 1; }
    run_one "$t" &
    pids[$t]=$!
done

failed=0
printf '%-16s %12s %8s %8s  %s\n' target executions exec/s crashes artifacts
for t in "${targets[@]}"; do
    wait "${pids[$t]}"
    status=$?
    log="$work/$t/run.log"
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" 2>/dev/null | grep -o '[0-9]*$')
    rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" 2>/dev/null | grep -o '[0-9]*$')
    crashes=$(find "$work/$t/artifacts" -type f | wc -l)
    [ "$status" -ne 0 ] && failed=1
    [ "$status" -ne 0 ] && [ "$crashes" -eq 0 ] && crashes="fail($status)"
    printf '%-16s %12s %8s %8s  %s\n' "$t" "${runs:-?}" "${rate:-?}" "$crashes" "$work/$t/artifacts"
done
[ "$failed" -eq 0 ] || echo "a fuzz target failed: see $work/TARGET/run.log or regressions.log"
exit "$failed"
