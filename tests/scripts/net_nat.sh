#!/bin/bash
# Online races between two net_peer players (the game's own session, link
# and race loop) across home routers: two "homes", each a namespace behind
# an nftables masquerade router, meeting by code through ravolta-server on
# a "public" bridge, with a third machine on that bridge that sees their
# traffic (tests/net/nat_topology.sh). Every race's confirmed states are
# compared frame for frame. Three worlds side by side:
#  - routers that keep a socket's port for every destination: the path
#    must be direct (the host says its code and addresses; a wrong code is
#    named as one); a host with an open port takes a real joiner at once
#    after two connection requests that never finish and then 5,000; a
#    joiner on the bridge finds a waiting host by the local network's
#    query; everything the third machine replays or forges (the game's
#    QUIT, PAUSE, hashes and inputs far ahead among it) is dropped and the
#    players see nothing of it; a joiner that moves to a new port mid-race
#    carries on;
#  - the same routers, and outages of 5 s and 20 s in one race: both sides
#    wait with the line and resume in sync;
#  - routers that give every destination its own port: the path must be
#    the relay; a race holds while 20,000 hostile datagrams in 10 s hit
#    the server (whose memory stays small) and the relayed traffic is
#    replayed and forged; an outage of 40 s ends the race on both sides
#    with "The other player has left", 32 s after the line went down;
#  - the same routers again: a relayed race waits out an outage of 29 s
#    in which both routers' lines carry nothing, not even their address
#    queries (so the network itself takes up to 1.5 s to come back), and
#    goes on in sync; in another, the server is killed and started
#    again 3 s later (it keeps nothing), and the race goes on through it;
#  - the same routers, keeping a mapping 20 s at most, and a relayed race
#    through 29 s in which neither router sees anything: both forget the
#    race's mappings, both players come back from new ports, and the race
#    goes on in sync.
# The 29 s races say how soon each side heard the other, and moved again,
# after the line came back.
# Prints which path each race took. Skips (77) without root, ip, nft, ping.
# Usage: net_nat.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
server=$build/ravolta-server
peer=$build/net_peer
load=$build/link_load
for p in "$server" "$peer" "$load"; do [ -x "$p" ] || { echo "FAIL: $p is not built"; exit 1; }; done
. "$source/tests/net/nat_topology.sh"
nat_usable || { echo "skipped: needs root, network namespaces, nftables and ping"; exit 77; }
work=$(mktemp -d)
cone=rvc$$
calm=rvo$$
sym=rvs$$
again=rvr$$
lost=rvl$$
# (A server started again is a world's own job: its pid file says which.)
trap 'kill $(jobs -p) $(cat "$work"/*.server.pid 2>/dev/null) 2>/dev/null; wait 2>/dev/null; nat_down $cone; nat_down $calm; nat_down $sym; nat_down $again; nat_down $lost; rm -rf "$work"' EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
cd "$source/assets" || exit 1
nat_up $cone cone || { echo "FAIL: could not make the first world"; exit 1; }
nat_up $calm cone || { echo "FAIL: could not make the second world"; exit 1; }
nat_up $sym symmetric || { echo "FAIL: could not make the third world"; exit 1; }
nat_up $again symmetric || { echo "FAIL: could not make the fourth world"; exit 1; }
nat_up $lost symmetric && nat_mappings $lost 10 20 || { echo "FAIL: could not make the fifth world"; exit 1; }
start_server() {  # WORLD
    ip netns exec $1-pub "$server" --port 27961 --stats 1 2>>"$work/$1.server.err" &
    echo $! >"$work/$1.server.pid"
}
for w in $cone $calm $sym $again $lost; do
    ip -n $w-att link set eth promisc on
    start_server $w
done
sleep 0.3
SERVER=10.78.0.1:27961

field() { grep -o "\"$2\":[^,}]*" "$1" 2>/dev/null | tail -1 | cut -d: -f2 | tr -d '"'; }

