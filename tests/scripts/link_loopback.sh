#!/bin/bash
# ravolta-server and two stand-in players (tools/link_peer) over the secure
# link on the loopback addresses: the server's options; a pair by code on
# IPv4 (direct) and on IPv6 (through the relay); a wrong code; a joiner that
# moves to a new port mid-way; a pair that meets and relays while 20,000
# hostile datagrams hit the server (its memory stays small, it answers
# fewer bytes than it is sent); a host that still takes a real joiner at
# once after 5,000 connection requests that never finish; 200 relayed
# pairs without loss; a real pair by code while 10,000 sources each hold
# their whole share of a server's registrations and pairs.
# Usage: link_loopback.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
server=$build/ravolta-server
peer=$build/link_peer
load=$build/link_load
for p in "$server" "$peer" "$load"; do [ -x "$p" ] || { echo "FAIL: $p is not built"; exit 1; }; done
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
# Below the ephemeral range, apart from the other network tests' ports.
base=$((14000 + $$ % 2000 * 3))
field() { grep -o "\"$2\":[^,}]*" "$1" | tail -1 | cut -d: -f2 | tr -d '"'; }

# ---- the program's options ----
"$server" --version | grep -Eqx 'ravolta-server [0-9.]+' && pass "--version" || fail "--version"
"$server" --help | grep -q -- '--port' && pass "--help" || fail "--help"
"$server" --port 0 2>/dev/null; [ $? = 2 ] && pass "a bad port is refused (2)" || fail "--port 0 accepted"
"$server" --port $base 2>"$work/server.err" &
pids+=($!)
server_pid=$!
sleep 0.3
"$server" --port $base 2>"$work/second.err"
[ $? = 1 ] && grep -q "cannot listen" "$work/second.err" && pass "a port in use says so (1)" || fail "a second server on the port"

# meet HOST_ARGS -- JOIN_ARGS: runs a pair by code, each side's figures in $work/NAME.{host,join}
meet() {
    local name=$1 server_at=$2
    shift 2
    local host_args=() join_args=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do host_args+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    join_args=("$@")
    rm -f "$work/$name.code"
    "$peer" --host-code --server "$server_at" --code-file "$work/$name.code" --json "$work/$name.host" \
        --time-limit 40 "${host_args[@]}" 2>"$work/$name.host.err" &
    local host=$!
    for _ in $(seq 100); do [ -s "$work/$name.code" ] && break; sleep 0.05; done
    "$peer" --join-code "$(cat "$work/$name.code" 2>/dev/null)" --server "$server_at" --json "$work/$name.join" \
        --time-limit 40 "${join_args[@]}" 2>"$work/$name.join.err"
    echo $? >"$work/$name.join.status"
    wait $host
    echo $? >"$work/$name.host.status"
}

check_pair() {  # name path
    local name=$1 want=$2 ok=1
    for side in host join; do
        local f=$work/$name.$side
        [ "$(cat "$work/$name.$side.status")" = 0 ] || ok=0
        [ "$(field "$f" path)" = "$want" ] || ok=0
        [ "$(field "$f" controlsOutOfOrder)" = 0 ] || ok=0
        local sent got
        sent=$(field "$f" framesSent)
        got=$(field "$f" framesReceived)
        [ "${got:-0}" -ge $((${sent:-1} * 9 / 10)) ] || ok=0
    done
    if [ $ok = 1 ]; then
        pass "$name: linked $want, $(field "$work/$name.join" framesReceived) frames, pairing $(field "$work/$name.join" pairMs) ms, link $(field "$work/$name.join" openMs) ms, ping $(field "$work/$name.join" pingUsMedian) us"
    else
        fail "$name"
        cat "$work/$name".*.err
    fi
}

meet v4 127.0.0.1:$base --seconds 2 -- --seconds 2
check_pair v4 direct
if grep -qs '^0\{31\}1 ' /proc/net/if_inet6; then
    meet v6 "[::1]:$base" --seconds 2 -- --seconds 2 --relay-only
    check_pair v6 relay
else
    echo "no IPv6 loopback here: the IPv6 pair is skipped"
fi

# ---- a wrong code ----
"$peer" --join-code ACDE-FHJK --server 127.0.0.1:$base --time-limit 10 2>"$work/wrong.err"
[ $? = 3 ] && grep -q "no race waits under that code" "$work/wrong.err" && pass "a wrong code says so" ||
    { fail "a wrong code"; cat "$work/wrong.err"; }

