#!/bin/bash
# ravolta-server's door for web pages on loopback, under abuse: its options
# (off unless asked for, refused where wrong); then, while a pair of
# stand-in players (tools/link_peer) races through the relay and 20 pairs
# whose hosts are pages (tools/link_load, by WebSocket) relay at a race's
# rate, the door is sent garbage for requests, oversized and text messages,
# handshakes never finished, 200 connections from one address and pages
# that never read: the server stays up, its memory small, every bad
# connection let go or never let in, and the real pairs race on without
# loss.
# Usage: door_loopback.sh BUILD_DIR SOURCE_DIR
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
port=$((16000 + $$ % 2000))
field() { grep -o "\"$2\":[^,}]*" "$1" | tail -1 | cut -d: -f2 | tr -d '"'; }

# ---- the options ----
for wrong in "--ws" "--ws x" "--ws 70000" "--ws 1.2.3.4:" "--ws-cert c.pem" "--ws-idle 5"; do
    # shellcheck disable=SC2086
    "$server" --port $port $wrong 2>/dev/null
    [ $? = 2 ] || fail "'$wrong' is not refused as a bad option"
done
"$server" --port $port --ws 127.0.0.1:0 --ws-cert "$work/none.pem" --ws-key "$work/none.pem" 2>"$work/cert.err"
[ $? = 1 ] && grep -q "cannot use the certificate" "$work/cert.err" && pass "wrong options refused (2), a certificate that is not there said (1)" ||
    fail "a missing certificate: $(cat "$work/cert.err")"
"$server" --port $port --stats 1 2>"$work/plain.err" &
plain=$!
sleep 0.5
kill $plain
wait $plain 2>/dev/null
grep -q "web pages" "$work/plain.err" && fail "a door without --ws" || pass "no door unless asked for"

# ---- abuse while real pairs race ----
"$server" --port $port --ws 127.0.0.1:0 --ws-idle 4 --stats 1 2>"$work/server.err" &
server_pid=$!
pids+=($server_pid)
for _ in $(seq 50); do grep -q "TCP port" "$work/server.err" && break; sleep 0.1; done
door=127.0.0.1:$(grep -o 'on TCP port [0-9]*' "$work/server.err" | grep -o '[0-9]*$')

"$peer" --host-code --server 127.0.0.1:$port --code-file "$work/code" --seconds 20 --json "$work/real.host" \
    --time-limit 60 2>"$work/real.host.err" &
host=$!
pids+=($host)
for _ in $(seq 100); do [ -s "$work/code" ] && break; sleep 0.05; done
"$peer" --join-code "$(cat "$work/code")" --server 127.0.0.1:$port --seconds 20 --relay-only --json "$work/real.join" \
    --time-limit 60 2>"$work/real.join.err" &
joiner=$!
pids+=($joiner)
"$load" --target 127.0.0.1:$port --door "$door" --pairs 20 --seconds 18 --sources 127.7.0.1 --json "$work/pages.json" \
    >/dev/null 2>"$work/pages.err" &
pages=$!
pids+=($pages)
sleep 1
abuse() {  # KIND COUNT SECONDS SOURCE
    "$load" --door "$door" --door-abuse "$1" --count "$2" --seconds "$3" --sources "$4" --json "$work/abuse.$1" \
        >/dev/null 2>>"$work/abuse.err"
}
abuse garbage 300 3 127.8.0.1 &
abuse oversized 100 3 127.8.0.2 &
abuse text 100 3 127.8.0.3 &
abuse unfinished 100 8 127.8.0.4 &
abuse many 200 8 127.8.0.5 &
abuse slow 16 14 127.8.0.6 &
wait $(jobs -p | grep -v -e "^$server_pid$" -e "^$host$" -e "^$joiner$" -e "^$pages$") 2>/dev/null
peak=$(awk '/VmHWM/ { print $2 }' /proc/$server_pid/status)
wait $joiner
joined=$?
wait $host
hosted=$?
wait $pages
paged=$?
sleep 1.5

# Each kind let go, or never let in beyond the door's share for one address (16).
ok=1
for kind in garbage unfinished; do
    [ "$(field "$work/abuse.$kind" letGo)" = "$(field "$work/abuse.$kind" connected)" ] || ok=0
done
for kind in oversized text; do
    [ "$(field "$work/abuse.$kind" stillOpen)" = 0 ] && [ "$(field "$work/abuse.$kind" opened)" -le 16 ] || ok=0
done
[ "$(field "$work/abuse.many" opened)" = 16 ] && [ "$(field "$work/abuse.many" refused)" = 184 ] || ok=0
[ "$(field "$work/abuse.slow" opened)" -le 16 ] || ok=0
summary=""
for kind in garbage unfinished oversized text many slow; do summary="$summary $kind $(cat "$work/abuse.$kind" 2>/dev/null);"; done
[ $ok = 1 ] && pass "every bad connection let go, or not let in past 16 from one address:$summary" ||
    fail "the door's bounds:$summary"
door_line=$(grep 'door:' "$work/server.err" | tail -1)
# A sanitizer's own keeping of freed memory outweighs the server's: there
# only its staying up counts.
limit=65536
ldd "$server" 2>/dev/null | grep -qE 'lib(a|t|ub)san' && limit=999999999
if kill -0 $server_pid 2>/dev/null && [ "${peak:-999999}" -lt $limit ]; then
    pass "the server is up and held $peak kB at most; ${door_line#ravolta-server: }"
else
    fail "the server: ${peak:-?} kB at most, $(tail -3 "$work/server.err")"
fi
slow_seen=$(echo "$door_line" | grep -o '[0-9]* dropped for slow readers' | grep -o '^[0-9]*')
slow_let_go=$(echo "$door_line" | grep -o '[0-9]* slow,' | grep -o '^[0-9]*')
[ "${slow_seen:-0}" -gt 0 ] && [ "${slow_let_go:-0}" -ge 1 ] &&
    pass "pages that never read: $slow_seen datagrams to them dropped, $slow_let_go let go" ||
    fail "pages that never read: ${slow_seen:-?} dropped, ${slow_let_go:-?} let go"
sent=$(field "$work/real.join" framesSent)
got=$(field "$work/real.host" framesReceived)
if [ $joined = 0 ] && [ $hosted = 0 ] && [ "$(field "$work/real.join" path)" = relay ] &&
    [ "${got:-0}" -ge $((${sent:-1} * 99 / 100)) ]; then
    pass "a real pair raced on through the relay: $got of $sent frames"
else
    fail "the real pair ($joined/$hosted): $got of $sent frames"
    cat "$work"/real.*.err
fi
loss=$(field "$work/pages.json" lossPercent)
if [ $paged = 0 ] && awk "BEGIN { exit !(${loss:-100} < 1) }"; then
    pass "20 pairs with a page as host relayed on: $(field "$work/pages.json" received) of $(field "$work/pages.json" sent), one way $(field "$work/pages.json" oneWayUsMedian) us median"
else
    fail "the pages' pairs ($paged): $(cat "$work/pages.json" "$work/pages.err" 2>/dev/null)"
fi

[ $failures = 0 ] && echo "door: all passed" || echo "door: $failures failed"
exit $((failures > 0))
