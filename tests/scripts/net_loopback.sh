#!/bin/bash
# Online races between two net_peer processes on the loopback addresses,
# over the game's real connection code (the secure link), each side writing
# its confirmed state of every frame. Five runs side by side, each on its
# own ports:
#  - a one-lap race with a pause from the joiner, while a machine of another
#    game version, one of another protocol, a third machine and a stream of
#    garbage datagrams (old-protocol messages among them) all knock on the
#    host, and the joiner sends a PAUSE, a QUIT and a false hash on the
#    unreliable channel and inputs far ahead on the reliable one: both
#    sides' states identical, the one real pause seen on both (the host's
#    window losing the keyboard's focus from frame 100 pauses nothing: an
#    online race keeps the online rules), everyone
#    else refused with a clear line, the misplaced messages dropped; the
#    frame observers are shown the other side's input and the race clocks;
#    both sides record the race, and `ravolta-replay --play` of each
#    recording ends on that side's last confirmed state, field for field,
#    the two recordings playing the same frames;
#  - a joiner whose game sends inputs of bits no game sends from frame 100:
#    the race ends on both with a plain line, within a second;
#  - a joiner that floods the host for a second (inputs far ahead and at
#    the largest frame numbers, starts, hashes and resumes on the ordered
#    channel): the race goes on in sync, and the host holds no more memory
#    than the first run's host;
#  - the joiner (over IPv6, [::1]:PORT) killed mid-race: the host waits
#    for it with the line, and Escape gives up on it ("The other player
#    has left");
#  - one side's car nudged: the state hashes differ and both stop, naming
#    the frame; as root the joiner finds the host by a name that has only
#    an IPv6 address (a hosts file of its own in a mount namespace);
#  - joins that cannot work say why in plain words: a code without a
#    server, and an address where nobody answers;
# Usage: net_loopback.sh BUILD_DIR SOURCE_DIR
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
# Below the ephemeral range, and apart from the window test's ports.
base=$((20000 + $$ % 1800 * 5))
speed=4
limit=(--time-limit 90)

stat_of() { grep -o "\"$2\":[^,}]*" "$1" | tail -1 | cut -d: -f2; }

# ---- a race, with visitors ----
race_port=$base
"$peer" --host $race_port --name Ann --laps 1 --speed $speed --focus-lost-at 100 "${limit[@]}" --record "$work/race.host.rec" \
    --final "$work/race.host.final" --states "$work/race.host.states" --stats "$work/race.host.stats" \
    2>"$work/race.host.err" &
race_host=$!
pids+=($race_host)
sleep 0.3
"$peer" --join 127.0.0.1:$race_port --game-version 0.0.0-other "${limit[@]}" 2>"$work/version.err"
version_status=$?
"$peer" --join 127.0.0.1:$race_port --protocol 99 "${limit[@]}" 2>"$work/protocol.err"
protocol_status=$?
"$peer" --join 127.0.0.1:$race_port --name Bob --speed $speed --driver-seed 7 --pause-at 60 --wrong-channel-at 150 "${limit[@]}" \
    --record "$work/race.join.rec" --final "$work/race.join.final" \
    --states "$work/race.join.states" --stats "$work/race.join.stats" 2>"$work/race.join.err" &
race_join=$!
pids+=($race_join)
sleep 2
"$peer" --join 127.0.0.1:$race_port "${limit[@]}" 2>"$work/third.err"
third_status=$?
for i in $(seq 1 200); do
    head -c $((RANDOM % 120 + 1)) /dev/urandom >/dev/udp/127.0.0.1/$race_port
done
# The second protocol's QUIT, PAUSE and far INPUTS in the clear, a sealed
# datagram's header with nothing sealed under it, and empty and one-byte
# datagrams.
printf '\x0a\x01\x00\x01\x00\x00\x00\x00' >/dev/udp/127.0.0.1/$race_port
printf '\x08\x01\x00' >/dev/udp/127.0.0.1/$race_port
printf '\x06\x01\x00\x20\x4e\x00\x00\x21\x4e\x00\x00\x01\x01' >/dev/udp/127.0.0.1/$race_port
printf '\x05\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x4e\x20\x0a\x01\x00\x01' >/dev/udp/127.0.0.1/$race_port
printf '' >/dev/udp/127.0.0.1/$race_port
printf '\x06' >/dev/udp/127.0.0.1/$race_port

