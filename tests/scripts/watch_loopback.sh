#!/bin/bash
# Races watched through ravolta-server on loopback, by the game's real code:
# two net_peer players race by join code, the host letting others watch
# with a 2 s delay; headless watchers (watch_peer, each from a source
# address of its own) join before the race, mid-race and after its end,
# and every one of them reaches the host's last confirmed state hash, none
# holding a frame sooner than the host fed it plus the delay. Beside it,
# two more races side by side, one watched by a thousand watchers and one
# by none: the players' frame times, rollbacks and traffic (the link's and
# the feed's) are the same. Then watchers that stop reading, fall silent,
# flood, or forge frames and send back what they were sent, beside honest
# ones: the honest ones reach the hash, the server
# stays within its bounds. And the game itself as a watcher (ravolta-replay
# held to real time, by a script): the online screen's "Watch a race", the
# theatre's keys live (10 s back, pause, L back to live) and after the end,
# the race kept in the theatre's folder, played back to the host's last
# confirmed state, field for field; and the game's watcher without a
# window (watch_peer --picture) in at the live point.
# Usage: watch_loopback.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
peer=$build/net_peer watcher=$build/watch_peer server=$build/ravolta-server
for p in "$peer" "$watcher" "$server"; do [ -x "$p" ] || { echo "FAIL: $p is not built"; exit 1; }; done
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
cd "$source/assets" || exit 1
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
# Below the ephemeral range and the other loopback tests' ports;
# the watchers' source addresses from the run's number too.
base=$((10000 + $$ % 650 * 6))
net=$((10 + $$ % 200))
stat_of() { grep -o "\"$2\":[^,}]*" "$1" | tail -1 | cut -d: -f2 | tr -d '"'; }
last_hash() { tail -1 "$1" | cut -d' ' -f3; }
wait_for_file() { for _ in $(seq 1 100); do [ -s "$1" ] && return 0; sleep 0.1; done; return 1; }

"$server" --port $base 2>"$work/server.err" &
pids+=($!)
server_pid=$!
sleep 0.3
at="127.0.0.1:$base"

# A pair by code, the host watchable; $1 names it, $2 is the host's port
# (past the server's), $3 the frames; the rest goes to the host.
race() {
    local name=$1 port=$((base + $2)) frames=$3
    shift 3
    "$peer" --host $port --server "$at" --code-file "$work/$name.join" --name Ann --laps 2 \
        --frames "$frames" --speed 2 --time-limit 120 --states "$work/$name.host.states" \
        --stats "$work/$name.host.stats" "$@" 2>"$work/$name.host.err" &
    pids+=($!)
    eval "${name}_host=$!"
    wait_for_file "$work/$name.join" || { fail "$name: no join code"; return; }
    "$peer" --join "$(head -1 "$work/$name.join")" --server "$at" --name Bob --speed 2 --driver-seed 5 \
        --time-limit 120 --states "$work/$name.join.states" --stats "$work/$name.join.stats" \
        2>"$work/$name.join.err" &
    pids+=($!)
    eval "${name}_join=$!"
}

watchers() {  # NAME CODE_FILE SOURCES COUNT [options]
    local name=$1 code=$2 sources=$3 count=$4
    shift 4
    "$watcher" --server "$at" --code "$(head -1 "$code")" --watchers "$count" --sources "$sources" \
        --seconds 120 --json "$work/$name.json" "$@" >/dev/null 2>"$work/$name.err" &
    pids+=($!)
    eval "${name}_pid=$!"
}

check_watchers() {  # NAME COUNT HOST_STATES
    local name=$1 count=$2 states=$3 pid
    eval "pid=\$${name}_pid"
    wait "$pid"
    local status=$? json="$work/$name.json"
    local reached hash margin
    reached=$(stat_of "$json" reached) hash=$(stat_of "$json" hash) margin=$(stat_of "$json" earliestMarginMs)
    if [ "$status" = 0 ] && [ "$reached" = "$count" ] && [ "$hash" = "$(last_hash "$states")" ] && [ "${margin:--1}" -ge 0 ]; then
        pass "$name: $count watchers reached the players' hash $hash, the earliest frame ${margin} ms past its delay"
    else
        fail "$name: status $status, $reached of $count reached $hash (the host's $(last_hash "$states")), margin $margin ms"
        cat "$work/$name.err" "$json" 2>/dev/null | tail -5
    fi
}

# ---- watched from the start, mid-race and after the end ----
race main 1 750 --watchable 2 --watch-code-file "$work/main.watch" --feed-times "$work/main.feed" \
    --final "$work/main.host.final"
wait_for_file "$work/main.watch" || fail "no watch code"
watchers early "$work/main.watch" 127.$net.1.1 3 --feed-times "$work/main.feed"
# The game watching, from its menu; its player's files in the test's folder.
home=$work/home
mkdir -p "$home/config/ravolta" "$home/data"
echo "online_server = $at" >"$home/config/ravolta/settings.ini"
cat >"$work/watch.script" <<EOF
0 type {Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}
0.5 type {Down}{Down}{Enter}
1 type {Down}{Down}{Down}{Down}{Enter}
1.5 type $(head -1 "$work/main.watch"){Enter}
5 shot live
6 type {Left}
6.5 shot rewound
7 type p
7.5 shot paused
8 type l
8.5 shot back_live
21 type .
21.5 shot ended
22 type 5
22.5 shot after_end
23 type {Escape}
24 quit
EOF
HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data \
    "$build/ravolta-replay" --real-time "$work/watch.script" "$work/game" >"$work/game.out" 2>&1 &
