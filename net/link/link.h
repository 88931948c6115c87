// The secure link between the two players of an online race: a stateless
// cookie, a handshake of fresh X25519 keys (with the join code mixed in as
// a pre-shared key when there is one), then every datagram sealed with
// ChaCha20-Poly1305 under a counter that a replay window checks, carrying
// an ordered reliable channel (control messages) and an unreliable one
// (inputs). No sockets: datagrams come in with their source address and go
// out into `out` with their destination; the clock is passed in. The other
// player is known by the keys, so a new source address (a router's new
// mapping, the relay) carries on the same link. net/link/LINK.md has the
// design and the byte layouts.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "net/link/address.h"

constexpr size_t LINK_KEY_BYTES = 32;
constexpr size_t LINK_MAX_DATAGRAM = 1200;
// One message on either channel; a datagram carries several.
constexpr size_t LINK_MAX_MESSAGE = 1024;
// Messages queued on the reliable channel and not yet acknowledged.
constexpr size_t LINK_RELIABLE_QUEUE = 128;
// Messages handed over and not yet taken by the caller: past this the link
// drops what comes unreliably and holds back (unacknowledged, so sent again
// later) what comes reliably, whatever the other side sends.
constexpr size_t LINK_RECEIVED_LIMIT = 1024;
// Past this much silence the other player has gone. An outage of up to 30 s
// is waited out: a line that comes back may take the network a second or
// more to carry datagrams again (its routers ask for each other's
// addresses afresh, at one try a second), and that must not end the race.
constexpr uint32_t LINK_GIVE_UP_MS = 32000;
// A joiner whose handshake has not finished by then gives up.
constexpr uint32_t LINK_HANDSHAKE_LIMIT_MS = 10000;
// Would-be joiners a host keeps (after their cookie and, with a code, their
// first message proved the code) until one of them confirms its keys.
constexpr int LINK_PENDING_JOINS = 8;
constexpr int LINK_REPLAY_WINDOW = 1024;  // bits kept; 960 datagrams of reordering taken
// A direct way heard from within this long is kept though newer datagrams
// come through the relay (a probe of the direct way is followed at once).
constexpr uint32_t LINK_KEEP_DIRECT_MS = 300;

// Datagram kinds: the first byte of everything the link sends.
enum class LinkKind : uint8_t {
    COOKIE_REQUEST = 0x01,  // joiner to host: may I?
    COOKIE = 0x02,          // host to joiner: the cookie for that address
    INIT = 0x03,            // joiner to host: cookie, my ephemeral key
    RESPONSE = 0x04,        // host to joiner: my ephemeral key
    DATA = 0x05,            // either way, sealed
    BUSY = 0x06,            // host to joiner: another player has the race
};
constexpr uint8_t LINK_KIND_FIRST = 0x01, LINK_KIND_LAST = 0x06;

enum class LinkRole : uint8_t { HOST, JOIN };
enum class LinkState : uint8_t { HANDSHAKE, OPEN, CLOSED };
enum class LinkEnd : uint8_t {
    NONE,
    SILENCE,        // nothing authentic from the other side for LINK_GIVE_UP_MS
    PEER_CLOSED,    // the other side said goodbye
    CLOSED_HERE,    // linkClose
    NO_ANSWER,      // a joiner's handshake did not finish in time
};

struct LinkDatagram {
    NetAddress to;
    std::vector<uint8_t> bytes;
};

struct LinkMessage {
    bool reliable = false;
    std::vector<uint8_t> bytes;
};

// The replay window: the highest counter taken and which of the
// LINK_REPLAY_WINDOW below it were.
struct ReplayWindow {
    uint64_t top = 0;  // highest counter taken + 1; 0: none yet
    uint64_t seen[LINK_REPLAY_WINDOW / 64] = {};
};
bool replayFresh(const ReplayWindow& w, uint64_t counter);
void replayTake(ReplayWindow& w, uint64_t counter);

// One direction pair of session keys.
struct LinkKeys {
    uint8_t send[LINK_KEY_BYTES] = {};
    uint8_t receive[LINK_KEY_BYTES] = {};
    uint32_t localId = 0;   // the id the other side puts on datagrams to us
    uint32_t remoteId = 0;  // the id we put on datagrams to it
    uint64_t sendCounter = 0;
    ReplayWindow window;
    // Both sides derive it from the handshake: the pre-shared key of the
    // next race's handshake (a rematch), which only this opponent can know.
    uint8_t rematch[LINK_KEY_BYTES] = {};
};

struct LinkPending {
    bool used = false;
    NetAddress from;
    uint8_t joinerKey[32] = {};  // its ephemeral key: a repeated INIT gets the same answer
    LinkKeys keys;
    std::vector<uint8_t> response;
    uint64_t at = 0;
};

struct LinkOutgoing {
    uint32_t seq = 0;
    std::vector<uint8_t> bytes;
    uint64_t sentAt = 0;
    bool sent = false;
    uint32_t tries = 0;
};

struct LinkEarly {
    bool here = false;
    uint32_t seq = 0;
    std::vector<uint8_t> bytes;
};