# race WORLD NAME HOST_NS JOIN_NS HOST_ARGS... -- JOIN_ARGS...: one race,
# the host started first; files $work/NAME.{host,join}.{err,states,stats,status}.
race() {
    local w=$1 name=$2 hns=$3 jns=$4
    shift 4
    local host_args=() join_args=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do host_args+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    join_args=("$@")
    local common=(--time-limit 100)
    ip netns exec $w-$hns "$peer" --name Ann "${common[@]}" "${host_args[@]}" \
        --states "$work/$name.host.states" --stats "$work/$name.host.stats" 2>"$work/$name.host.err" &
    local host=$!
    # A joiner by code waits for the code.
    local i
    for i in "${!join_args[@]}"; do
        if [ "${join_args[$i]}" = CODE ]; then
            for _ in $(seq 100); do [ -s "$work/$name.code" ] && break; sleep 0.05; done
            join_args[$i]=$(cat "$work/$name.code" 2>/dev/null)
        fi
    done
    [ -e "$work/$name.code" ] || sleep 0.3
    ip netns exec $w-$jns "$peer" --name Bob --driver-seed 5 "${common[@]}" "${join_args[@]}" \
        --states "$work/$name.join.states" --stats "$work/$name.join.stats" 2>"$work/$name.join.err"
    echo $? >"$work/$name.join.status"
    wait $host
    echo $? >"$work/$name.host.status"
}

by_code() {  # WORLD NAME HOST_ARGS... -- JOIN_ARGS...: home a hosts by code, home b joins
    local w=$1 name=$2
    shift 2
    local host_args=() join_args=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do host_args+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    race $w $name ha hb --host 27960 --server $SERVER --code-file "$work/$name.code" "${host_args[@]}" -- \
        --join CODE --server $SERVER "$@"
}

# verdict NAME WANT_PATH [STATUS]: the table's line, and a file if it failed.
verdict() {
    local name=$1 want=$2 status=${3:-0} ok=1 why="" side
    for side in host join; do
        [ "$(cat "$work/$name.$side.status" 2>/dev/null)" = "$status" ] || { ok=0; why="$why $side status $(cat "$work/$name.$side.status")"; }
        [ "$(field "$work/$name.$side.stats" desync)" = false ] || { ok=0; why="$why desync"; }
    done
    local frames other
    frames=$(wc -l <"$work/$name.host.states" 2>/dev/null || echo 0)
    other=$(wc -l <"$work/$name.join.states" 2>/dev/null || echo 0)
    [ "$other" -lt "$frames" ] && frames=$other
    if [ "$frames" -lt 200 ] || ! cmp -s <(head -n "$frames" "$work/$name.host.states") <(head -n "$frames" "$work/$name.join.states"); then
        ok=0
        why="$why states differ or too few ($frames)"
    fi
    local path
    path=$(field "$work/$name.join.stats" path)
    [ -z "$want" ] || [ "$path" = "$want" ] || { ok=0; why="$why path $path"; }
    local connected
    connected=$(grep -o 'connected after [0-9]* ms ([0-9]* ms from the start)' "$work/$name.join.err" | grep -o '[0-9]* ms from' | grep -o '[0-9]*')
    printf '| %s | %s | %s ms | %s frames | %s |\n' "$name" "${path:-none}" "${connected:-?}" "$frames" \
        "$([ $ok = 1 ] && echo "in sync" || echo "FAILED:$why")" >>"$work/table.$name"
    [ $ok = 1 ] || { echo "FAIL: $name:$why"; tail -n 5 "$work/$name".*.err; touch "$work/failed.$name"; }
}

note() { echo "$*" >>"$work/notes.$1"; }
saw_nothing() {  # NAME: neither player paused, waited for the other or was told anything
    local side
    for side in host join; do
        if grep -q "waiting for the other player\|differ" "$work/$1.$side.err" ||
            [ "$(field "$work/$1.$side.stats" pauses)" != 0 ]; then
            echo "FAIL: $1: the $side saw something: $(cat "$work/$1.$side.err")"
            touch "$work/failed.$1-seen"
        fi
    done
}