# ---- a crash ----
crash_port=$((base + 1))
"$peer" --host $crash_port --laps 3 --speed $speed --give-up-after 2 "${limit[@]}" --stats "$work/crash.host.stats" \
    2>"$work/crash.host.err" &
crash_host=$!
pids+=($crash_host)
sleep 0.3
"$peer" --join "[::1]:$crash_port" --speed $speed --crash-at 200 "${limit[@]}" 2>"$work/crash.join.err" &
crash_join=$!
pids+=($crash_join)

# ---- a desync ----
desync_port=$((base + 2))
"$peer" --host $desync_port --laps 3 --speed $speed "${limit[@]}" 2>"$work/desync.host.err" &
desync_host=$!
pids+=($desync_host)
sleep 0.3
# A name with only an IPv6 address, where a mount namespace can give the
# joiner a hosts file of its own.
desync_target=127.0.0.1:$desync_port
by_name=()
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null && unshare -m true 2>/dev/null; then
    echo "::1 only-six.test" >"$work/hosts"
    by_name=(unshare -m sh -c 'mount --bind "$0" /etc/hosts && exec "$@"' "$work/hosts")
    desync_target=only-six.test:$desync_port
fi
"${by_name[@]}" "$peer" --join "$desync_target" --speed $speed --desync-at 90 "${limit[@]}" 2>"$work/desync.join.err" &
desync_join=$!
pids+=($desync_join)

# ---- inputs that are no inputs, and a flood ----
bad_port=$((base + 3))
"$peer" --host $bad_port --laps 3 --speed $speed "${limit[@]}" --stats "$work/bad.host.stats" 2>"$work/bad.host.err" &
bad_host=$!
pids+=($bad_host)
flood_port=$((base + 4))
"$peer" --host $flood_port --laps 1 --speed $speed "${limit[@]}" --states "$work/flood.host.states" \
    --stats "$work/flood.host.stats" 2>"$work/flood.host.err" &
flood_host=$!
pids+=($flood_host)
sleep 0.3
"$peer" --join 127.0.0.1:$bad_port --speed $speed --bad-inputs-at 100 "${limit[@]}" 2>"$work/bad.join.err" &
bad_join=$!
pids+=($bad_join)
"$peer" --join 127.0.0.1:$flood_port --speed $speed --flood-at 100 "${limit[@]}" --states "$work/flood.join.states" \
    2>"$work/flood.join.err" &
flood_join=$!
pids+=($flood_join)

# ---- joins that cannot work ----
"$peer" --join ACDE-FHJK "${limit[@]}" 2>"$work/noserver.err"
noserver_status=$?
"$peer" --join "127.0.0.1:$((desync_port + 2000))" "${limit[@]}" 2>"$work/nobody.err" &
nobody=$!
pids+=($nobody)

wait $race_host; race_host_status=$?
wait $race_join; race_join_status=$?
wait $crash_host; crash_host_status=$?
wait $crash_join 2>/dev/null
wait $desync_host; desync_host_status=$?
wait $desync_join; desync_join_status=$?
wait $bad_host; bad_host_status=$?
wait $bad_join; bad_join_status=$?
wait $flood_host; flood_host_status=$?
wait $flood_join; flood_join_status=$?

# The race itself.
if [ "$race_host_status" = 0 ] && [ "$race_join_status" = 0 ]; then
    pass "race: both sides finished"
else
    fail "race: statuses $race_host_status and $race_join_status"
    cat "$work/race.host.err" "$work/race.join.err"
fi
# One side may have confirmed a frame or two more when the race ended.
frames=$(wc -l <"$work/race.host.states")
other=$(wc -l <"$work/race.join.states")
[ "$other" -lt "$frames" ] && frames=$other
if [ "$frames" -gt 500 ] &&
    cmp -s <(head -n "$frames" "$work/race.host.states") <(head -n "$frames" "$work/race.join.states"); then
    pass "race: $frames confirmed frames identical on both sides"
