// Finding the other player through a rendezvous server (ravolta-server):
// the join code and what it derives, the datagrams between a player and
// the server, and the player's side of it as a pure state machine: a host
// registers the code and keeps it fresh, a joiner looks it up, both learn
// the other's public address, punch towards it, and may fall back to the
// server's relay. No sockets; the clock is passed in. The server's side is
// in server/server_core.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/link/address.h"
#include "net/link/link.h"

constexpr uint16_t DEFAULT_RENDEZVOUS_PORT = 27961;

// ---- join codes ----
// Eight symbols from an alphabet without look-alikes (no 0/O/Q, 1/I/L, 2/Z,
// 5/S, 6/G, 8/B, U/V), shown as ABCD-EFGH: 20^8, about 34.6 bits.
constexpr char JOIN_CODE_ALPHABET[] = "ACDEFHJKMNPRTWXY3479";
constexpr int JOIN_CODE_SYMBOLS = 8;
constexpr size_t LOOKUP_ID_BYTES = 16;

std::string makeJoinCode();  // "ABCD-EFGH", from the system's random source
// "abcd efgh", "ABCD-EFGH", "abcdefgh" -> "ABCD-EFGH"; false for anything else.
bool parseJoinCode(const std::string& text, std::string& code);
// Whether a --join argument is a code rather than a host: exactly the
// dashed form, ABCD-EFGH (either case).
bool looksLikeJoinCode(const std::string& text);
// The code stretched (Argon2id) into what the server sees (the lookup id)
// and what the link mixes in (the pre-shared key). The server cannot work
// the code back out of the id but by trying codes through the stretch.
void deriveJoinKeys(const std::string& code, uint8_t lookupId[LOOKUP_ID_BYTES], uint8_t psk[LINK_KEY_BYTES]);
// The stretch itself (Argon2id, 16 MiB, two passes) of a code's symbols
// under a 16-byte salt of its kind, for the watch codes too.
void stretchCode(const std::string& symbols, const char* salt, uint8_t out[32]);

// ---- datagrams between a player and the server ----
enum class RendezvousKind : uint8_t {
    COOKIE = 0x42,      // server: the cookie to put in a request from that address
    REGISTER = 0x43,    // host: keep my code (sent again every few seconds)
    REGISTERED = 0x44,  // server: kept (or why not), and the host's public address
    LOOKUP = 0x45,      // joiner: who waits under this code?
    PEER = 0x46,        // server, to both of a pair: the other's public address and the relay token
    RELAY = 0x47,       // player to server: token, then a datagram for the other of the pair
    RELAYED = 0x48,     // server to player: the recipient's token prefix, then the datagram
    UNREGISTER = 0x49,  // host: forget my code
    PUNCH = 0x4A,       // player to player: opens the router's mapping; nothing else
    PAIR_AGAIN = 0x4B,  // player to server that forgot its pair (a restart): the pair's id and my token
};
constexpr uint8_t RENDEZVOUS_VERSION = 1;
constexpr uint8_t RENDEZVOUS_KIND_FIRST = 0x42, RENDEZVOUS_KIND_LAST = 0x4B;
// Requests are padded to this: no answer before (or after) the cookie is
// bigger than the request that caused it.
constexpr size_t RENDEZVOUS_REQUEST_BYTES = 72;
constexpr size_t RENDEZVOUS_COOKIE_BYTES = 16;
constexpr size_t RELAY_TOKEN_BYTES = 16;
constexpr size_t RELAY_HEADER_BYTES = 1 + RELAY_TOKEN_BYTES;
constexpr size_t RELAYED_HEADER_BYTES = 1 + 4;

enum class RendezvousStatus : uint8_t {
    OK = 0,
    UNKNOWN = 1,  // no host waits under that code
    TAKEN = 2,    // another host has that code: make another
    LIMITED = 3,  // too many requests from this source: wait
    FULL = 4,     // the server holds all it can
};
const char* rendezvousStatusText(RendezvousStatus status);

// A request: REGISTER, LOOKUP, UNREGISTER or PAIR_AGAIN.
struct RendezvousRequest {
    RendezvousKind kind = RendezvousKind::LOOKUP;
    uint8_t cookie[RENDEZVOUS_COOKIE_BYTES] = {};
    uint8_t nonce[8] = {};
    uint8_t lookupId[LOOKUP_ID_BYTES] = {};  // PAIR_AGAIN: the pair's id
    uint8_t token[RELAY_TOKEN_BYTES] = {};   // PAIR_AGAIN: the sender's relay token
    uint8_t member = 0;                      // PAIR_AGAIN: 0 the host, 1 the joiner
};
// An answer: COOKIE, REGISTERED or PEER.
struct RendezvousAnswer {
    RendezvousKind kind = RendezvousKind::COOKIE;
    uint8_t nonce[8] = {};
    uint8_t cookie[RENDEZVOUS_COOKIE_BYTES] = {};  // COOKIE
    RendezvousStatus status = RendezvousStatus::OK;
    uint16_t ttlSeconds = 0;                   // REGISTERED
    uint8_t token[RELAY_TOKEN_BYTES] = {};     // PEER: the recipient's own relay token
    NetAddress peer;                           // PEER: the other player
    NetAddress yours;                          // REGISTERED, PEER: the recipient as the server saw it
};