world_cone() {
    local w=$cone
    by_code $w cone.race --laps 1 --speed 4 --frames 400 -- --speed 4
    verdict cone.race direct
    # The host said its code and where it is, as a player at a terminal reads them.
    grep -q "^ravolta: join code $(cat "$work/cone.race.code")$" "$work/cone.race.host.err" &&
        grep -q "^ravolta: public address 10.78.0.2:" "$work/cone.race.host.err" &&
        grep -q "^ravolta: direct address 10.78.1.2:27960$" "$work/cone.race.host.err" ||
        { echo "FAIL: the host's lines: $(cat "$work/cone.race.host.err")"; touch "$work/failed.host-lines"; }
    # A code nobody waits under.
    ip netns exec $w-hb "$peer" --join ACDE-FHJK --server $SERVER --time-limit 30 2>"$work/wrong.err"
    [ $? = 3 ] && grep -q "could not join ACDE-FHJK: no race waits under that code" "$work/wrong.err" ||
        { echo "FAIL: a wrong code: $(cat "$work/wrong.err")"; touch "$work/failed.wrong-code"; }

    # A host with an open port on the public side; two connection requests
    # that never finish, then 5,000 more of both kinds; then a joiner from home a.
    ip netns exec $w-open "$peer" --host 27960 --name Ann --speed 8 --frames 300 --time-limit 60 \
        --states "$work/lobby.host.states" --stats "$work/lobby.host.stats" 2>"$work/lobby.host.err" &
    local open=$!
    sleep 0.3
    ip netns exec $w-att "$load" --target 10.78.0.10:27960 --flood 2 --seconds 0.1 --kind hello >/dev/null
    ip netns exec $w-att "$load" --target 10.78.0.10:27960 --flood 5000 --seconds 2 --kind init >/dev/null &
    local f1=$!
    ip netns exec $w-att "$load" --target 10.78.0.10:27960 --flood 5000 --seconds 2 --kind hello >/dev/null &
    local f2=$!
    sleep 0.5
    ip netns exec $w-ha "$peer" --join 10.78.0.10:27960 --name Bob --speed 8 --time-limit 60 \
        --states "$work/lobby.join.states" --stats "$work/lobby.join.stats" 2>"$work/lobby.join.err"
    echo $? >"$work/lobby.join.status"
    wait $f1 $f2
    wait $open
    echo $? >"$work/lobby.host.status"
    verdict lobby direct
    local took
    took=$(grep -o 'connected after [0-9]*' "$work/lobby.join.err" | grep -o '[0-9]*$')
    note cone "lobby: a real joiner got in $took ms after it started, in the middle of 10,000 connection requests"
    # Before any unfinished request could have given up its place (5 s): a
    # busy machine slows the handshake, a host that makes joiners wait for
    # the flood's places to expire takes longer.
    [ "${took:-9999}" -lt 4500 ] || { echo "FAIL: the joiner took ${took:-?} ms past the flood"; touch "$work/failed.lobby-time"; }

    # The local network's query, across the bridge: a joiner on it finds the host.
    race $w found open att --host 27960 --speed 8 --frames 300 -- --join-found --speed 8
    verdict found direct
    grep -q "found Ann's race at 10.78.0.10:27960" "$work/found.join.err" ||
        { echo "FAIL: the joiner did not find the race: $(cat "$work/found.join.err")"; touch "$work/failed.found"; }

    # Replays and forgeries of a direct pair's datagrams, all race long.
    ip netns exec $w-att "$load" --replay eth --seconds 14 --json "$work/cone.attack.json" >/dev/null &
    local attack=$!
    by_code $w cone.attacked --speed 4 --frames 500 -- --speed 4
    wait $attack
    verdict cone.attacked direct
    saw_nothing cone.attacked
    local dropped
    dropped=$(( $(field "$work/cone.attacked.host.stats" dropped) + $(field "$work/cone.attacked.join.stats" dropped) +
                $(field "$work/cone.attacked.host.stats" replays) + $(field "$work/cone.attacked.join.stats" replays) ))
    note cone "cone.attacked: $(field "$work/cone.attack.json" injected) datagrams replayed or forged, $dropped dropped by the players, no pause, no wait, no desync"
    [ "$dropped" -gt 100 ] || { echo "FAIL: only $dropped forgeries reached the players"; touch "$work/failed.attack-count"; }

    # A new port mid-race: the other side's router lets nothing in from it
    # unasked, the relay (or the joiner's own datagrams) carries on.
    by_code $w cone.moved --speed 4 --frames 600 -- --speed 4 --move-at 200
    verdict cone.moved ""
    note cone "cone.moved: after the move the path is $(field "$work/cone.moved.join.stats" path); the host saw $(field "$work/cone.moved.host.stats" addressChanges) new address(es)"
}

