#!/bin/bash
# Two stand-in players (tools/link_peer) in two "homes", each behind an
# nftables masquerade router, meeting by code through ravolta-server on a
# "public" bridge, with a third machine on that bridge that sees their
# traffic (tests/net/nat_topology.sh). Two worlds side by side:
#  - routers that keep a socket's port for every destination: the path
#    must be direct; a host with an open port still takes a real joiner at
#    once after connection requests that never finish; everything the
#    third machine replays or forges is dropped; a joiner that moves to a
#    new port carries on; outages of 5 s and 20 s are waited out;
#  - routers that give every destination its own port: the path must be
#    the relay; it holds while 20,000 datagrams in 10 s hit the server
#    (whose memory stays small) and the relayed traffic is replayed and
#    forged; an outage of 40 s ends it on both sides with the line.
# Prints which path each case took. Skips (77) without root, ip, nft, ping.
# Usage: link_nat.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
server=$build/ravolta-server
peer=$build/link_peer
load=$build/link_load
for p in "$server" "$peer" "$load"; do [ -x "$p" ] || { echo "FAIL: $p is not built"; exit 1; }; done
. "$source/tests/net/nat_topology.sh"
nat_usable || { echo "skipped: needs root, network namespaces, nftables and ping"; exit 77; }
work=$(mktemp -d)
cone=rvc$$
sym=rvs$$
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; nat_down $cone; nat_down $sym; rm -rf "$work"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
nat_up $cone cone || { echo "FAIL: could not make the first world"; exit 1; }
nat_up $sym symmetric || { echo "FAIL: could not make the second world"; exit 1; }
ip -n $cone-att link set eth promisc on
ip -n $sym-att link set eth promisc on
for w in $cone $sym; do
    ip netns exec $w-pub "$server" --port 27961 2>"$work/$w.server.err" &
    echo $! >"$work/$w.server.pid"
done
sleep 0.3
SERVER=10.78.0.1:27961

field() { grep -o "\"$2\":[^,}]*" "$1" 2>/dev/null | tail -1 | cut -d: -f2 | tr -d '"'; }

# meet WORLD NAME HOST_ARGS... -- JOIN_ARGS...: a pair by code, the host in
# home a and the joiner in home b; figures in $work/NAME.{host,join}.
meet() {
    local w=$1 name=$2
    shift 2
    local host_args=() join_args=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do host_args+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    join_args=("$@")
    ip netns exec $w-ha "$peer" --host-code --server $SERVER --code-file "$work/$name.code" \
        --json "$work/$name.host" --time-limit 100 "${host_args[@]}" 2>"$work/$name.host.err" &
    local host=$!
    for _ in $(seq 100); do [ -s "$work/$name.code" ] && break; sleep 0.05; done
    ip netns exec $w-hb "$peer" --join-code "$(cat "$work/$name.code" 2>/dev/null)" --server $SERVER \
        --json "$work/$name.join" --time-limit 100 "${join_args[@]}" 2>"$work/$name.join.err"
    echo $? >"$work/$name.join.status"
    wait $host
    echo $? >"$work/$name.host.status"
}

# verdict NAME WANT_PATH WANT_STATUS [SHARE]: one line for the table, and a
# file if it failed; SHARE: the least percentage of frames that must arrive.
verdict() {
    local name=$1 want=$2 status=$3 share=${4:-80} ok=1 side
    for side in host join; do
        [ "$(cat "$work/$name.$side.status" 2>/dev/null)" = "$status" ] || ok=0
        if [ "$status" = 0 ]; then
            [ "$(field "$work/$name.$side" controlsOutOfOrder)" = 0 ] || ok=0
            local sent got
            sent=$(field "$work/$name.$side" framesSent)
            got=$(field "$work/$name.$side" framesReceived)
            [ "${got:-0}" -ge $((${sent:-1} * share / 100)) ] || ok=0
        fi
    done
    local path
    path=$(field "$work/$name.join" path)
    [ -z "$want" ] || [ "$path" = "$want" ] || ok=0
    printf '| %s | %s | %s ms | %s ms | %s us | %s |\n' "$name" "${path:-none}" "$(field "$work/$name.join" pairMs)" \
        "$(field "$work/$name.join" openMs)" "$(field "$work/$name.join" pingUsMedian)" \
        "$([ $ok = 1 ] && echo ok || echo FAILED)" >>"$work/table.$name"
    [ $ok = 1 ] || { echo "FAIL: $name"; cat "$work/$name".*.err; touch "$work/failed.$name"; }
}

linked() {  # waits until both sides of NAME are linked
    for _ in $(seq 200); do
        grep -q "linked" "$work/$1.host.err" 2>/dev/null && grep -q "linked" "$work/$1.join.err" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}

