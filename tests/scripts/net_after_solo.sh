#!/bin/bash
# An online race after whatever the two games did before it starts from what
# both agree on, and so runs in sync: after a race alone on the host (5 s
# of full throttle: a heading, a frame counter, the generator moved on),
# after one on the joiner, and on a host that raced online with an earlier
# joiner before a new one joined. Two net_peer processes on the loopback
# address each time, every confirmed frame's state compared.
# Usage: net_after_solo.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
peer=$build/net_peer
[ -x "$peer" ] || { echo "FAIL: $peer is not built"; exit 1; }
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
cd "$source/assets" || exit 1
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
# Below the ephemeral range, apart from the other network tests' ports.
base=$((23000 + $$ % 3000 * 3))
common=(--laps 1 --track 3 --speed 4 --time-limit 120)

# same_race NAME HOST_STATES JOIN_STATES RACE: the frames both confirmed of
# that race are the same states.
same_race() {
    local name=$1 race=$4
    awk -v r="$race" '$1 == r' "$2" >"$work/$name.h"
    awk -v r="$race" '$1 == r' "$3" >"$work/$name.j"
    local frames
    frames=$(wc -l <"$work/$name.j")
    if [ "$frames" -lt 200 ]; then
        fail "$name: only $frames confirmed frames"
    elif ! cmp -s <(head -n "$frames" "$work/$name.h") "$work/$name.j"; then
        fail "$name: the states differ from frame $(cmp <(head -n "$frames" "$work/$name.h") "$work/$name.j" | awk '{print $NF}')"
    else
        pass "$name: $frames confirmed frames identical"
    fi
}

# ---- a race alone on the host, then on the joiner ----
for side in host join; do
    port=$base
    base=$((base + 1))
    host_solo=() join_solo=()
    [ $side = host ] && host_solo=(--solo-before 125)
    [ $side = join ] && join_solo=(--solo-before 125)
    "$peer" --host $port --name Ann "${common[@]}" "${host_solo[@]}" --states "$work/$side.host.states" \
        2>"$work/$side.host.err" &
    host=$!
    pids+=($host)
    sleep 0.3
    "$peer" --join 127.0.0.1:$port --name Bob --driver-seed 3 "${common[@]}" "${join_solo[@]}" \
        --states "$work/$side.join.states" 2>"$work/$side.join.err"
    join_status=$?
    wait $host
    host_status=$?
    [ $host_status = 0 ] && [ $join_status = 0 ] ||
        fail "alone on the $side first: status $host_status / $join_status: $(cat "$work/$side.host.err" "$work/$side.join.err")"
    grep -q "differ" "$work/$side.host.err" "$work/$side.join.err" && fail "alone on the $side first: a desync was seen"
    same_race "alone on the $side first" "$work/$side.host.states" "$work/$side.join.states" 1
done

# ---- an online race with one joiner, then a new joiner ----
port=$base
"$peer" --host $port --name Ann --races 2 --wait-again "${common[@]}" --states "$work/again.host.states" \
    2>"$work/again.host.err" &
host=$!
pids+=($host)
sleep 0.3
"$peer" --join 127.0.0.1:$port --name Bob --driver-seed 5 "${common[@]}" --states "$work/again.first.states" \
    2>"$work/again.first.err"
first_status=$?
sleep 0.5
"$peer" --join 127.0.0.1:$port --name Cy --driver-seed 9 "${common[@]}" --states "$work/again.second.states" \
    2>"$work/again.second.err"
second_status=$?
wait $host
host_status=$?
[ $host_status = 0 ] && [ $first_status = 0 ] && [ $second_status = 0 ] ||
    fail "a new joiner: status $host_status / $first_status / $second_status: $(cat "$work"/again.*.err)"
same_race "the first joiner's race" "$work/again.host.states" "$work/again.first.states" 1
# The second joiner's only race is the host's second.
sed 's/^1 /2 /' "$work/again.second.states" >"$work/again.second2.states"
same_race "a new joiner after an online race" "$work/again.host.states" "$work/again.second2.states" 2

if [ "$failures" -gt 0 ]; then
    echo "net_after_solo: $failures check(s) failed"
    exit 1
fi
echo "net_after_solo: all checks passed"
