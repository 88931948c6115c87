// A player's whole connection to the other: the rendezvous through the
// server (when joining or hosting by code), the secure link, and the rules
// between them: a joiner first tries the host's public address (its own
// handshake punches the hole), and moves to the relay when no cookie came
// back within DIRECT_PATH_WAIT_MS; on a direct path gone quiet, datagrams
// also go through the relay, so that a router's new mapping is found.
// Between two races the path makes the next race's link beside the one in
// use (fresh keys, the last link's rematch key as the pre-shared key) and
// moves over once both have nothing left unacknowledged. No sockets: what
// arrives goes to pathReceive, what to send is in `wire`; every message the
// other side sent, on whichever link, waits in link.received in order.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "net/link/link.h"
#include "net/link/rendezvous.h"

struct LinkPath {
    bool useServer = false;
    // A joiner by code that goes through the relay from the start: the host
    // never learns its address (nor it the host's, beyond what the server says).
    bool relayOnly = false;
    Rendezvous rendezvous;
    Link link;
    bool linkStarted = false;
    std::string code;  // ABCD-EFGH when by code
    uint64_t startedAt = 0, pairedAt = 0, openedAt = 0;
    bool openedRelayed = false;
    // The next race's link while it is being made, and the last one after
    // the move, kept a while for what the other side sent on it before it
    // moved too.
    bool nextStarted = false;
    Link next;
    bool retiringKept = false;
    Link retiring;
    uint64_t retiredAt = 0;
    uint32_t rekeys = 0;    // links replaced so far
    bool peerClosed = false;  // the other side said goodbye on one of the links
    // The relay's pair as both players name it (from the first link's keys),
    // to ask a server that forgot it for it again.
    bool havePairId = false;
    uint8_t pairId[LOOKUP_ID_BYTES] = {};
    uint64_t lastPairAgain = 0;
    // Where the other side last spoke from directly, and when the link,
    // gone over to the relay, last tried that way again.
    NetAddress direct;
    uint64_t lastProbe = 0;
    std::vector<LinkDatagram> wire;
};

// How long the replaced link still takes datagrams after the move.
constexpr uint32_t RETIRING_LINK_MS = 10000;
// A link silent this long asks the server for its relay's pair again (then
// as often): a restarted server has forgotten it, and the link may need it.
constexpr uint32_t PAIR_AGAIN_AFTER_MS = 1000;
// A link that went from a direct path to the relay tries the direct way
// this often: a datagram with nothing in it there, which the other side
// follows back when it arrives.
constexpr uint32_t DIRECT_PROBE_MS = 1000;

// A host that registers `code` with the server and takes joiners who know
// it (and, with acceptPlain, joiners by address).
void pathHostByCode(LinkPath& p, uint64_t nowMs, const NetAddress& server, const std::string& code, bool acceptPlain);
void pathHostDirect(LinkPath& p, uint64_t nowMs);
void pathJoinByCode(LinkPath& p, uint64_t nowMs, const NetAddress& server, const std::string& code,
                    bool relayOnly = false);
void pathJoinDirect(LinkPath& p, uint64_t nowMs, const NetAddress& host);
void pathReceive(LinkPath& p, uint64_t nowMs, const NetAddress& from, const uint8_t* data, size_t size);
// Timers of both, and everything due moved into `wire`.
void pathPoll(LinkPath& p, uint64_t nowMs);
// After a send on the link: its datagrams moved into `wire`.
void pathFlush(LinkPath& p, uint64_t nowMs);
// Starts the next race's link on an open path (the host waits for it, the
// joiner asks for it at the address the other side last spoke from). The
// link in use carries on until the new one is open on this side and has
// nothing unacknowledged; a new link that never opens changes nothing.
void pathRekey(LinkPath& p, uint64_t nowMs);
// Goodbye on every open link.
void pathClose(LinkPath& p, uint64_t nowMs);
// The other side is gone: it said goodbye, or the link in use gave up on
// its silence.
bool pathPeerGone(const LinkPath& p);
// "direct" or "relay": the way the link now goes.
const char* pathKind(const LinkPath& p);
// A line for the player when it failed (empty otherwise).
std::string pathFailure(const LinkPath& p);