world_cone() {
    meet $cone cone.direct --seconds 3 -- --seconds 3
    verdict cone.direct direct 0

    # A player with an open port on the public side; two connection
    # requests that never finish, then 5,000; then a joiner from home a.
    ip netns exec $cone-open "$peer" --host-direct --port 27960 --seconds 2 --time-limit 40 \
        --json "$work/lobby.host" 2>"$work/lobby.host.err" &
    local open=$!
    sleep 0.3
    ip netns exec $cone-att "$load" --target 10.78.0.10:27960 --flood 2 --seconds 0.1 --kind hello >/dev/null
    ip netns exec $cone-att "$load" --target 10.78.0.10:27960 --flood 5000 --seconds 2 --kind init >/dev/null &
    local f1=$!
    ip netns exec $cone-att "$load" --target 10.78.0.10:27960 --flood 5000 --seconds 2 --kind hello >/dev/null &
    local f2=$!
    sleep 0.5
    ip netns exec $cone-ha "$peer" --join-address 10.78.0.10:27960 --seconds 2 --time-limit 40 \
        --json "$work/lobby.join" 2>"$work/lobby.join.err"
    echo $? >"$work/lobby.join.status"
    wait $f1 $f2
    wait $open
    echo $? >"$work/lobby.host.status"
    verdict lobby direct 0
    [ "$(field "$work/lobby.join" totalMs)" -lt 1000 ] 2>/dev/null ||
        { echo "FAIL: the joiner took $(field "$work/lobby.join" totalMs) ms past the flood"; touch "$work/failed.lobby-time"; }

    # Replays and forgeries of a direct pair's datagrams.
    ip netns exec $cone-att "$load" --replay eth --seconds 6 --json "$work/cone.replay.attack" >/dev/null &
    local attack=$!
    meet $cone cone.replayed --seconds 6 -- --seconds 6
    wait $attack
    verdict cone.replayed direct 0
    local replays=$(( $(field "$work/cone.replayed.host" replays) + $(field "$work/cone.replayed.join" replays) ))
    [ "$replays" -gt 0 ] || { echo "FAIL: no replay reached the players"; touch "$work/failed.cone-replays"; }
    echo "cone.replayed: $(field "$work/cone.replay.attack" injected) datagrams replayed or forged, $replays replays dropped" \
        >>"$work/notes"

    # A new port mid-way (a router's new mapping): the other side's router
    # lets nothing in from it, the relay carries on.
    meet $cone cone.moved --seconds 8 -- --seconds 8 --rebind-at 2
    verdict cone.moved "" 0
    echo "cone.moved: after the move the path is $(field "$work/cone.moved.join" path), longest silence $(field "$work/cone.moved.join" longestSilenceMs) ms" >>"$work/notes"

    # Outages of 5 s and 20 s.
    meet $cone cone.outages --seconds 40 -- --seconds 40 &
    local pair=$!
    linked cone.outages
    sleep 3
    nat_outage $cone ra 5
    sleep 5
    nat_outage $cone ra 20
    wait $pair
    verdict cone.outages "" 0 25
    local outages longest
    outages=$(field "$work/cone.outages.join" outages)
    longest=$(field "$work/cone.outages.join" longestSilenceMs)
    echo "cone.outages: $outages outages waited out, the longest $longest ms" >>"$work/notes"
    [ "${outages:-0}" -ge 2 ] && [ "${longest:-0}" -ge 19000 ] ||
        { echo "FAIL: outages $outages, longest $longest"; touch "$work/failed.cone-outages"; }
}

world_symmetric() {
    meet $sym sym.relayed --seconds 3 -- --seconds 3
    verdict sym.relayed relay 0

    # A flood at the server, and the relayed datagrams replayed and forged.
    ip netns exec $sym-att "$load" --target $SERVER --flood 20000 --seconds 10 --kind mixed \
        --json "$work/sym.flood.attack" >/dev/null &
    local flood=$!
    ip netns exec $sym-att "$load" --replay eth --seconds 8 --json "$work/sym.replay.attack" >/dev/null &
    local replay=$!
    sleep 1
    meet $sym sym.attacked --seconds 6 -- --seconds 6
    wait $flood $replay
    verdict sym.attacked relay 0
    local rss
    rss=$(awk '/VmRSS/ { print $2 }' "/proc/$(cat "$work/$sym.server.pid")/status")
    echo "sym.attacked: the server got 20,000 hostile datagrams in 10 s (answered $(field "$work/sym.flood.attack" amplification) of their bytes) and holds $rss kB; $(field "$work/sym.replay.attack" injected) datagrams replayed or forged" >>"$work/notes"
    [ "${rss:-999999}" -lt 65536 ] || { echo "FAIL: the server holds $rss kB"; touch "$work/failed.rss"; }

    # An outage of 40 s: gone, on both sides, with the line.
    meet $sym sym.gone --seconds 70 -- --seconds 70 &
    local pair=$!
    linked sym.gone
    sleep 2
    local cut=$SECONDS
    nat_outage $sym ra 40 &
    local outage=$!
    wait $pair
    local took=$((SECONDS - cut))
    wait $outage
    verdict sym.gone relay 5
    grep -q "The other player has left" "$work/sym.gone.host.err" && grep -q "The other player has left" "$work/sym.gone.join.err" ||
        { echo "FAIL: no line on both sides"; touch "$work/failed.gone-line"; }
    echo "sym.gone: both sides gave up $took s after the line went down" >>"$work/notes"
    [ $took -ge 29 ] && [ $took -le 36 ] || { echo "FAIL: gave up after $took s"; touch "$work/failed.gone-time"; }
}

world_cone &
a=$!
world_symmetric &
b=$!
wait $a $b
echo "| case | path | pairing | link after pairing | ping | result |"
echo "|---|---|---|---|---|---|"
cat "$work"/table.* 2>/dev/null
cat "$work/notes" 2>/dev/null
ls "$work"/failed.* >/dev/null 2>&1 && exit 1
echo "all good"
exit 0
