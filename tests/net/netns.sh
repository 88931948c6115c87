# Sourced: a pair of network namespaces joined by a delaying, lossy link, for
# the online race tests. Each pair k: namespaces rv$$a$k and rv$$b$k, a tap in
# each (10.77.k.1 and 10.77.k.2), a vde hub on side a and a wirefilter on
# side b between them that delays each direction by half the round trip;
# nftables drops the given share of UDP datagrams arriving on either side.
# Needs root, ip, vde_switch, wirefilter and nft; netns_usable says whether
# they are here.
# shellcheck shell=bash

netns_usable() {
    [ "$(id -u)" = 0 ] || return 1
    for tool in ip vde_switch wirefilter nft ping; do command -v $tool >/dev/null || return 1; done
    ip netns add "rv$$probe" 2>/dev/null || return 1
    ip netns del "rv$$probe"
}

netns_a() { echo "rv$$a$1"; }
netns_b() { echo "rv$$b$1"; }

# netns_up K ROUND_TRIP_MS LOSS_PERCENT WORKDIR
netns_up() {
    local k=$1 half=$(($2 / 2)) loss=$3 dir=$4/link$1 a b
    a=$(netns_a "$k")
    b=$(netns_b "$k")
    mkdir -p "$dir"
    ip netns add "$a" && ip netns add "$b" || return 1
    ip -n "$a" link set lo up
    ip -n "$b" link set lo up
    ip netns exec "$a" vde_switch --daemon --hub --tap ta$k --sock "$dir/switch" \
        --pidfile "$dir/switch.pid" </dev/null >"$dir/switch.log" 2>&1 || return 1
    for _ in $(seq 50); do [ -S "$dir/switch/ctl" ] && break; sleep 0.1; done
    # The wirefilter's own session, so that it can be stopped by its group.
    ip netns exec "$b" setsid -f sh -c "echo \$\$ >'$dir/filter.pid'; sleep infinity |
        wirefilter -v '$dir/switch:tap://tb$k' -d $half" </dev/null >"$dir/filter.log" 2>&1
    for _ in $(seq 50); do ip -n "$b" link show tb$k >/dev/null 2>&1 && break; sleep 0.1; done
    ip -n "$a" addr add 10.77.$k.1/24 dev ta$k && ip -n "$a" link set ta$k up || return 1
    ip -n "$b" addr add 10.77.$k.2/24 dev tb$k && ip -n "$b" link set tb$k up || return 1
    if [ "$loss" -gt 0 ]; then
        for ns in "$a" "$b"; do
            ip netns exec "$ns" nft add table inet rvloss
            ip netns exec "$ns" nft add chain inet rvloss input '{ type filter hook input priority 0; policy accept; }'
            ip netns exec "$ns" nft add rule inet rvloss input meta l4proto udp numgen random mod 100 \< "$loss" drop
        done
    fi
    # The link is there once a ping gets through (the switch and the filter
    # are programs of their own, which a busy machine may run late).
    for _ in 1 2 3 4 5; do
        ip netns exec "$a" ping -c 1 -W 2 10.77.$k.2 >/dev/null && return 0
    done
    return 1
}

# netns_down K WORKDIR
netns_down() {
    local k=$1 dir=$2/link$1
    [ -s "$dir/filter.pid" ] && kill -- -"$(cat "$dir/filter.pid")" 2>/dev/null
    [ -s "$dir/switch.pid" ] && kill "$(cat "$dir/switch.pid")" 2>/dev/null
    ip netns del "$(netns_a "$k")" 2>/dev/null
    ip netns del "$(netns_b "$k")" 2>/dev/null
    return 0
}

# netns_ping K COUNT: the mean round trip in ms from side a to side b.
netns_ping() {
    ip netns exec "$(netns_a "$1")" ping -q -c "$2" -i 0.2 10.77.$1.2 2>/dev/null |
        awk -F/ '/^rtt|^round-trip/ { print $5 }'
}
