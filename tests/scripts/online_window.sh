#!/bin/bash
# Two real games in one virtual display find each other from the online
# screen (the start menu's "More!", then "Online race") and race, driven
# with xdotool: the host chooses "Host a race"; the joiner, in a network
# namespace of its own beside the host's (as root), chooses "Find races on
# this network" and the race it finds (the list opens with the focus on
# it), or, without namespaces, "Join by address" and types the host's
# address. Both choose "Race!", race, and Escape on the joiner ends it on
# both; both are back on the online screen
# with the same opponent and one choice ("Rematch!") races again. As root
# the line between them is cut for three seconds in the second race: both
# show "Waiting for the other player... Escape gives up" on the race's
# picture, and go on when it is back. Escape on the host ends that race;
# the joiner quits, the host says "The other player has left" (and never
# that it refused a third machine), and both end with status 0. Skips (77)
# without Xvfb, xdotool or ImageMagick.
# Usage: online_window.sh BUILD_DIR SOURCE_DIR
set -u
build=$(cd "${1:?build dir}" && pwd)
source=$(cd "${2:?source dir}" && pwd)
game=$build/ravolta
[ -x "$game" ] || { echo "FAIL: $game is not built"; exit 1; }
for tool in Xvfb xdotool convert compare; do command -v $tool >/dev/null || { echo "skipped: no $tool"; exit 77; }; done
work=$(mktemp -d)
. "$source/tests/reliability/player_home.sh"
use_player_home "$work/home"
. "$source/tests/reliability/display.sh"
host_pid=""
join_pid=""
ns=""
cleanup() {
    for p in $host_pid $join_pid; do kill -KILL "$p" 2>/dev/null; done
    stop_all
    if [ -n "$ns" ]; then ip netns del "${ns}a" 2>/dev/null; ip netns del "${ns}b" 2>/dev/null; fi
    rm -rf "$work"
}
trap cleanup EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
# Room for the two windows side by side.
start_display 1280x400x24 || { echo "FAIL: no X display"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# Two namespaces joined by a cable, where root may make them: the games
# then meet on a network of their own, and the line can be cut.
run_host=()
run_join=()
if [ "$(id -u)" = 0 ] && command -v ip >/dev/null && ip netns add "rvw$$probe" 2>/dev/null; then
    ip netns del "rvw$$probe"
    ns=rvw$$
    ip netns add "${ns}a" && ip netns add "${ns}b" &&
        ip -n "${ns}a" link set lo up && ip -n "${ns}b" link set lo up &&
        ip -n "${ns}a" link add cable type veth peer name cable netns "${ns}b" &&
        ip -n "${ns}a" addr add 10.79.1.1/24 brd + dev cable && ip -n "${ns}b" addr add 10.79.1.2/24 brd + dev cable &&
        ip -n "${ns}a" link set cable up && ip -n "${ns}b" link set cable up ||
        { echo "FAIL: could not make the namespaces"; exit 1; }
    run_host=(ip netns exec "${ns}a")
    run_join=(ip netns exec "${ns}b")
fi

. "$source/tests/reliability/window_keys.sh"
hold_escape() {  # window
    xdotool windowfocus "$1" 2>/dev/null
    xdotool keydown --window "$1" Escape
    sleep 0.3
    xdotool keyup --window "$1" Escape
}
times_said() { grep -c "$2" "$1"; }
# The band across the middle of the race's picture holds only black and
# white while the waiting line is on it.
line_on_picture() {  # the window's left edge on the screen
    import -window root "$work/shot.png" 2>/dev/null || return 1
    local colours
    colours=$(convert "$work/shot.png" -crop 600x30+$(($1 + 20))+184 +repage -unique-colors -format %w info: 2>/dev/null)
    [ "${colours:-0}" = 2 ]
}

# The online screen drops what was typed before it opened, and a busy
# machine may take its time opening it or starting a race: the keys wait
# until the window shows what they are for. The screen's title band as the
# game draws it (ravolta-replay's picture of it) tells the screen from a race.
on_online_screen() {  # the window's left edge on the screen
    import -window root "$work/now.png" 2>/dev/null &&
        convert "$work/now.png" -crop 640x24+$1+12 +repage "$work/now_title.png" 2>/dev/null &&
        [ "$(compare -metric AE "$work/now_title.png" "$work/title.png" null: 2>&1)" = 0 ]
}
racing() { ! on_online_screen "$1"; }
until_shown() {  # seconds check args...: whether the check holds within that long
    local limit=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -lt $limit ] || return 1
        sleep 0.2
    done
}

start() {  # name runner...: the game in a window of its own, from the assets
    local name=$1
    shift
    (cd "$source/assets" && exec "$@" env RAVOLTA_WINDOWED=1 SDL_AUDIODRIVER=dummy "$game") \
        >"$work/$name.out" 2>"$work/$name.err" &
}

# "Online race" in the list behind "More!": as many Downs as screens above it.
downs=()
for label in $(sed -n '/MORE_SCREENS\[\] = {/,/^};/p' "$source/shell/menu_hooks.cpp" | grep -o '{"[^"]*"' | tr -d '{" '); do
    [ "$label" = Onlinerace ] && break
    downs+=(Down)
done
printf '0 type {Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}%s{Enter}\n1 shot online\n1.5 quit\n' \
    "$(printf '{%s}' "${downs[@]}")" >"$work/online.script"
