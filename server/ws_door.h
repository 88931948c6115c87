// ravolta-server's door for web pages, which cannot send UDP: WebSocket
// connections (Boost.Beast over Asio; TLS when it is given a certificate
// and key), each a source that the server's core treats as it treats a UDP
// one. A connection has an address of its own, marked as the door's
// (NetAddress::door): the page's IP address (the one a trusted proxy names
// for it) with a number for the connection in the port's place. Each binary
// message a page sends is one datagram for serverReceive; each datagram the
// core addresses to a connection goes out on it as one binary message. The
// door's own bounds: connections overall and per address, a message's size,
// the time a handshake may take, idle time, and what waits for a page that
// does not read (past it, datagrams are dropped, as a full line drops them).
// The rest (cookies, the relay's caps per player and pair) is the core's.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/link/udp.h"
#include "server/server_core.h"

struct DoorSettings {
    uint16_t port = 0;
    std::string address;           // "" for every address (IPv6 and IPv4), else one numeric address
    std::string certificate, key;  // PEM files: both for wss:// (TLS), neither for ws://
    // A TLS-terminating proxy in front (a numeric address, "" for none): its
    // connections name the page's address in X-Forwarded-For, which is
    // believed from it alone.
    std::string trustedProxy;
    size_t connections = 4000;          // open or opening, overall
    size_t connectionsPerAddress = 16;  // from one page's address
    size_t messageBytes = UDP_DATAGRAM_MAX;
    uint32_t handshakeMs = 5000;  // TCP connected to WebSocket open (TLS and HTTP included)
    uint32_t idleMs = 60000;      // a page that sends nothing this long is let go
    // Waiting for a page that does not read, past what its socket holds
    // (which is kept small too): beyond it, datagrams to it are dropped, and
    // a page that takes nothing for idleMs is let go.
    size_t waitingBytes = 16384;
    int sendBufferBytes = 65536;
};

struct DoorStats {
    uint64_t accepted = 0;           // WebSocket connections opened
    uint64_t refusedFull = 0;        // over `connections`
    uint64_t refusedAddress = 0;     // over `connectionsPerAddress`
    uint64_t handshakesFailed = 0;   // not a WebSocket, not finished in time, TLS refused
    uint64_t messagesIn = 0, messagesOut = 0;
    uint64_t droppedOut = 0;         // datagrams for a page whose waiting room was full
    uint64_t closedIdle = 0, closedSlow = 0, closedOversized = 0, closedText = 0, closedByPage = 0;
    uint64_t closedBroken = 0;  // WebSocket frames no page sends (bad UTF-8 in a text message too)
};

struct DoorState;  // the sockets, Asio's and Beast's objects: ws_door.cpp's alone
struct DoorStateFree {
    void operator()(DoorState* state) const;
};

struct Door {
    DoorSettings settings;
    std::unique_ptr<DoorState, DoorStateFree> state;
    uint64_t (*clock)() = nullptr;  // the program's clock in milliseconds, as the core is handed it
    DoorStats stats;
    size_t open = 0;  // connections open or opening now
    // SIGINT or SIGTERM came while the door waited (it takes them over).
    bool stopAsked = false;
    // Connections that closed during the last doorWait, for a core that
    // keeps something per connection to forget.
    std::vector<NetAddress> closed;
};

// Listens; false with the reason in `error` (a port taken, a certificate
// that cannot be read).
bool doorOpen(Door& door, const DoorSettings& settings, uint64_t (*clock)(), std::string& error);
void doorClose(Door& door);
// The server's one wait with the door open, in place of udpReceiveWaiting:
// for a datagram on `socket`, a page's message or `waitMs` to pass (or
// SIGINT, SIGTERM). Pages' messages meanwhile go to serverReceive and
// their answers out at once (UDP on `socket`, the door's own on their
// connections). The datagram that ended the wait, if one did, is put in
// batch slot 0 (returns 1; the others waiting are still in the socket).
int doorWait(Door& door, Server& server, UdpSocket& socket, UdpBatch& batch, int waitMs);
// Sends what the core has to send: the door's addresses on their
// connections, the rest as UDP on `socket`; `out` is emptied. Without a
// door, all of it is UDP.
void doorSendOut(Door* door, UdpSocket& socket, std::vector<ServerOut>& out);
// The port it listens on (port 0 in the settings: one the system chose).
uint16_t doorPort(const Door& door);
// The door's figures in one line (for --stats).
std::string doorStatsText(const Door& door);
