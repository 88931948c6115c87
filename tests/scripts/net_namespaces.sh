#!/bin/bash
# A short online race between two network namespaces over a line with a
# 50 ms round trip and 5 % of UDP lost each way (the long matrix is make
# net-soak): both sides' confirmed states identical frame for frame, no
# desync, no rollback past the window. Skips (77) where namespaces cannot
# be made (not root, no vde2 or nftables).
# Usage: net_namespaces.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
peer=$build/net_peer
[ -x "$peer" ] || { echo "FAIL: $peer is not built"; exit 1; }
. "$source/tests/net/netns.sh"
netns_usable || { echo "skipped: needs root, network namespaces, vde2, nftables and ping"; exit 77; }
work=$(mktemp -d)
trap 'netns_down 1 "$work"; rm -rf "$work"' EXIT
cd "$source/assets" || exit 1
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
netns_up 1 50 5 "$work" || { echo "FAIL: could not make the link"; exit 1; }

ip netns exec "$(netns_a 1)" "$peer" --host 27960 --laps 1 --speed 2 --time-limit 120 \
    --states "$work/host.states" --stats "$work/host.stats" 2>"$work/host.err" &
host=$!
sleep 0.3
ip netns exec "$(netns_b 1)" "$peer" --join 10.77.1.1 --speed 2 --time-limit 120 \
    --states "$work/join.states" --stats "$work/join.stats" 2>"$work/join.err" &
join=$!
sleep 5
ping=$(netns_ping 1 10)
wait $host; host_status=$?
wait $join; join_status=$?

failures=0
# One side may have confirmed a frame or two more when the race ended.
frames=$(wc -l <"$work/host.states")
other=$(wc -l <"$work/join.states")
[ "$other" -lt "$frames" ] && frames=$other
if [ "$host_status" = 0 ] && [ "$join_status" = 0 ] && [ "$frames" -gt 500 ] &&
    cmp -s <(head -n "$frames" "$work/host.states") <(head -n "$frames" "$work/join.states"); then
    echo "ok: $frames confirmed frames identical over a ${ping:-?} ms round trip with 5 % loss"
else
    echo "FAIL: statuses $host_status and $join_status, $frames frames"
    cat "$work/host.err" "$work/join.err"
    diff "$work/host.states" "$work/join.states" | head -5
    failures=1
fi
for side in host join; do
    line=$(cat "$work/$side.stats")
    depth=$(echo "$line" | grep -o '"depthMax":[0-9]*' | cut -d: -f2)
    if echo "$line" | grep -q '"desync":false' && [ "${depth:-99}" -le 8 ]; then
        echo "ok: $side: rollback at most $depth frames"
    else
        echo "FAIL: $side: $line"
        failures=1
    fi
done
exit $failures