(cd "$source/assets" && "$build/ravolta-replay" "$work/online.script" "$work/reference" >/dev/null 2>&1) &&
    convert "$work/reference/online.png" -crop 640x24+0+12 +repage "$work/title.png" ||
    { echo "FAIL: no picture of the online screen from ravolta-replay"; exit 1; }

start host "${run_host[@]}"
host_pid=$!
host_window=$(window_of $host_pid) || { echo "FAIL: the host has no window"; exit 1; }
start join "${run_join[@]}"
join_pid=$!
join_window=$(window_of $join_pid) || { echo "FAIL: the joiner has no window"; exit 1; }
sleep 1
xdotool windowmove "$host_window" 0 0
xdotool windowmove "$join_window" 640 0
sleep 0.5

# The host: one lap, the name Ann, then More! (five Tabs on), the online
# screen, "Host a race".
keys_to "$host_window" Tab Tab Tab Tab 1 Tab A n n Tab Tab Tab Tab Tab Return
sleep 0.5
keys_to "$host_window" "${downs[@]}" Return
until_shown 10 on_online_screen 0 || fail "the host's online screen does not show"
keys_to "$host_window" Return
said "$work/host.err" "waiting for a player on UDP port" 5 || fail "the host does not wait: $(cat "$work/host.err")"
port=$(grep -o 'waiting for a player on UDP port [0-9]*' "$work/host.err" | grep -o '[0-9]*$')

# The joiner: the name Bob, More!, the online screen; then the race it
# finds on its network, or the host's address.
keys_to "$join_window" Tab Tab Tab Tab Tab B o b Tab Tab Tab Tab Tab Return
sleep 0.5
keys_to "$join_window" "${downs[@]}" Return
until_shown 10 on_online_screen 640 || fail "the joiner's online screen does not show"
if [ -n "$ns" ]; then
    keys_to "$join_window" Tab Tab Tab Return
    sleep 3
    # The list opens with the focus on the first race found.
    keys_to "$join_window" Return
    how="found on the local network"
else
    keys_to "$join_window" Tab Tab Return
    sleep 0.5
    keys_to "$join_window" 1 2 7 period 0 period 0 period 1 colon $(echo "$port" | sed 's/./& /g') Return
    how="joined by address"
fi
if said "$work/host.err" "a player has joined" 10 && said "$work/join.err" "joined the host" 5; then
    pass "the joiner $how the host's race from the online screen"
else
    fail "no link: $(cat "$work/host.err" "$work/join.err")"
fi

# "Race!" on the host, "Ready to race!" on the joiner: the first choice on each.
sleep 0.5
keys_to "$host_window" Return
keys_to "$join_window" Return
until_shown 20 racing 0 && until_shown 20 racing 640 || fail "the race does not start on both"
sleep 2
hold_escape "$join_window"
if said "$work/host.err" "the other player ended the race" 5; then
    pass "both raced, and Escape on the joiner ended the race on the host too"
else
    fail "the first race: $(cat "$work/host.err" "$work/join.err")"
fi

# Back on the online screen, "Rematch!" on both.
until_shown 10 on_online_screen 0 && until_shown 10 on_online_screen 640 ||
    fail "not back on the online screen after the race"
keys_to "$host_window" Return
keys_to "$join_window" Return
until_shown 20 racing 0 && until_shown 20 racing 640 || fail "the rematch does not start on both"
sleep 2
if [ -n "$ns" ]; then
    ip -n "${ns}b" link set cable down
    sleep 2.5
    said "$work/host.err" "waiting for the other player… Escape gives up" 3 &&
        said "$work/join.err" "waiting for the other player… Escape gives up" 3 &&
        line_on_picture 0 && line_on_picture 640 &&
        pass "a cut line: both wait, with the line on the race's picture" ||
        fail "a cut line: $(cat "$work/host.err" "$work/join.err")"
    sleep 0.5
    ip -n "${ns}b" link set cable up
    said "$work/host.err" "the other player is back" 5 && said "$work/join.err" "the other player is back" 5 &&
        pass "the line back: both go on" || fail "after the cut: $(cat "$work/host.err" "$work/join.err")"
    sleep 2
fi
hold_escape "$host_window"
if said "$work/join.err" "the other player ended the race" 5; then
    pass "the rematch raced, and Escape on the host ended it on the joiner"
else
    fail "the rematch: $(cat "$work/host.err" "$work/join.err")"
fi
grep -q "differ" "$work/host.err" "$work/join.err" && fail "the races differed: $(cat "$work/host.err" "$work/join.err")"
# One joiner, two races, a rekeyed link: nobody else knocked.
grep -q "refused a third machine" "$work/host.err" && fail "the host saw a third machine: $(cat "$work/host.err")"

sleep 1
kill -TERM $join_pid
wait $join_pid
join_status=$?
join_pid=""
said "$work/host.err" "The other player has left" 3 && pass "the joiner quit: the host says so" ||
    fail "the host did not notice the joiner quit: $(cat "$work/host.err")"
kill -TERM $host_pid
wait $host_pid
host_status=$?
host_pid=""
[ "$host_status" = 0 ] && [ "$join_status" = 0 ] && pass "both ended with status 0" ||
    fail "statuses: host $host_status, joiner $join_status"
exit $((failures > 0))
