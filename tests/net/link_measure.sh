#!/bin/bash
# The rendezvous figures (make link-bench, as root): in the two-homes world
# of nat_topology.sh with routers that keep a socket's port, ROUNDS pairs
# by code (the time to pair, the time to a direct path, the round trip
# direct and through the relay on the same homes); then LOAD_PAIRS pairs
# from the third machine's many addresses relaying at 25 datagrams a second
# each way for LOAD_SECONDS, with the server's processor time on its one
# thread and its memory, and its system calls and wake-ups a second idle and
# relaying (perf's counts, where perf is); and the secure link's cost per
# frame from the benchmark program when it is built; then the same pairs with
# a web page for each pair's host (by WebSocket through the server's door),
# and what the door adds to a round trip. Prints a table and writes it to
# OUT_DIR/summary.md.
# Usage: link_measure.sh BUILD_DIR SOURCE_DIR [OUT_DIR]
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
out=${3:-$build/link-measure}
server=$build/ravolta-server
peer=$build/link_peer
load=$build/link_load
rounds=${ROUNDS:-10}
load_pairs=${LOAD_PAIRS:-1000}
load_seconds=${LOAD_SECONDS:-24}
for p in "$server" "$peer" "$load"; do [ -x "$p" ] || { echo "FAIL: $p is not built"; exit 1; }; done
. "$source/tests/net/nat_topology.sh"
nat_usable || { echo "skipped: needs root, network namespaces, nftables and ping"; exit 77; }
rm -rf "$out"
mkdir -p "$out"
w=rvm$$
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; nat_down $w' EXIT
nat_up $w cone || { echo "FAIL: could not make the world"; exit 1; }
# The third machine speaks from many addresses: two a pair.
python3 -c "
for i in range(2 * $load_pairs):
    v = 2 + i
    print(f'addr add 10.79.{v >> 8}.{v & 255}/16 dev eth')
