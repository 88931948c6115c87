// The web build's stand-in for net/link/udp.cpp. A page cannot send UDP: its
// link's datagrams go as binary WebSocket messages to its server's door
// (ravolta-server --ws), which relays them as it relays any player's. The
// page names one server (web/online_socket.js holds its address and the
// socket); a "socket" here is a handle on that connection, which the page
// opens again by itself when it drops. Everything above is the desktop's
// own code: the same handshake, keys, sealed datagrams and replay window,
// which the server can neither read nor forge. What a page cannot do (a
// port of its own, the local network, a direct way to anyone) is refused
// in plain words.
#include <cstring>
#include <string>

#include "net/link/udp.h"
#include "shell/base/platform_web_parts.h"

namespace {

// The server as the link addresses it: all the page reaches. Its numbers
// mean nothing (the socket knows where it goes); only its sameness counts,
// so what comes in comes from the address the server was looked up as.
NetAddress pageServer(uint16_t port) {
    NetAddress a;
    a.family = 6;
    a.ip[15] = 1;
    a.port = port;
    return a;
}
NetAddress lookedUp = pageServer(0);

std::string serverHost() {
    char text[256] = {};
    const int32_t n = rw_online_server(text, sizeof text);
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

}  // namespace

bool udpOpen(UdpSocket& socket, uint16_t, std::string& error) {
    socket = UdpSocket{};
    const int32_t handle = rw_socket_open();
    if (handle <= 0) {
        error = "this page names no server for online races";
        return false;
    }
    socket.fd = handle;
    return true;
}

void udpClose(UdpSocket& socket) {
    if (socket.fd > 0) rw_socket_close(socket.fd);
    socket.fd = -1;
}

void udpStampArrivals(const UdpSocket&) {}  // the page notes every message's arrival anyway

uint16_t udpLocalPort(const UdpSocket&) { return 0; }

bool udpSend(const UdpSocket& socket, const NetAddress& to, const uint8_t* data, size_t size) {
    // Anything but the server (a hole punched towards a player's address)
    // has no way out of the page.
    if (socket.fd <= 0 || to.family != 6 || to.ip[15] != 1 || to.relay != 0 || size > UDP_DATAGRAM_MAX) return false;
    for (int i = 0; i < 15; ++i)
        if (to.ip[i] != 0) return false;
    return rw_socket_send(socket.fd, data, static_cast<int32_t>(size)) != 0;
}

size_t udpSendBatch(const UdpSocket& socket, const NetAddress* const* to, const uint8_t* const* data,
                    const size_t* sizes, size_t n) {
    size_t sent = 0;
    for (size_t i = 0; i < n; ++i) sent += udpSend(socket, *to[i], data[i], sizes[i]) ? 1 : 0;
    return sent;
}

long udpReceive(const UdpSocket& socket, NetAddress& from, uint8_t* buffer, size_t capacity, uint64_t* ageMicros) {
    if (socket.fd <= 0) return -1;
    int32_t age = 0;
    const int32_t got = rw_socket_receive(socket.fd, buffer, static_cast<int32_t>(capacity), &age);
    if (got < 0) return -1;
    from = lookedUp;
    if (ageMicros != nullptr) *ageMicros = age > 0 ? static_cast<uint64_t>(age) : 0;
    return got;
}

int udpReceiveStamped(const UdpSocket& socket, UdpArrival* arrivals, int count) {
    int n = 0;
    for (; n < count && n < 16; ++n) {
        const long got = udpReceive(socket, arrivals[n].from, arrivals[n].data, UDP_DATAGRAM_MAX, &arrivals[n].ageMicros);
        if (got < 0) break;
        arrivals[n].size = static_cast<size_t>(got);
    }
    return n;
}

bool udpWait(const UdpSocket& socket, int timeoutMs) {
    if (socket.fd <= 0) return false;
    rw_socket_wait(socket.fd, rw_now() + timeoutMs);
    return true;
}

bool udpOpenShared(UdpSocket& socket, uint16_t, std::string& error) {
    socket = UdpSocket{};
    error = "a page has no local network";
    return false;
}

bool udpOpenBroadcaster(UdpSocket& socket, std::string& error) { return udpOpenShared(socket, 0, error); }

std::vector<NetAddress> udpBroadcastTargets(uint16_t) { return {}; }
std::vector<NetAddress> udpLocalAddresses(uint16_t) { return {}; }

bool udpDirectWays() { return false; }

bool resolveHost(const std::string& host, uint16_t port, NetAddress& out, std::string& error) {
    const std::string server = serverHost();
    // The server's name as the page gives it, with or without its port.
    std::string name = server;
    uint16_t ignored = 0;
    splitHostPort(server, port, name, ignored);
    if (server.empty() || host != name) {
        error = "a page reaches its own server alone";
        return false;
    }
    out = lookedUp = pageServer(port);
    return true;
}