struct LinkStats {
    uint64_t datagramsSent = 0, datagramsReceived = 0;
    uint64_t dropped = 0;         // not authentic, not for us, malformed
    uint64_t replays = 0;         // authentic but seen before or too old
    uint64_t cookiesSent = 0, busySent = 0;
    uint64_t resent = 0;          // reliable messages sent again
    uint64_t addressChanges = 0;  // authentic datagrams from a new address
    uint64_t heldBack = 0;        // messages not taken while the caller had LINK_RECEIVED_LIMIT to take
};

struct Link {
    LinkRole role = LinkRole::HOST;
    LinkState state = LinkState::HANDSHAKE;
    LinkEnd end = LinkEnd::NONE;
    bool havePsk = false;
    uint8_t psk[LINK_KEY_BYTES] = {};
    // A host with a code may also take joiners without one (a join by
    // address); a joiner by address never has a code.
    bool acceptPlain = true;
    NetAddress peer;  // the joiner's target; once open, where the other side last spoke from
    uint64_t startedAt = 0;
    // Host: the cookie secret, renewed every minute (the previous one still counts).
    uint8_t cookieSecret[32] = {}, oldCookieSecret[32] = {};
    uint64_t cookieSecretAt = 0;
    LinkPending pending[LINK_PENDING_JOINS];
    // Joiner: where its handshake stands.
    uint8_t requestNonce[16] = {};
    bool haveCookie = false;
    uint8_t cookie[16] = {};
    uint8_t ephemeralSecret[32] = {}, ephemeralPublic[32] = {};
    uint8_t hash[32] = {}, chain[32] = {};  // the handshake's transcript hash and chaining key
    uint32_t joinerId = 0;
    std::vector<uint8_t> handshakeBytes;  // the last COOKIE_REQUEST or INIT, sent again until answered
    uint64_t targetAt = 0;                // when the handshake last moved to its target
    uint64_t lastHandshakeSend = 0;
    bool busySeen = false;
    NetAddress lastBusyTo;  // host: where its last BUSY answer went
    // Open: keys, channels, timing.
    LinkKeys keys;
    uint64_t lastHeard = 0, lastSent = 0;
    uint64_t peerHeardAt = 0;   // the last authentic datagram from `peer` itself
    uint32_t nextSeq = 0;       // the next reliable message's number
    std::deque<LinkOutgoing> unacked;
    uint32_t expectSeq = 0;     // the next reliable message to hand over
    LinkEarly early[LINK_RELIABLE_QUEUE];  // reliable messages ahead of expectSeq, by seq % queue
    bool ackOwed = false;
    uint32_t peerStamp = 0;     // the other side's send time of its newest datagram
    uint64_t peerStampAt = 0;   // when it came
    double smoothedRtt = 0, rttVariance = 0;
    bool haveRtt = false;
    std::vector<LinkDatagram> out;     // datagrams for the caller to send
    std::deque<LinkMessage> received;  // messages for the caller, in order per channel
    LinkStats stats;
};

// Before any other call: false when libsodium cannot start.
bool linkLibraryReady();

// A host waits for one joiner; with a psk only joiners who know the code
// get past the first message (and plain ones when acceptPlain).
void linkHost(Link& link, uint64_t nowMs, const uint8_t* psk, bool acceptPlain);
// A joiner starts its handshake at once towards `host`.
void linkJoin(Link& link, uint64_t nowMs, const NetAddress& host, const uint8_t* psk);
// A joiner not yet open may move its handshake elsewhere (to the relay):
// it starts again from the cookie.
void linkRetarget(Link& link, uint64_t nowMs, const NetAddress& host);

// One datagram that arrived; anything not authentic or not for this link
// is dropped without a word (save a cookie or a busy line, each no bigger
// than what asked for it).
void linkReceive(Link& link, uint64_t nowMs, const NetAddress& from, const uint8_t* data, size_t size);
// Timers: handshake and reliable resends, acknowledgements, keep-alives,
// giving up. Call it every few milliseconds.
void linkPoll(Link& link, uint64_t nowMs);

// False when the link is not open, the message is too big, or the
// reliable queue is full.
bool linkSendReliable(Link& link, uint64_t nowMs, const uint8_t* data, size_t size);
bool linkSendUnreliable(Link& link, uint64_t nowMs, const uint8_t* data, size_t size);
// Says goodbye (three sealed datagrams) and closes.
void linkClose(Link& link, uint64_t nowMs);
// A sealed datagram with nothing in it but the stamps, to `to` rather than
// the other side's address: if it arrives, the other side follows it there.
void linkProbe(Link& link, uint64_t nowMs, const NetAddress& to);

// Seals an arbitrary payload as the next datagram to the other side, with
// no checks on what it holds: the way for tests and the fuzzer to reach the
// payload decoder past the tag.
void linkSealRaw(Link& link, const uint8_t* plain, size_t size);

uint32_t linkSilenceMs(const Link& link, uint64_t nowMs);
uint32_t linkRoundTripMs(const Link& link);
const char* linkEndText(LinkEnd end);
