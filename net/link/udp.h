// The one place the link's programs touch sockets: a non-blocking UDP
// socket on both address families (IPv6 with IPv4 mapped in, or IPv4 alone
// where the system has no IPv6), batched sending and receiving, waiting,
// and looking a host name up. Addresses cross as NetAddress.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/link/address.h"

struct UdpSocket {
    int fd = -1;
    bool dualStack = false;  // an IPv6 socket that also takes IPv4
    int receiveWaitMs = -1;  // udpReceiveWaiting's limit as the socket now has it
};

// port 0: any free port. False with a reason in `error`.
bool udpOpen(UdpSocket& socket, uint16_t port, std::string& error);
void udpClose(UdpSocket& socket);
// An IPv4 socket on one address of this machine, any port, with a 1 MiB
// receive buffer: one of a load tool's many sources.
bool udpOpenFrom(UdpSocket& socket, const NetAddress& source);
// The kernel notes when each datagram arrived (udpReceive's ageMicros), so
// that a round trip is measured from its arrival and not from whenever the
// program got to it (a game's menu looks at the network only every so often).
void udpStampArrivals(const UdpSocket& socket);
uint16_t udpLocalPort(const UdpSocket& socket);
bool udpSend(const UdpSocket& socket, const NetAddress& to, const uint8_t* data, size_t size);
// One datagram if there is one: its size, or -1; with ageMicros, how long
// ago it arrived (0 where the system does not say).
long udpReceive(const UdpSocket& socket, NetAddress& from, uint8_t* buffer, size_t capacity,
                uint64_t* ageMicros = nullptr);
// Waits up to timeoutMs for something to read.
bool udpWait(const UdpSocket& socket, int timeoutMs);

// Batches for the server: up to UDP_BATCH datagrams a system call.
constexpr int UDP_BATCH = 64;
constexpr size_t UDP_DATAGRAM_MAX = 1500;
// The datagrams that are there, up to `count` (at most 16), with their
// arrival ages as udpReceive gives them, in one system call: a game that
// wakes when its socket has something takes it all at once. How many (0
// for none).
struct UdpArrival {
    NetAddress from;
    size_t size = 0;
    uint64_t ageMicros = 0;
    uint8_t data[UDP_DATAGRAM_MAX];
};
int udpReceiveStamped(const UdpSocket& socket, UdpArrival* arrivals, int count);
struct UdpBatch {
    uint8_t data[UDP_BATCH][UDP_DATAGRAM_MAX];
    size_t sizes[UDP_BATCH];
    NetAddress from[UDP_BATCH];
};
// With waitMs > 0 it blocks until one datagram is there (then takes all
// that are, up to a batch) or the time has passed: no poll between batches.
int udpReceiveMany(const UdpSocket& socket, UdpBatch& batch, int waitMs = 0);
// For a program that only answers its socket (the server): one system
// call waits up to waitMs for a datagram and takes it with all that are
// there, up to a batch; a signal ends the wait. The socket blocks from the
// first call on (sending never does).
int udpReceiveWaiting(UdpSocket& socket, UdpBatch& batch, int waitMs);
// A bigger receive buffer for a busy server (as far as the system allows).
void udpGrowReceiveBuffer(const UdpSocket& socket, int bytes);
// Sends n datagrams in batches; returns how many went.
size_t udpSendBatch(const UdpSocket& socket, const NetAddress* const* to, const uint8_t* const* data,
                    const size_t* sizes, size_t n);
// Any list of records with .to and .bytes (the link's, the server's).
template <typename List>
size_t udpSendAll(const UdpSocket& socket, const List& list) {
    const NetAddress* to[UDP_BATCH];
    const uint8_t* data[UDP_BATCH];
    size_t sizes[UDP_BATCH], n = 0, sent = 0;
    for (const auto& d : list) {
        to[n] = &d.to;
        data[n] = d.bytes.data();
        sizes[n] = d.bytes.size();
        if (++n == UDP_BATCH) sent += udpSendBatch(socket, to, data, sizes, n), n = 0;
    }
    if (n > 0) sent += udpSendBatch(socket, to, data, sizes, n);
    return sent;
}

// The local network's discovery: an IPv4 socket on `port` that shares it
// with other games on this machine (each gets every broadcast), and an IPv4
// socket on any port that may send broadcasts.
bool udpOpenShared(UdpSocket& socket, uint16_t port, std::string& error);
bool udpOpenBroadcaster(UdpSocket& socket, std::string& error);
// Where a broadcast reaches every machine on each local network this one is
// on (and the games on this machine itself), at `port`.
std::vector<NetAddress> udpBroadcastTargets(uint16_t port);
// This machine's own addresses on its networks (not loopback, not IPv6
// link-local), at `port`: where a joiner on the same network finds it.
std::vector<NetAddress> udpLocalAddresses(uint16_t port);

// False where datagrams reach the rendezvous server alone (the web page's
// build, whose one WebSocket goes to its server's door): there is then no
// direct way to another player, no joining by address and no local network.
bool udpDirectWays();

// A host name or numeric address to an endpoint (either family; IPv4 first
// where both exist, unless the socket has no IPv6).
bool resolveHost(const std::string& host, uint16_t port, NetAddress& out, std::string& error);