world_calm() {
    local w=$calm
    by_code $w outages --speed 2 --frames 1500 -- --speed 2 &
    local pair=$!
    for _ in $(seq 200); do grep -q "connected after" "$work/outages.join.err" 2>/dev/null && break; sleep 0.05; done
    sleep 3
    nat_outage $w ra 5
    sleep 5
    nat_outage $w ra 20
    wait $pair
    verdict outages direct
    local waits backs
    waits=$(grep -c "waiting for the other player… Escape gives up" "$work/outages.join.err")
    backs=$(grep -c "the other player is back" "$work/outages.join.err")
    local side other mean worst lead lags
    for side in host join; do
        other=$([ $side = host ] && echo join || echo host)
        mean=$(field "$work/outages.$side.stats" afterStallMeanMs)
        worst=$(field "$work/outages.$side.stats" afterStallMaxMs)
        lead=$(field "$work/outages.$side.stats" afterStallLeadMax)
        # How far a busy machine held either side's clock back meanwhile: a
        # frame here is longer by as much as either was held up, and the
        # side not held up runs ahead by as many frames.
        lags=$(awk -v a="$(field "$work/outages.$side.stats" afterStallLagMaxMs)" \
            -v b="$(field "$work/outages.$other.stats" afterStallLagMaxMs)" 'BEGIN { print a + b }')
        note calm "outages ($side): after the last resume $(field "$work/outages.$side.stats" afterStallFrames) frames of $mean ms on average, the longest $worst ms (the two sides held up by the machine $lags ms at most); the time sync's lead at most $lead frames"
        # The time sync settles at once: frames as long as ever, no lead to take off.
        awk -v m="$mean" -v w="$worst" -v l="$lead" -v lags="$lags" \
            'BEGIN { exit !(m >= 39 && m <= 43 && w < 200 + lags && l < 2 + lags / 40) }' ||
            { echo "FAIL: outages: after the resume, $side: mean $mean ms, worst $worst ms (held up $lags ms), lead $lead"; touch "$work/failed.outages-sync-$side"; }
    done
    note calm "outages: 5 s and 20 s, waited out with the line ($waits times) and resumed ($backs times), in sync"
    [ "$waits" -ge 2 ] && [ "$backs" -ge 2 ] || { echo "FAIL: outages: $waits waits, $backs resumes"; touch "$work/failed.outages"; }
}

world_symmetric() {
    local w=$sym
    by_code $w sym.race --speed 2 --frames 300 -- --speed 2
    verdict sym.race relay

    # A flood at the server, and the relayed datagrams replayed and forged.
    ip netns exec $w-att "$load" --target $SERVER --flood 20000 --seconds 10 --kind mixed \
        --json "$work/sym.flood.json" >/dev/null &
    local flood=$!
    ip netns exec $w-att "$load" --replay eth --seconds 10 --json "$work/sym.replay.json" >/dev/null &
    local replay=$!
    sleep 1
    by_code $w sym.flooded --speed 2 --frames 300 -- --speed 2
    wait $flood $replay
    verdict sym.flooded relay
    saw_nothing sym.flooded
    local rss
    rss=$(awk '/VmRSS/ { print $2 }' "/proc/$(cat "$work/$w.server.pid")/status")
    note sym "sym.flooded: the server got 20,000 hostile datagrams in 10 s (answered $(field "$work/sym.flood.json" amplification) of their bytes) and holds $rss kB; $(field "$work/sym.replay.json" injected) relayed datagrams replayed or forged"
    [ "${rss:-999999}" -lt 65536 ] || { echo "FAIL: the server holds $rss kB"; touch "$work/failed.rss"; }

    # An outage of 40 s: gone, on both sides, with the line.
    by_code $w sym.gone --speed 1 --frames 5000 -- --speed 1 &
    local pair=$!
    for _ in $(seq 200); do grep -q "connected after" "$work/sym.gone.join.err" 2>/dev/null && break; sleep 0.05; done
    sleep 3
    local cut=$SECONDS
    nat_outage $w ra 40 &
    local outage=$!
    wait $pair
    local took=$((SECONDS - cut))
    wait $outage
    local side
    for side in host join; do
        [ "$(cat "$work/sym.gone.$side.status")" = 5 ] && grep -q "waiting for the other player… Escape gives up" "$work/sym.gone.$side.err" &&
            grep -q "The other player has left" "$work/sym.gone.$side.err" ||
            { echo "FAIL: sym.gone: the $side: $(cat "$work/sym.gone.$side.err")"; touch "$work/failed.gone-$side"; }
    done
    note sym "sym.gone: both sides waited with the line and said \"The other player has left\" $took s after the line went down"
    [ $took -ge 31 ] && [ $took -le 38 ] || { echo "FAIL: gave up after $took s"; touch "$work/failed.gone-time"; }
}

# after_return NAME BACK_MS: how long each side was silent, and how soon it
# heard the other and its race moved on after the line came back (at
# BACK_MS, since the epoch).
after_return() {
    local side silent heard moving text=""
    for side in host join; do
        silent=$(field "$work/$1.$side.stats" longestSilenceMs)
        heard=$(field "$work/$1.$side.stats" heardAgainAtMs)
        moving=$(field "$work/$1.$side.stats" movingAgainAtMs)
        text="$text the $side, silent ${silent:-?} ms, heard the other $((${heard:-0} - $2)) ms and moved on $((${moving:-0} - $2)) ms after the line came back;"
    done
    echo "${text%;}"
}

