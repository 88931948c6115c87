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
cpu_ns() {  # pid: the nanoseconds all its threads have run so far
    awk '{ t += $1 } END { printf "%.0f", t }' /proc/"$1"/task/*/schedstat 2>/dev/null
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
for p in $local_pid $host_pid $join_pid; do before[$p]=$(cpu_ns $p); done
start_ns=$(date +%s%N)
sleep "$seconds"
for p in $local_pid $host_pid $join_pid; do after[$p]=$(cpu_ns $p); done
elapsed=$(( $(date +%s%N) - start_ns ))
share() { awk -v t=$(( ${after[$1]} - ${before[$1]} )) -v ns="$elapsed" 'BEGIN { printf "%.2f", 100 * t / ns }'; }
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
# Socket reads are those of its UDP sockets (the display's connection is a
# socket too, read by SDL as it takes the window's events).
udp_fds() {  # pid: the descriptors of its UDP sockets
    local inodes
    inodes=" $(awk 'NR > 1 { printf "%s ", $10 }' /proc/"$1"/net/udp /proc/"$1"/net/udp6) "
    for fd in /proc/"$1"/fd/*; do
        local target
        target=$(readlink "$fd" 2>/dev/null) || continue
        [[ "$target" == socket:* ]] || continue
        target=${target#socket:[}
        [[ "$inodes" == *" ${target%]} "* ]] && echo "${fd##*/}"
    done
}
for side in host join; do
    pid=${side}_pid
    fds=" $(udp_fds "${!pid}" | tr '\n' ' ') "
    timeout -s INT "$seconds" strace -f -q -o "$work/$side.strace" \
        -e trace=recvmsg,recvmmsg,recvfrom,ppoll,poll,clock_nanosleep,nanosleep -p "${!pid}" >/dev/null 2>&1
    frames=$((seconds * 25))
    # "PID call(FD, ..." lines, and "PID <... call resumed>" for the rest.
    count() {  # pattern [udp]: the calls started, on the UDP sockets when asked
        awk -v p="$1" -v fds="$fds" -v udp="${2:-}" '
            { call = $2; sub(/\(.*/, "", call); if (call !~ p) next
              fd = $2; sub(/^[a-z_]*\(\[?\{?(fd=)?/, "", fd); sub(/[^0-9].*/, "", fd)
              if (udp == "" || index(fds, " " fd " ")) n++ }
            END { print n + 0 }' "$work/$side.strace"
    }
    reads=$(count '^(recvmsg|recvmmsg|recvfrom)$' udp)
    all=$(count '^(recvmsg|recvmmsg|recvfrom)$')
    polls=$(count '^(poll|ppoll)$')
    sleeps=$(count '^(nanosleep|clock_nanosleep)$')
    per=$(awk -v r="$reads" -v f="$frames" 'BEGIN { printf "%.2f", r / f }')
    echo "online race, $side: $reads reads of its UDP sockets ($per a frame, target 3; $all reads of any socket), $polls polls, $sleeps sleeps in $seconds s"
    judge "$side reads" "$per" 3
done

echo "net-bench: met: ${met[*]:-none}; missed: ${missed[*]:-none}"
if [ "${NET_BENCH_STRICT:-0}" = 1 ] && [ ${#missed[@]} -gt 0 ]; then exit 1; fi
exit 0