else
    fail "race: confirmed states differ or too few ($frames, $(wc -l <"$work/race.join.states"))"
    diff "$work/race.host.states" "$work/race.join.states" | head -5
fi
laps=$(stat_of "$work/race.host.stats" laps)
[ "$(grep -o '"laps":\[1,1\]' "$work/race.host.stats")" ] && pass "race: both cars did their lap" ||
    fail "race: laps $(cat "$work/race.host.stats")"
for side in host join; do
    depth=$(stat_of "$work/race.$side.stats" depthMax)
    hashes=$(stat_of "$work/race.$side.stats" hashes)
    pauses=$(stat_of "$work/race.$side.stats" pauses)
    if [ "${depth:-99}" -le 8 ] && [ "${hashes:-0}" -ge 20 ] && [ "${pauses:-0}" = 1 ]; then
        pass "race $side: rollback at most $depth frames, $hashes hashes compared, paused once"
    else
        fail "race $side: depth $depth, hashes $hashes, pauses $pauses"
    fi
done

# The frame observers were shown each frame's race clocks and the host's
# throttle, held all race, as the joiner's frames ran with it.
frames=$(stat_of "$work/race.join.stats" frames)
seen=$(stat_of "$work/race.join.stats" observedRemoteThrottle)
wrong=$(stat_of "$work/race.join.stats" observedWrongClock)
if [ "${wrong:-1}" = 0 ] && [ "${seen:-0}" -gt $((frames / 2)) ]; then
    pass "race join: the observers saw the host's input in $seen of $frames frames, and the race clocks"
else
    fail "race join: the observers saw the host's throttle in ${seen:-?} of $frames frames, ${wrong:-?} wrong clocks"
fi

