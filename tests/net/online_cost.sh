#!/bin/bash
# What an online race costs each machine, beside a local two-player race
# measured in the same run: three real games in one virtual display, a
# local two-player race in one and an online race between the other two on
# the loopback address, all racing at once. Prints each game's share of a
# core (every thread) over NET_BENCH_SECONDS, each online side's ratio to
# the local race, and then, with strace on each online side in turn, its
# socket reads and waits per frame. The closing line says which targets
# were met: each side within 1.15 times the local race, at most 3 socket
# reads a frame. NET_BENCH_STRICT=1 fails on a missed one.
# Usage: online_cost.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
game=$build/ravolta
seconds=${NET_BENCH_SECONDS:-20}
[ -x "$game" ] || { echo "FAIL: $game is not built"; exit 1; }
for tool in Xvfb xdotool strace; do command -v $tool >/dev/null || { echo "skipped: no $tool"; exit 77; }; done
work=$(mktemp -d)
. "$source/tests/reliability/player_home.sh"
use_player_home "$work/home"
. "$source/tests/reliability/display.sh"
. "$source/tests/reliability/window_keys.sh"
pids=()
trap 'for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; wait "$p" 2>/dev/null; done; stop_all; rm -rf "$work"' EXIT
start_display 1920x400x24 || { echo "FAIL: no X display"; exit 1; }
port=$((26000 + $$ % 3000))

start() {  # name args...: the game in a window of its own, from the assets
    local name=$1
    shift
    (cd "$source/assets" && exec env RAVOLTA_WINDOWED=1 SDL_AUDIODRIVER=dummy "$game" "$@") \
        >"$work/$name.out" 2>"$work/$name.err" &
    pids+=($!)
}
ticks() {  # pid: the processor ticks of all its threads so far
    awk '{ sub(/^.*\) /, ""); t += $12 + $13 } END { print t + 0 }' /proc/"$1"/task/*/stat 2>/dev/null
}

start local
local_pid=${pids[-1]}
start host --host $port
host_pid=${pids[-1]}
start join --join 127.0.0.1:$port
join_pid=${pids[-1]}
windows=()
for p in $local_pid $host_pid $join_pid; do
    w=$(window_of $p) || { echo "FAIL: a game has no window: $(cat "$work"/*.err)"; exit 1; }
    windows+=("$w")
done
said "$work/host.err" "a player has joined" 10 || { echo "FAIL: no link: $(cat "$work"/*.err)"; exit 1; }
sleep 1
# Nine laps, then "Two player!" on each: four Tabs to the lap field, four
# more to the button. Nobody drives: the picture and the sound cost the same.
for w in "${windows[@]}"; do keys_to "$w" Tab Tab Tab Tab 9 Tab Tab Tab Tab Return; done
sleep 3

declare -A before after
for p in $local_pid $host_pid $join_pid; do before[$p]=$(ticks $p); done
start_ns=$(date +%s%N)
sleep "$seconds"
for p in $local_pid $host_pid $join_pid; do after[$p]=$(ticks $p); done
elapsed=$(( $(date +%s%N) - start_ns ))
hz=$(getconf CLK_TCK)
share() { awk -v t=$(( ${after[$1]} - ${before[$1]} )) -v hz="$hz" -v ns="$elapsed" 'BEGIN { printf "%.2f", 100 * t / hz / (ns / 1e9) }'; }
local_cpu=$(share $local_pid)
host_cpu=$(share $host_pid)
join_cpu=$(share $join_pid)
grep -q "differ\|has left" "$work/host.err" "$work/join.err" && { echo "FAIL: the online race did not run: $(cat "$work"/*.err)"; exit 1; }

met=()
missed=()
judge() {  # label value limit
    if awk -v v="$2" -v l="$3" 'BEGIN { exit !(v <= l) }'; then met+=("$1"); else missed+=("$1"); fi
}
echo "local two-player race: $local_cpu % of a core"
for side in host join; do
    cpu=${side}_cpu
    ratio=$(awk -v a="${!cpu}" -v b="$local_cpu" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 99) }')
    echo "online race, $side: ${!cpu} % of a core, $ratio times the local race (target 1.15)"
    judge "$side cpu" "$ratio" 1.15
done

# Each side's system calls in turn, under strace: per frame at 25 a second.
for side in host join; do
    pid=${side}_pid
    timeout -s INT "$seconds" strace -c -f -q -o "$work/$side.strace" \
        -e trace=recvmsg,recvmmsg,recvfrom,poll,ppoll,nanosleep,clock_nanosleep,sendmmsg,sendto,sendmsg \
        -p "${!pid}" >/dev/null 2>&1
    frames=$((seconds * 25))
    calls() { awk -v n="$1" '$NF == n { print $4 }' "$work/$side.strace" | head -1; }
    reads=$(( $(calls recvmsg || true) + 0 ))
    reads=$((reads + $(calls recvmmsg) + $(calls recvfrom) + 0))
    polls=$(( $(calls poll) + $(calls ppoll) + 0 ))
    sleeps=$(( $(calls nanosleep) + $(calls clock_nanosleep) + 0 ))
    per=$(awk -v r="$reads" -v f="$frames" 'BEGIN { printf "%.2f", r / f }')
    echo "online race, $side: $reads socket reads ($per a frame, target 3), $polls polls, $sleeps sleeps in $seconds s"
    judge "$side reads" "$per" 3
done

echo "net-bench: met: ${met[*]:-none}; missed: ${missed[*]:-none}"
if [ "${NET_BENCH_STRICT:-0}" = 1 ] && [ ${#missed[@]} -gt 0 ]; then exit 1; fi
exit 0