std::vector<uint8_t> encodeRequest(const RendezvousRequest& r);
bool decodeRequest(const uint8_t* data, size_t size, RendezvousRequest& out);
std::vector<uint8_t> encodeAnswer(const RendezvousAnswer& a);
bool decodeAnswer(const uint8_t* data, size_t size, RendezvousAnswer& out);

// ---- the player's side ----
enum class RendezvousRole : uint8_t { HOST, JOIN };
enum class RendezvousState : uint8_t {
    ASKING,   // host: registering; joiner: looking up
    WAITING,  // host: registered, waiting for joiners (and taking them)
    PAIRED,   // joiner: knows the host
    FAILED,
};

constexpr int RENDEZVOUS_PAIRS = 4;  // joiners a host hears of at once
constexpr uint32_t RENDEZVOUS_ANSWER_LIMIT_MS = 5000;
constexpr uint32_t PUNCH_MS = 2000;  // how long to punch towards a new peer
// A joiner whose direct handshake has no cookie by then moves to the relay.
constexpr uint32_t DIRECT_PATH_WAIT_MS = 1500;
// On a direct path that has gone this quiet, datagrams go both ways, so
// that a router's new mapping (which the other side's router would not let
// in) is found through the relay.
constexpr uint32_t MIRROR_AFTER_SILENCE_MS = 500;

struct RendezvousPair {
    bool used = false;
    uint8_t token[RELAY_TOKEN_BYTES] = {};
    NetAddress peer;         // public address
    uint64_t since = 0;      // first heard of
    uint64_t lastPunch = 0;
    uint64_t lastKept = 0;   // the last keep-alive through the relay
};

struct Rendezvous {
    RendezvousRole role = RendezvousRole::HOST;
    RendezvousKind lastKind = RendezvousKind::LOOKUP;  // what was asked last: asked again after a new cookie
    RendezvousState state = RendezvousState::ASKING;
    RendezvousStatus failure = RendezvousStatus::OK;
    bool noAnswer = false;  // FAILED because the server never answered
    NetAddress server;
    uint8_t lookupId[LOOKUP_ID_BYTES] = {};
    uint8_t nonce[8] = {};
    bool haveCookie = false;
    uint8_t cookie[RENDEZVOUS_COOKIE_BYTES] = {};
    NetAddress yours;  // this side's public address, as the server saw it
    uint64_t startedAt = 0, lastAsked = 0, lastAnswer = 0, pairedAt = 0;
    int newPairs = 0;  // pairs heard of and not yet taken by the caller (host)
    RendezvousPair pairs[RENDEZVOUS_PAIRS];
    // The pair last asked for again (after the server forgot it) and its id.
    int pairAgainSlot = -1;
    uint8_t pairId[LOOKUP_ID_BYTES] = {};
    std::vector<LinkDatagram> out;
};

void rendezvousHost(Rendezvous& r, uint64_t nowMs, const NetAddress& server, const uint8_t* lookupId);
void rendezvousJoin(Rendezvous& r, uint64_t nowMs, const NetAddress& server, const uint8_t* lookupId);
// Says goodbye to the server (host).
void rendezvousStop(Rendezvous& r, uint64_t nowMs);
void rendezvousPoll(Rendezvous& r, uint64_t nowMs);
// While a race is on: a two-byte datagram through the relay now and then,
// so that the server keeps the pair and the routers their mappings to it
// (the relay is the way back after a router's new mapping).
constexpr uint32_t RELAY_KEEPALIVE_MS = 15000;
void rendezvousKeepPairs(Rendezvous& r, uint64_t nowMs);

enum class RendezvousTake : uint8_t { NOT_MINE, TAKEN, FOR_LINK };
// Every datagram off the socket passes here first. FOR_LINK: give the link
// `linkData` from `linkFrom` (a relayed datagram's inner one, from the
// relay's address for its pair, or the datagram itself); TAKEN: it was the
// rendezvous's own; NOT_MINE: drop it.
RendezvousTake rendezvousReceive(Rendezvous& r, uint64_t nowMs, const NetAddress& from, const uint8_t* data,
                                 size_t size, NetAddress& linkFrom, const uint8_t*& linkData, size_t& linkSize);
// The address the link uses for the relay of pair `slot` (0-based).
NetAddress relayAddress(const Rendezvous& r, int slot);
// The pair a datagram to `to` belongs to: the relay's own slot, the pair
// whose player is at that address, or the joiner's one pair; -1 for none.
int rendezvousSlotFor(const Rendezvous& r, const NetAddress& to);
// Both players derive a pair's id from their first link's keys, so that
// they can ask a server that forgot it (a restart) for it again, and nobody
// else can name it.
void derivePairId(const uint8_t rematch[LINK_KEY_BYTES], uint8_t pairId[LOOKUP_ID_BYTES]);
// Asks the server for pair `slot` again under `pairId`, with this side's token.
void rendezvousPairAgain(Rendezvous& r, uint64_t nowMs, int slot, const uint8_t* pairId);
// What goes on the wire for one of the link's datagrams: as it is, or
// wrapped for the relay; with `mirror` also through the relay when it went
// direct.
void rendezvousWrap(const Rendezvous& r, const LinkDatagram& d, bool mirror, std::vector<LinkDatagram>& wire);