pids+=($!)
game_pid=$!
sleep 8
watchers middle "$work/main.watch" 127.$net.2.1 3 --feed-times "$work/main.feed"
wait "$main_host"
host_status=$?
wait "$main_join"
[ "$host_status" = 0 ] || fail "the watched race: the host ended with $host_status"
sleep 1
watchers late "$work/main.watch" 127.$net.3.1 3 --feed-times "$work/main.feed"
# The game's own watcher without a window (what make watch-bench times):
# in at the live point of the race just over.
if "$watcher" --server "$at" --code "$(head -1 "$work/main.watch")" --picture --json "$work/picture.json" \
    >/dev/null 2>"$work/picture.err" && [ "$(stat_of "$work/picture.json" frame)" -gt 0 ]; then
    pass "the game's watcher without a window showed the race at frame $(stat_of "$work/picture.json" frame)"
else
    fail "the game's watcher without a window showed nothing: $(cat "$work/picture.json" "$work/picture.err" 2>/dev/null)"
fi
check_watchers early 3 "$work/main.host.states"
check_watchers middle 3 "$work/main.host.states"
check_watchers late 3 "$work/main.host.states"
wait "$game_pid"
game_status=$?
shots=$(ls "$work/game"/*.png 2>/dev/null | wc -l)
kept=$(ls "$home/data/ravolta/recordings"/*.ravrec 2>/dev/null | head -1)
race_fields() { sed 's/^.*"rivalSoundVolume":[^,]*,//'; }
if [ "$game_status" = 0 ] && [ "$shots" = 6 ] && [ -n "$kept" ] &&
    "$build/ravolta-replay" --play "$kept" "$work/kept" >/dev/null 2>&1 &&
    cmp -s <(tail -1 "$work/kept/frames.jsonl" | race_fields) <(race_fields <"$work/main.host.final"); then
    pass "the game watched by its keys live and after the end, and kept the race to the host's last state"
else
    fail "the game as a watcher: status $game_status, $shots shots, kept ${kept:-nothing}"
    tail -5 "$work/game.out"
fi
# How the theatre moved: back to the start, then from the live point again.
if awk '{ f = $0; sub(/^.*"frame":/, "", f); sub(/,.*/, "", f); f += 0 }
        NR > 1 && f < last - 50 { back = 1 } NR > 1 && f > last + 50 && back { live = 1 } { last = f }
        END { exit !(back && live) }' "$work/game/frames.jsonl"; then
    pass "the watcher's theatre went 10 s back and then back to live"
else
    fail "the watcher's theatre did not go back and then to live"
fi

# ---- a thousand watchers and none, side by side ----
race quiet 2 500 --watchable 2 --watch-code-file "$work/quiet.watch"
race crowded 3 500 --watchable 2 --watch-code-file "$work/crowded.watch"
wait_for_file "$work/crowded.watch" || fail "no watch code for the crowded race"
watchers crowd "$work/crowded.watch" 127.$net.16.1 1000
wait "$quiet_host" "$crowded_host" "$quiet_join" "$crowded_join"
check_watchers crowd 1000 "$work/crowded.host.states"
most=$(stat_of "$work/crowded.host.stats" mostWatchers)
[ "${most:-0}" -ge 990 ] && pass "the crowded race's host saw $most watching" || fail "the crowded race's host saw ${most:-no} watchers"
# The same within what two runs side by side on a shared machine differ by.
within() {  # WHAT A B TOLERANCE_PERCENT SLACK
    awk -v a="$2" -v b="$3" -v t="$4" -v s="$5" 'BEGIN { d = a - b; if (d < 0) d = -d; m = a > b ? a : b; exit !(d <= m * t / 100 + s) }'
}
for side in host join; do
    for what in rollbacks frameMeanMs linkSent linkReceived watchSent; do
        q=$(stat_of "$work/quiet.$side.stats" $what) c=$(stat_of "$work/crowded.$side.stats" $what)
        if within "$what" "${q:-0}" "${c:-0}" 15 3; then
            pass "$side's $what: $q with none watching, $c with a thousand"
        else
            fail "$side's $what: $q with none watching, $c with a thousand"
        fi
    done
done

# ---- watchers that misbehave, beside honest ones ----
race rough 4 500 --watchable 1 --watch-code-file "$work/rough.watch" --feed-times "$work/rough.feed"
wait_for_file "$work/rough.watch" || fail "no watch code for the rough race"
watchers rough "$work/rough.watch" 127.$net.40.1 15 --deaf 3 --mute 3 --flood 3 --forge 3 --feed-times "$work/rough.feed"
wait "$rough_host" "$rough_join"
check_watchers rough 3 "$work/rough.host.states"
rss=$(awk '/VmHWM/ {print $2}' /proc/$server_pid/status)
[ "${rss:-999999}" -lt 200000 ] && pass "the server's memory at most ${rss} kB" || fail "the server's memory peaked at ${rss} kB"

kill "$server_pid"
wait "$server_pid" 2>/dev/null
forged=$(grep -o '([0-9]* forged' "$work/server.err" | tail -1 | tr -dc 0-9)
[ "${forged:-0}" -gt 0 ] && pass "the server refused $forged forged feeds" || fail "the server saw no forged feed"
[ $failures = 0 ] && echo "all watch checks passed" || echo "$failures watch checks failed"
[ $failures = 0 ]
