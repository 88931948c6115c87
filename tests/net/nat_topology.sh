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
# Routers keep a UDP mapping as long as Linux does (30 s unanswered, 120 s
# once answered) unless nat_mappings makes it shorter; nat_outage cuts a
# router's line in one of several ways.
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

# nat_mappings PREFIX UNANSWERED ANSWERED: how many seconds both routers
# keep a UDP mapping nothing passes through, as short as some home routers
# keep them (their connection tracking's timeouts).
nat_mappings() {
    local r
    for r in ra rb; do
        ip netns exec "$1-$r" sysctl -qw net.netfilter.nf_conntrack_udp_timeout="$2" \
            net.netfilter.nf_conntrack_udp_timeout_stream="$3" || return 1
    done
}

# What each kind of cut drops, as an nftables table named outage.
nat_cut_table() {
    case $1 in
    # The router forwards nothing; the home's datagrams still reach it, so
    # they keep its mappings alive.
    forward) echo 'table ip outage { chain forward { type filter hook forward priority -10; policy drop; }; }' ;;
    # Nothing reaches the router's connection tracking from either side:
    # its mappings age as nat_mappings says, and come back as new ports.
    unseen) echo 'table ip outage { chain pre { type filter hook prerouting priority raw - 10; policy drop; }; }' ;;
    # The line under the router's WAN carries no frame at all, address
    # resolution included, while its link stays up: the neighbours on both
    # sides give each other up and find each other again only at their
    # next try, after the line is back.
    line) echo 'table netdev outage {
        chain in { type filter hook ingress device "wan" priority -500; policy drop; }
        chain out { type filter hook egress device "wan" priority -500; policy drop; }; }' ;;
    # One way only.
    inbound) echo 'table ip outage { chain forward { type filter hook forward priority -10; policy accept; iifname "wan" drop; }; }' ;;
    outbound) echo 'table ip outage { chain forward { type filter hook forward priority -10; policy accept; oifname "wan" drop; }; }' ;;
    *) return 1 ;;
    esac
}

# nat_cut PREFIX ROUTER [forward|unseen|line|inbound|outbound|restart] cuts
# the router's line (forward by default) until nat_mend PREFIX ROUTER HOW.
# restart: its WAN goes down, as when the router restarts: once it is up
# again it has forgotten every mapping.
nat_cut() {
    local ns=$1-$2 how=${3:-forward} table
    if [ "$how" = restart ]; then
        ip -n "$ns" link set wan down
        return
    fi
    table=$(nat_cut_table "$how") && ip netns exec "$ns" nft -f - <<<"$table"
}

nat_mend() {
    local ns=$1-$2 how=${3:-forward}
    if [ "$how" = restart ]; then
        ip -n "$ns" link set wan up
        return
    fi
    # shellcheck disable=SC2046 # the table's family and name, two words
    ip netns exec "$ns" nft delete table $(nat_cut_table "$how" | awk 'NR == 1 { print $2, $3 }')
}

# nat_outage PREFIX ROUTER SECONDS [HOW]: the router's line cut for that long.
nat_outage() {
    nat_cut "$1" "$2" "${4:-forward}" || return 1
    sleep "$3"
    nat_mend "$1" "$2" "${4:-forward}"
}

# nat_cpu_ticks PID: user plus system clock ticks the process has used.
nat_cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