# cut_for_29 WORLD NAME HOW ROUTER...: once NAME's race has run 3 s, the
# routers' lines cut in that way (nat_cut) for 29 s; sets $back, when they
# began to come back (ms since the epoch), and $lasted, how long the cut
# took with the nft commands around it. False where a busy machine made
# that 29.5 s or more: such a race proves nothing.
cut_for_29() {
    local w=$1 name=$2 how=$3 t0 t1 r
    shift 3
    for _ in $(seq 200); do grep -q "connected after" "$work/$name.join.err" 2>/dev/null && break; sleep 0.05; done
    sleep 3
    t0=$(date +%s.%N)
    for r in "$@"; do nat_cut $w "$r" "$how"; done
    sleep 29
    back=$(date +%s%3N)
    for r in "$@"; do nat_mend $w "$r" "$how"; done
    t1=$(date +%s.%N)
    lasted=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }')
    awk -v l="$lasted" 'BEGIN { exit !(l < 29.5) }'
}

# waited_out NAME: both sides waited with the line and went on.
waited_out() {
    local side
    for side in host join; do
        grep -q "waiting for the other player… Escape gives up" "$work/$1.$side.err" &&
            grep -q "the other player is back (relay)" "$work/$1.$side.err" ||
            { echo "FAIL: $1: the $side did not wait and go on: $(cat "$work/$1.$side.err")"; touch "$work/failed.$1-$side"; }
    done
}

world_again() {
    local w=$again pair lasted back counted
    # 29 s of silence, within the 30 s of outage a link waits out, with
    # the routers' address queries lost too: a link that gave up after 30 s
    # of silence lost one race in six this way.
    by_code $w sym.outage --speed 1 --frames 400 -- --speed 1 &
    pair=$!
    cut_for_29 $w sym.outage line ra rb
    counted=$?
    wait $pair
    if [ $counted = 0 ]; then
        verdict sym.outage relay
        waited_out sym.outage
        note again "sym.outage: a relayed race waited out $lasted s of silence and went on in sync;$(after_return sym.outage "$back")"
    else
        note again "sym.outage: not counted: the machine was too busy to cut the line for 29 s (it took $lasted s)"
    fi

    # The server killed mid-race and started again 3 s later, with nothing kept.
    by_code $w sym.restart --speed 1 --frames 400 -- --speed 1 &
    pair=$!
    for _ in $(seq 200); do grep -q "connected after" "$work/sym.restart.join.err" 2>/dev/null && break; sleep 0.05; done
    sleep 3
    kill "$(cat "$work/$w.server.pid")"
    sleep 3
    start_server $w
    wait $pair
    verdict sym.restart relay
    waited_out sym.restart
    grep -q "pairs made again 1," "$work/$w.server.err" ||
        { echo "FAIL: sym.restart: the new server made no pair again: $(tail -1 "$work/$w.server.err")"; touch "$work/failed.restart-pair"; }
    note again "sym.restart: the server killed and started again 3 s later; the relayed race went on through it in sync"
}

world_lost() {
    local w=$lost pair lasted back counted moved
    # Neither router sees anything for 29 s: both forget the race's
    # mappings (20 s), and each player comes back from a new port, which
    # the server learns from its first relayed datagram.
    by_code $w sym.lost --speed 1 --frames 400 -- --speed 1 &
    pair=$!
    cut_for_29 $w sym.lost unseen ra rb
    counted=$?
    wait $pair
    if [ $counted = 0 ]; then
        verdict sym.lost relay
        waited_out sym.lost
        moved=$(grep -o "players moved [0-9]*" "$work/$w.server.err" | tail -1 | grep -o "[0-9]*$")
        [ "${moved:-0}" -ge 2 ] ||
            { echo "FAIL: sym.lost: the server saw ${moved:-no} new addresses: $(tail -1 "$work/$w.server.err")"; touch "$work/failed.lost-moved"; }
        note lost "sym.lost: both routers saw nothing for $lasted s and forgot the race; both players came back from new ports ($moved moves at the server) and the race went on in sync;$(after_return sym.lost "$back")"
    else
        note lost "sym.lost: not counted: the machine was too busy to cut the line for 29 s (it took $lasted s)"
    fi
}

world_cone &
a=$!
world_calm &
b=$!
world_symmetric &
c=$!
world_again &
d=$!
world_lost &
e=$!
wait $a $b $c $d $e
echo "| race | path | joined after | confirmed | result |"
echo "|---|---|---|---|---|"
cat "$work"/table.* 2>/dev/null
cat "$work"/notes.* 2>/dev/null
ls "$work"/failed.* >/dev/null 2>&1 && exit 1
echo "all good"
exit 0
