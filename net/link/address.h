// A UDP endpoint as the secure link and the rendezvous server see it: an
// IPv4 or IPv6 address and a port, or the relay standing in for the other
// player, or (on the server) a page's WebSocket connection through its
// door. Plain bytes, so that the pure code (no sockets) can compare, hash
// and print them; the socket helpers turn them into sockaddrs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct NetAddress {
    uint8_t family = 0;  // 0: none, 4 or 6
    // 0: reached directly; n: through the server's relay, for the n-th pair
    // this side is in (ip and port are then the server's).
    uint8_t relay = 0;
    uint8_t ip[16] = {};   // IPv4 in the first four bytes
    uint16_t port = 0;
    // The server's side only: 1 for a page that came in through the door
    // (a WebSocket connection): ip is the page's, port numbers the
    // connection. Nobody can reach such an address but through the server.
    uint8_t door = 0;
};

// On the wire: family byte, 16 address bytes, port (big-endian).
constexpr size_t NET_ADDRESS_BYTES = 19;

bool sameAddress(const NetAddress& a, const NetAddress& b);
// "1.2.3.4:5", "[2001:db8::1]:5", with " (relay)" after a relayed one.
std::string addressText(const NetAddress& a);
// Numeric forms only: "1.2.3.4", "1.2.3.4:5", "::1", "[::1]:5" (the port
// defaults to defaultPort). False for anything else.
bool parseNumericAddress(const std::string& text, uint16_t defaultPort, NetAddress& out);
// Splits "HOST", "HOST:PORT", "[V6]" or "[V6]:PORT" into host and port; false
// for a bad port or an empty host.
bool splitHostPort(const std::string& text, uint16_t defaultPort, std::string& host, uint16_t& port);

// The IPv4 address `n` on from `base` (port 0): a load tool's sources.
NetAddress nthAddress(const NetAddress& base, long n);

void writeAddress(const NetAddress& a, uint8_t* out);
bool readAddress(const uint8_t* in, NetAddress& out);
// The server's answers name no address (all zeros) for a player that can be
// reached only through its relay: a page behind the door.
bool noAddress(const uint8_t* in);
// The source a rate limit counts: an IPv4 address, or an IPv6 /64.
uint64_t addressSourceKey(const NetAddress& a);