# ---- a new port mid-way: the host follows the joiner's keys ----
meet moved 127.0.0.1:$base --seconds 3 -- --seconds 3 --rebind-at 1
check_pair moved direct
[ "$(field "$work/moved.host" addressChanges)" -ge 1 ] 2>/dev/null && pass "the host followed the joiner to its new port" ||
    fail "no address change seen"

# ---- a flood at the server while a pair meets and relays ----
"$load" --target 127.0.0.1:$base --flood 20000 --seconds 5 --kind mixed --sources 127.6.0.1 --json "$work/flood.json" >/dev/null &
flood=$!
sleep 1
meet flooded 127.0.0.1:$base --seconds 2 -- --seconds 2 --relay-only
wait $flood
check_pair flooded relay
rss=$(awk '/VmRSS/ { print $2 }' /proc/$server_pid/status)
amplification=$(field "$work/flood.json" amplification)
if [ "${rss:-999999}" -lt 65536 ] && awk "BEGIN { exit !($amplification < 1) }"; then
    pass "20,000 hostile datagrams: the server holds $rss kB, answers $amplification of the bytes"
else
    fail "flood: $rss kB, amplification $amplification"
fi

# ---- connection requests that never finish, then a real joiner ----
hport=$((base + 1))
"$peer" --host-direct --port $hport --seconds 2 --time-limit 40 --json "$work/lobby.host" 2>"$work/lobby.host.err" &
lobby=$!
sleep 0.3
"$load" --target 127.0.0.1:$hport --flood 2 --seconds 0.1 --kind hello >/dev/null
"$load" --target 127.0.0.1:$hport --flood 5000 --seconds 2 --kind init >/dev/null &
flood=$!
"$load" --target 127.0.0.1:$hport --flood 5000 --seconds 2 --kind hello >/dev/null &
flood2=$!
sleep 0.5
"$peer" --join-address 127.0.0.1:$hport --seconds 2 --time-limit 40 --json "$work/lobby.join" 2>"$work/lobby.join.err"
join_status=$?
wait $flood $flood2 $lobby
host_status=$?
open_ms=$(field "$work/lobby.join" totalMs)
# In before any unfinished request could have given up its place (5 s after
# the flood began): a busy machine slows the handshake, a host that makes
# joiners wait for the flood's places to expire takes longer.
if [ $join_status = 0 ] && [ $host_status = 0 ] && [ "${open_ms:-9999}" -lt 4500 ]; then
    pass "after 5,000 unfinished connection requests a joiner got in within $open_ms ms"
else
    fail "lobby: statuses $join_status $host_status, $open_ms ms"
    cat "$work"/lobby.*.err
fi

# ---- 200 relayed pairs ----
if "$load" --target 127.0.0.1:$base --pairs 200 --seconds 3 --sources 127.9.0.1 --json "$work/load.json" >/dev/null; then
    pass "200 relayed pairs: loss $(field "$work/load.json" lossPercent) %, one way $(field "$work/load.json" oneWayUsMedian) us"
else
    fail "200 relayed pairs: $(cat "$work/load.json")"
fi
[ "$(field "$work/load.json" lossPercent)" = 0.000 ] || fail "relayed datagrams lost"

# ---- 10,000 sources that each take their whole share, then a real pair ----
hog_port=$((base + 2))
"$server" --port $hog_port 2>"$work/hog.server.err" &
hog_server=$!
pids+=($hog_server)
sleep 0.3
files=$(ulimit -Hn)
if [ "$files" != unlimited ] && [ "$files" -lt 10100 ]; then
    echo "skipped: 10,000 sources need 10,100 open files, and the limit here is $files"
else
    "$load" --target 127.0.0.1:$hog_port --hog 10000 --seconds 12 --sources 127.10.0.1 --json "$work/hog.json" >/dev/null &
    hog=$!
    sleep 4
    meet hogged 127.0.0.1:$hog_port --seconds 2 -- --seconds 2
    wait $hog
    check_pair hogged direct
    # The sources did fill the server: it refused some of them.
    [ "$(field "$work/hog.json" full)" -gt 0 ] 2>/dev/null &&
        pass "10,000 sources filled the server ($(field "$work/hog.json" full) requests refused as full), and a real pair met" ||
        fail "the sources never filled the server: $(cat "$work/hog.json")"
fi
kill $hog_server 2>/dev/null
exit $failures