" | ip -n $w-att -batch -
ip netns exec $w-pub "$server" --port 27961 2>"$out/server.err" &
server_pid=$!
sleep 0.3
SERVER=10.78.0.1:27961
field() { grep -o "\"$2\":[^,}]*" "$1" 2>/dev/null | tail -1 | cut -d: -f2 | tr -d '"'; }
wakeups() { awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$1/status"; }
# calls PID SECONDS: the process's system calls a second (empty without perf).
calls() {
    command -v perf >/dev/null || return 0
    perf stat -x, -e raw_syscalls:sys_enter -p "$1" -- sleep "$2" 2>&1 >/dev/null |
        awk -F, -v s="$2" '/raw_syscalls/ && $1 ~ /^[0-9]+$/ { printf "%.0f", $1 / s }'
}

for i in $(seq "$rounds"); do
    for mode in direct relay; do
        rm -f "$out/code"
        ip netns exec $w-ha "$peer" --host-code --server $SERVER --code-file "$out/code" --seconds 3 \
            --json "$out/$mode.host" --time-limit 30 2>>"$out/$mode.host.err" &
        host=$!
        for _ in $(seq 100); do [ -s "$out/code" ] && break; sleep 0.05; done
        extra=()
        [ $mode = relay ] && extra=(--relay-only)
        ip netns exec $w-hb "$peer" --join-code "$(cat "$out/code")" --server $SERVER --seconds 3 \
            --json "$out/$mode.join" --time-limit 30 "${extra[@]}" 2>>"$out/$mode.join.err"
        wait $host
    done
done

# The server waiting with nothing to do: a wait in the kernel per timer.
wake0=$(wakeups $server_pid)
idle_calls=$(calls $server_pid 5)
[ -n "$idle_calls" ] || sleep 5
idle_wakes=$(( ($(wakeups $server_pid) - wake0) / 5 ))

# relay_load NAME SERVER_PID TARGET [LINK_LOAD_ARGS...]: LOAD_PAIRS pairs
# relaying for LOAD_SECONDS; the server's processor time on its clock in the
# middle of the traffic (after the meeting, about a second, and a settling
# second), its system calls and wake-ups a second and its memory, into
# $out/NAME.*.
relay_load() {
    local name=$1 server_pid=$2 target=$3
    shift 3
    ip netns exec $w-att "$load" --target "$target" --pairs "$load_pairs" --rate 25 --seconds "$load_seconds" \
        --sources 10.79.0.2 --json "$out/$name.json" "$@" >/dev/null &
    loader=$!
    sleep $((3 + load_seconds / 4))
    local ticks0 wake0 t0 ticks1 wake1 t1
    ticks0=$(nat_cpu_ticks $server_pid)
    wake0=$(wakeups $server_pid)
    t0=$(date +%s.%N)
    calls $server_pid $((load_seconds / 2)) >"$out/$name.calls" &
    sleep $((load_seconds / 2))
    ticks1=$(nat_cpu_ticks $server_pid)
    wake1=$(wakeups $server_pid)
    t1=$(date +%s.%N)
    wait $!
    awk -v a="$wake0" -v b="$wake1" -v s="$t0" -v e="$t1" 'BEGIN { printf "%.0f", (b - a) / (e - s) }' >"$out/$name.wakes"
    awk '/VmRSS/ { print $2 }' /proc/$server_pid/status >"$out/$name.rss"
    awk -v a="$ticks0" -v b="$ticks1" -v s="$t0" -v e="$t1" -v hz="$(getconf CLK_TCK)" \
        'BEGIN { printf "%.1f", 100 * (b - a) / hz / (e - s) }' >"$out/$name.cpu"
}
relay_load load $server_pid $SERVER
load_calls=$(cat "$out/load.calls")
load_wakes=$(cat "$out/load.wakes")
rss=$(cat "$out/load.rss")
# The server's address is on the bridge, and a veth runs the receiving
# side's network stack (the other namespace's sockets, its wake-ups) on the
# sender's processor: both are charged to the server, though on a real
# network a switch and the other machine do that work.
# shares NAME PID: their shares of the server's samples, where perf is, in
# $softirq and $bridge ("" without perf).
shares() {
    softirq=""
    bridge=""
    command -v perf >/dev/null && perf record -q -g -F 499 -p "$2" -o "$out/$1.perf.data" -- sleep 2 2>/dev/null || return 0
    perf report -i "$out/$1.perf.data" --children --sort symbol --stdio -g none 2>/dev/null >"$out/$1.perf.txt"
    softirq=$(awk '/ net_rx_action *$/ || / net_rx_action / { gsub("%", "", $1); print $1; exit }' "$out/$1.perf.txt")
    bridge=$(awk '/ br_dev_xmit / { gsub("%", "", $1); print $1; exit }' "$out/$1.perf.txt")
}
# own CPU: the server's own share of its clock's processor time.
own() { awk -v c="$1" -v f="$softirq" -v b="$bridge" 'BEGIN { printf "%.1f", c * (1 - (f + b) / 100) }'; }
shares load $server_pid
wait $loader
cpu=$(cat "$out/load.cpu")
if [ -n "$softirq" ] && [ -n "$bridge" ]; then
    cpu="$cpu % by its clock; of its samples $softirq % are the receiving namespace's stack run there by the veth and $bridge % the bridge's forwarding: the server's own $(own "$cpu")"
fi

# The same pairs with a web page for each pair's host, by WebSocket through
# the door of a server that opens one (the first has none: its figures are
# the plain server's), and the door's own share of a round trip: the
# one-way times of 50 pairs of each kind through that server side by side
# (a round trip crosses the door once each way).
ip netns exec $w-pub "$server" --port 27964 --ws 27963 2>"$out/door-server.err" &
door_pid=$!
sleep 0.3
DOOR_SERVER=10.78.0.1:27964
door_idle_calls=$(calls $door_pid 5)
relay_load pages $door_pid $DOOR_SERVER --door 10.78.0.1:27963
page_rss=$(cat "$out/pages.rss")
page_calls=$(cat "$out/pages.calls")
page_cpu=$(cat "$out/pages.cpu")
shares pages $door_pid
wait $loader
if [ -n "$softirq" ] && [ -n "$bridge" ]; then
    page_cpu="$page_cpu % by its clock; the server's own $(own "$page_cpu")"
fi
for kind in udp page; do
    extra=()
    [ $kind = page ] && extra=(--door 10.78.0.1:27963)
    ip netns exec $w-att "$load" --target $DOOR_SERVER --pairs 50 --rate 25 --seconds 8 --sources 10.79.0.2 \
        --json "$out/rtt.$kind.json" "${extra[@]}" >/dev/null
done

bench_frame="not built"
if [ -x "$build/ravolta_bench" ]; then
    bench_frame=$("$build/ravolta_bench" --benchmark_filter='BM_LinkFrame$' --benchmark_format=csv 2>/dev/null |
        awk -F, '/BM_LinkFrame/ { printf "%.2f us", $4 / 1000 }')
fi

python3 - "$out" "$cpu" "$rss" "$bench_frame" "${idle_calls:-?}" "$idle_wakes" "${load_calls:-?}" "$load_wakes" \
    "$page_cpu" "$page_rss" "${page_calls:-?}" "${door_idle_calls:-?}" <<'PY' | tee "$out/summary.md"
import json, statistics, sys
out, cpu, rss, frame, idle_calls, idle_wakes, load_calls, load_wakes, page_cpu, page_rss, page_calls, door_idle = sys.argv[1:13]
def rows(path):
    try:
        return [json.loads(l) for l in open(path)]
    except OSError:
        return []
def med(values):
    return statistics.median(values) if values else float("nan")
dj, rj = rows(f"{out}/direct.join"), rows(f"{out}/relay.join")
paths = sorted({r["path"] for r in dj}) + ["/"] + sorted({r["path"] for r in rj})
direct_ping = med([r["pingUsMedian"] for r in dj])
relay_ping = med([r["pingUsMedian"] for r in rj])
load = rows(f"{out}/load.json")
load = load[0] if load else {}
print("| figure | measured | target |")
print("|---|---|---|")
print(f"| pairing by code (lookup to the other's address), median of {len(dj + rj)} | {med([r['pairMs'] for r in dj + rj]):.0f} ms (worst {max([r['pairMs'] for r in dj + rj] or [0])} ms) | under 2 s |")
print(f"| direct path after pairing (cookie, handshake), median of {len(dj)} | {med([r['openMs'] for r in dj]):.0f} ms (worst {max([r['openMs'] for r in dj] or [0])} ms); paths taken: {' '.join(paths)} | under 1 s |")
print(f"| round trip direct / through the relay, same homes (medians) | {direct_ping:.0f} / {relay_ping:.0f} us: the relay adds {(relay_ping - direct_ping) / 1000:.3f} ms there and back | under 1 ms |")
print(f"| {load.get('pairs', '?')} relayed pairs at {load.get('rate', '?')} datagrams/s each way for {load.get('seconds', '?')} s | server {cpu} % of one core, {rss} kB; {load.get('paired', '?')} paired in {load.get('meetSeconds', '?')} s; loss {load.get('lossPercent', '?')} %; one way through the relay {load.get('oneWayUsMedian', '?')} us median, {load.get('oneWayUsP99', '?')} us p99 | under 50 % |")
relayed_per_second = 2 * load.get('pairs', 0) * load.get('rate', 0)
per = f" ({float(load_calls) / relayed_per_second:.2f} a relayed datagram)" if load_calls != "?" and relayed_per_second else ""
print(f"| the server's system calls and wake-ups a second, idle / relaying | idle {idle_calls} calls, {idle_wakes} wake-ups; relaying {load_calls} calls{per}, {load_wakes} wake-ups | idle: a wait per timer, 1 or 2 |")
pages = rows(f"{out}/pages.json")
pages = pages[0] if pages else {}
print(f"| {pages.get('pairs', '?')} pairs whose host is a web page (WebSocket through the door), at {pages.get('rate', '?')} datagrams/s each way for {pages.get('seconds', '?')} s | server {page_cpu} % of one core, {page_rss} kB, {page_calls} system calls a second (idle with the door open: {door_idle}); {pages.get('paired', '?')} paired in {pages.get('meetSeconds', '?')} s; loss {pages.get('lossPercent', '?')} %; one way {pages.get('oneWayUsMedian', '?')} us median, {pages.get('oneWayUsP99', '?')} us p99 | under 50 % |")
udp, page = rows(f"{out}/rtt.udp.json"), rows(f"{out}/rtt.page.json")
if udp and page:
    u, p = udp[0]["oneWayUsMedian"], page[0]["oneWayUsMedian"]
    print(f"| what the door adds to a round trip (50 pairs each way: UDP / a page's WebSocket, one way, medians) | {u} / {p} us: the door adds {2 * (p - u) / 1000:.3f} ms there and back | under 1 ms |")
print(f"| the secure link's cost per frame (seal, open, framing) | {frame} | under 20 us |")
PY
