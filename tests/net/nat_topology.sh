# Sourced: two homes behind home routers and a public network, in network
# namespaces, for the rendezvous tests and measurements. For a prefix P:
#   P-pub   the public network: a bridge (a hub: every port sees every
#           frame) with the server's address 10.78.0.1
#   P-ra, P-rb  home routers: "wan" on the bridge (10.78.0.2, .3), "lan" to
#           their home, nftables masquerade out of wan and nothing in that
#           is not an answer; "cone" keeps a socket's port for every
#           destination, "symmetric" gives each destination its own port
#   P-ha, P-hb  the homes: 10.78.1.2 and 10.78.2.2 behind their routers
#   P-att   a third machine on the bridge (10.78.0.66) that sees the traffic
#   P-open  a player with an open port on the bridge (10.78.0.10)
# Needs root, ip, nft and ping; nat_usable says whether they are here.
# shellcheck shell=bash

nat_usable() {
    [ "$(id -u)" = 0 ] || return 1
    for tool in ip nft ping; do command -v $tool >/dev/null || return 1; done
    ip netns add "rvn$$probe" 2>/dev/null || return 1
    ip netns del "rvn$$probe"
}

# nat_up PREFIX cone|symmetric
nat_up() {
    local p=$1 kind=$2 ns
    for ns in pub ra rb ha hb att open; do ip netns add "$p-$ns" || return 1; ip -n "$p-$ns" link set lo up; done
    ip -n "$p-pub" link add br0 type bridge ageing_time 0 || return 1
    ip -n "$p-pub" link set br0 up
    ip -n "$p-pub" addr add 10.78.0.1/24 dev br0
    # A second block for the load generator's many source addresses.
    ip -n "$p-pub" route add 10.79.0.0/16 dev br0
    local n=2
    for ns in ra rb; do
        ip -n "$p-pub" link add "$ns-wan" type veth peer name wan netns "$p-$ns"
        ip -n "$p-pub" link set "$ns-wan" master br0 up
        ip -n "$p-$ns" addr add 10.78.0.$n/24 dev wan
        ip -n "$p-$ns" link set wan up
        n=$((n + 1))
    done
    for ns in att open; do
        ip -n "$p-pub" link add "$ns-eth" type veth peer name eth netns "$p-$ns"
        ip -n "$p-pub" link set "$ns-eth" master br0 up
        ip -n "$p-$ns" link set eth up
    done
    ip -n "$p-att" addr add 10.78.0.66/24 dev eth
    ip -n "$p-att" route add 10.79.0.0/16 dev eth
    ip -n "$p-open" addr add 10.78.0.10/24 dev eth
    local home router k
    for k in 1 2; do
        router=$p-r$([ $k = 1 ] && echo a || echo b)
        home=$p-h$([ $k = 1 ] && echo a || echo b)
        ip -n "$router" link add lan type veth peer name eth netns "$home"
        ip -n "$router" addr add 10.78.$k.1/24 dev lan
        ip -n "$router" link set lan up
        ip -n "$home" addr add 10.78.$k.2/24 dev eth
        ip -n "$home" link set eth up
        ip -n "$home" route add default via 10.78.$k.1
        ip netns exec "$router" sysctl -qw net.ipv4.ip_forward=1
        local random=""
        [ "$kind" = symmetric ] && random=" fully-random"
        ip netns exec "$router" nft -f - <<NFT || return 1
table ip nat {
    chain post { type nat hook postrouting priority srcnat; oifname "wan" masquerade$random; }
}
table ip filter {
    # Nothing unasked-for reaches the router itself: its conntrack entry is
    # then never kept, so it cannot take the port a punched hole needs.
    chain input {
        type filter hook input priority 0; policy accept;
        iifname "wan" ct state new drop
    }
    chain forward {
        type filter hook forward priority 0; policy drop;
        iifname "lan" accept
        iifname "wan" ct state established,related accept
    }
}
NFT
    done
    ip netns exec "$p-ha" ping -c 1 -W 2 10.78.0.1 >/dev/null && ip netns exec "$p-hb" ping -c 1 -W 2 10.78.0.1 >/dev/null
}

nat_down() {
    local p=$1 ns
    for ns in pub ra rb ha hb att open; do ip netns del "$p-$ns" 2>/dev/null; done
    return 0
}

# nat_outage PREFIX ROUTER SECONDS: the router forwards nothing for that long.
nat_outage() {
    ip netns exec "$1-$2" nft add table ip outage
    ip netns exec "$1-$2" nft add chain ip outage forward '{ type filter hook forward priority -10; policy drop; }'
    sleep "$3"
    ip netns exec "$1-$2" nft delete table ip outage
}

# nat_cpu_ticks PID: user plus system clock ticks the process has used.
nat_cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