# Each side's recording, played back headless, ends where that side's
# confirmed race ended (every field but the frame loop's figures).
race_fields() { sed 's/^.*"rivalSoundVolume":[^,]*,//'; }
for side in host join; do
    recording=$(ls "$work/race.$side.rec"/*.ravrec 2>/dev/null | head -1)
    if [ -n "$recording" ] && "$build/ravolta-replay" --play "$recording" "$work/race.$side.play" >/dev/null 2>&1 &&
        [ -s "$work/race.$side.final" ] &&
        cmp -s <(tail -1 "$work/race.$side.play/frames.jsonl" | race_fields) <(race_fields <"$work/race.$side.final"); then
        pass "race $side: recorded, and played back to its last confirmed frame ($(wc -l <"$work/race.$side.play/frames.jsonl") frames)"
    else
        fail "race $side: the recording ${recording:-(none)} does not play back to the race's end"
        diff <(tail -1 "$work/race.$side.play/frames.jsonl" 2>/dev/null | race_fields | tr , '\n') \
            <(race_fields <"$work/race.$side.final" | tr , '\n') | head -6
    fi
done

# And the two recordings are one race: the side that ended it said how far
# it had confirmed, and the other's ends there too.
if [ -s "$work/race.host.play/frames.jsonl" ] &&
    cmp -s "$work/race.host.play/frames.jsonl" "$work/race.join.play/frames.jsonl"; then
    pass "race: both sides' recordings play back to the same $(wc -l <"$work/race.host.play/frames.jsonl") frames"
else
    fail "race: the two sides' recordings differ ($(wc -l <"$work/race.host.play/frames.jsonl" 2>/dev/null) and" \
        "$(wc -l <"$work/race.join.play/frames.jsonl" 2>/dev/null) frames)"
fi

# The inputs that were no inputs: both ended at once, and said why.
if [ "$bad_host_status" = 7 ] && [ "$bad_join_status" = 7 ] &&
    grep -q "the other player's game sent inputs that no game sends (frame 100)" "$work/bad.host.err" &&
    grep -q "the other player's game could not take this game's inputs (frame 100)" "$work/bad.join.err" &&
    [ "$(stat_of "$work/bad.host.stats" frames)" -lt 130 ]; then
    pass "inputs that are no inputs: the race ended on both at frame $(stat_of "$work/bad.host.stats" frames)"
else
    fail "inputs that are no inputs: statuses $bad_host_status and $bad_join_status: $(cat "$work/bad.host.err" "$work/bad.join.err")"
fi

# The flood: the race went on in sync, in no more memory.
frames=$(wc -l <"$work/flood.join.states")
flood_kb=$(stat_of "$work/flood.host.stats" peakKb)
plain_kb=$(stat_of "$work/race.host.stats" peakKb)
if [ "$flood_host_status" = 0 ] && [ "$flood_join_status" = 0 ] && [ "$frames" -gt 500 ] &&
    cmp -s <(head -n "$frames" "$work/flood.host.states") "$work/flood.join.states" &&
    [ "${flood_kb:-999999}" -le $(( ${plain_kb:-0} * 5 / 4 )) ]; then
    pass "a flood: $frames frames in sync after it; the host held $flood_kb kB at most (a plain race's host: $plain_kb kB)"
else
    fail "a flood: statuses $flood_host_status and $flood_join_status, $frames frames, $flood_kb kB against $plain_kb kB: $(cat "$work/flood.host.err" "$work/flood.join.err")"
fi

# The visitors.
check_refused() {  # name status file text
    if [ "$2" = 3 ] && grep -q "$4" "$3"; then pass "$1: refused: $(head -1 "$3")"
    else fail "$1: status $2, said: $(cat "$3")"; fi
}
check_refused "other game version" "$version_status" "$work/version.err" "this game is version 0.0.0-other"
check_refused "other protocol" "$protocol_status" "$work/protocol.err" "protocol 99"
check_refused "third machine" "$third_status" "$work/third.err" "already has another player"
grep -q "refused a player running version 0.0.0-other" "$work/race.host.err" &&
    grep -q "refused a third machine" "$work/race.host.err" &&
    pass "host: named the refused version and the third machine" ||
    fail "host said: $(cat "$work/race.host.err")"

# The joiner's PAUSE, QUIT and false hash on the unreliable channel, and its
# far inputs on the reliable one, were all dropped by the host (the race
# went on in sync above, paused once, by the real pause).
wrong=$(stat_of "$work/race.host.stats" wrongChannel)
[ "${wrong:-0}" = 4 ] && stat_of "$work/race.join.stats" wrongChannel | grep -qx 0 &&
    pass "control messages on the unreliable channel and inputs on the reliable one: $wrong dropped" ||
    fail "the wrong channels: $(cat "$work"/race.*.stats)"

# The joins that cannot work.
wait $nobody
nobody_status=$?
check_refused "a code without a server" "$noserver_status" "$work/noserver.err" "joining by code needs a server"
check_refused "nobody at the address" "$nobody_status" "$work/nobody.err" "no answer from the other player"

# The crash: the host waits with the line (after a second of silence), and
# gives up on Escape, two seconds later.
crashed=$(grep -o 'crash at [0-9]*' "$work/crash.join.err" | grep -o '[0-9]*$')
left=$(stat_of "$work/crash.host.stats" leftAtMs)
if [ "$crash_host_status" = 5 ] && grep -q "waiting for the other player… Escape gives up" "$work/crash.host.err" &&
    grep -q "The other player has left" "$work/crash.host.err" &&
    [ -n "$crashed" ] && [ -n "$left" ] && [ $((left - crashed)) -lt 6000 ] && [ $((left - crashed)) -ge 1500 ]; then
    pass "crash (joined over IPv6): the host waited, then gave up on Escape after $((left - crashed)) ms"
else
    fail "crash: status $crash_host_status, crashed ${crashed:-?}, gave up ${left:-?}: $(cat "$work/crash.host.err" "$work/crash.join.err")"
fi

# The desync.
if [ "$desync_host_status" = 6 ] && [ "$desync_join_status" = 6 ] &&
    grep -q "differ at frame 100" "$work/desync.host.err" && grep -q "differ at frame 100" "$work/desync.join.err"; then
    pass "desync (joined as $desync_target): both ended at frame 100"
else
    fail "desync: statuses $desync_host_status and $desync_join_status: $(cat "$work/desync.host.err" "$work/desync.join.err")"
fi

exit $((failures > 0))
