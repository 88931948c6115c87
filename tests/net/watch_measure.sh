#!/bin/bash
# The watching figures (make watch-bench), on loopback: WATCHERS watchers
# (default 10,000, each from a source address of its own, in four processes)
# following one race through one ravolta-server for WATCH_SECONDS, with the
# server's processor time on its one thread against the wall clock, its
# memory, and what a watcher receives and sends a second (IPv4 and UDP
# headers included); then a race ten minutes under way (HISTORY frames,
# default 15,000) joined by the game's own watcher without a window, the
# milliseconds from asking to its first picture of the race at the live
# point, five times. Prints a table and writes it to OUT_DIR/summary.md.
# Usage: watch_measure.sh BUILD_DIR SOURCE_DIR [OUT_DIR]
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
out=${3:-$build/watch-measure}
server=$build/ravolta-server watcher=$build/watch_peer
for p in "$server" "$watcher"; do [ -x "$p" ] || { echo "FAIL: $p is not built"; exit 1; }; done
watchers=${WATCHERS:-10000}
seconds=${WATCH_SECONDS:-20}
history=${HISTORY:-15000}
rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null' EXIT
cd "$source/assets" || exit 1
port=$((21000 + $$ % 1000 * 2))
at=127.0.0.1:$port
stat_of() { grep -o "\"$2\":[^,}]*" "$1" | tail -1 | cut -d: -f2 | tr -d '"'; }
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
ticks=$(getconf CLK_TCK)

"$server" --port $port 2>"$out/server.err" &
server_pid=$!
sleep 0.3

# ---- a crowd following a race ----
frames=$(( (seconds + 40) * 25 ))
"$watcher" --server $at --feed $frames --delay 10 --linger 2 >"$out/crowd.feed" 2>"$out/crowd.feed.err" &
feed_pid=$!
for _ in $(seq 1 50); do grep -q '^code' "$out/crowd.feed" && break; sleep 0.1; done
code=$(awk '/^code/ {print $2}' "$out/crowd.feed")
per=$(( (watchers + 3) / 4 ))
for k in 0 1 2 3; do
    "$watcher" --server $at --code "$code" --watchers $per --sources 127.$((30 + k)).0.1 \
        --seconds $((seconds + 60)) --json "$out/crowd.$k.json" >/dev/null 2>"$out/crowd.$k.err" &
done
# All in and following (the delay out of the way), then the server measured.
sleep 15
before=$(cpu_ticks $server_pid) start=$(date +%s.%N)
sleep "$seconds"
after=$(cpu_ticks $server_pid) end=$(date +%s.%N)
server_kb=$(awk '/VmRSS/ {print $2}' /proc/$server_pid/status)
wait $feed_pid
wait $(jobs -p | grep -v "^$server_pid$") 2>/dev/null
core=$(awk -v a="$before" -v b="$after" -v t="$ticks" -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", 100 * (b - a) / t / (e - s) }')
reached=0 inb=0 outb=0
for k in 0 1 2 3; do
    r=$(stat_of "$out/crowd.$k.json" reached) i=$(stat_of "$out/crowd.$k.json" bytesInPerSecond) o=$(stat_of "$out/crowd.$k.json" bytesOutPerSecond)
    reached=$((reached + ${r:-0}))
    inb=$(awk -v a="$inb" -v b="${i:-0}" 'BEGIN { print a + b / 4 }')
    outb=$(awk -v a="$outb" -v b="${o:-0}" 'BEGIN { print a + b / 4 }')
done

# ---- a race ten minutes under way ----
"$watcher" --server $at --feed $((history + 2000)) --history "$history" --delay 10 --linger 1 \
    >"$out/long.feed" 2>"$out/long.feed.err" &
long_pid=$!
for _ in $(seq 1 50); do grep -q '^code' "$out/long.feed" && break; sleep 0.1; done
code=$(awk '/^code/ {print $2}' "$out/long.feed")
for _ in $(seq 1 1200); do grep -q 'history fed' "$out/long.feed.err" && break; sleep 0.1; done
sleep 11  # the history out of its delay
pictures=() missed=0
for k in 1 2 3 4 5; do
    if "$watcher" --server $at --code "$code" --picture --json "$out/picture.json" >/dev/null 2>>"$out/picture.err"; then
        pictures+=("$(stat_of "$out/picture.json" pictureMs)")
    else
        missed=$((missed + 1))
    fi
done
frame=$(stat_of "$out/picture.json" frame)
kill $long_pid 2>/dev/null
sorted=$(printf '%s\n' "${pictures[@]}" | sort -n)
median=$(echo "$sorted" | sed -n "$(( (${#pictures[@]} + 1) / 2 ))p") most=$(echo "$sorted" | tail -1)

{
    echo "| figure | value | target |"
    echo "|---|---|---|"
    echo "| watchers following one race | $reached of $watchers reached the players' hash | all |"
    echo "| ravolta-server's processor, following them | $core % of one core | under 50 % |"
    echo "| ravolta-server's memory | $server_kb kB | |"
    echo "| a watcher receives | $(printf '%.0f' "$inb") bytes a second | |"
    echo "| a watcher sends | $(printf '%.0f' "$outb") bytes a second | |"
    echo "| a watcher in all | $(awk -v a="$inb" -v b="$outb" 'BEGIN { printf "%.0f", a + b }') bytes a second | under 1,000 |"
    echo "| joining a race $((history / 25 / 60)) minutes under way: the first picture | median ${median:-none} ms, at most ${most:-none} ms (at frame $frame), $missed of 5 showed none | within 200 ms |"
} | tee "$out/summary.md"
[ "$missed" = 0 ] && [ "$reached" = "$watchers" ]
