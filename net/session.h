// The connection to the other machine over the secure link (net/link):
// hosting (under a join code through a rendezvous server when one is set,
// and by address) or joining (by code or by address), the version
// handshake, refusing a third machine, waiting out silence, the menu's
// exchange of names and readiness, a fresh link for every race after the
// first, and finding races that wait on the local network. Serviced
// without blocking from the game's own loops; what arrives for a race, and
// the other side's leaving, wait in an inbox for whoever runs the race to
// take: the connection never calls into the race.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "net/protocol.h"

enum class NetRole { OFFLINE, HOST, JOIN };

// Silence after which a race says that it waits for the other player (the
// link itself waits up to 30 s before it gives up).
constexpr uint32_t PEER_QUIET_MS = 1000;

struct NetSession {
    NetRole role = NetRole::OFFLINE;
    bool connected = false;  // a peer has passed the handshake
    std::string peerName;
    bool peerReady = false;  // the other side waits on "Two player!"
    std::string statusLine;  // what the menu canvas says about the connection
    bool statusChanged = false;
    // What this side announces; tests set other values to be refused.
    uint16_t protocol = NET_PROTOCOL_VERSION;
    std::string gameVersion;
    // Hosting: the join code ("" without a server, or when it could not be
    // had), and where a joiner by address finds this machine: the public
    // address the server saw first (when there is one), then its own.
    std::string joinCode;
    std::vector<std::string> directAddresses;
    uint16_t port = 0;
    // Joining: the code or address given.
    std::string target;
    // The last thing that went wrong, in plain words ("" for none).
    std::string failure;
    // Once linked: "direct", or "relay" through the server.
    std::string path;
    // A race with this opponent has been agreed (a rematch is one choice),
    // and its start.
    bool raced = false;
    NetMessage lastStart;
};

// The one connection of the run, owned here; others read it.
const NetSession& netSession();
// What this side announces; tests and the network tools announce other
// values to be refused.
void setNetIdentity(uint16_t protocol, const std::string& gameVersion);
// The name a waiting host gives the local network's queries.
void setNetPlayerName(const std::string& name);

// What serviceNet leaves for the race: a race message, or the news that the
// other side has gone.
struct NetEvent {
    enum class Kind { MESSAGE, PEER_LEFT } kind = Kind::MESSAGE;
    NetMessage message;
};
// The oldest waiting event; false when there is none.
bool takeNetEvent(NetEvent& event);
// Whether the status line changed since the last call, and the line now.
bool takeNetStatusChange(std::string& line);

// Each says what went wrong (standard error, `failure`, the status line)
// and returns false when it cannot start. A host waits on `port`
// (anyPortIfTaken: on any free port when that one is taken), under a join
// code too when `server` (HOST[:PORT]) is given; a joiner joins `target`,
// a join code (through `server`) or HOST[:PORT] ([IPv6]:PORT).
bool startHosting(uint16_t port, const std::string& server, bool anyPortIfTaken = false);
bool startJoining(const std::string& target, uint16_t defaultPort, const std::string& server);
// A join code as a player may type it ("abcd efgh", "ABCDEFGH") in the
// form the host shows (ABCD-EFGH); false for anything else.
bool netJoinCodeFrom(const std::string& typed, std::string& code);
void stopNet();  // says goodbye to the peer, then closes everything
bool netActive();
// Leaves the other player: the host waits for someone new, a joiner goes
// offline.
void leavePeer();

// Handles everything that has arrived; never waits.
void serviceNet();
bool sendNetMessage(const NetMessage& message, bool reliable);
void sendMenuState(bool ready, const std::string& name);
// The other side's "Two player!" has been answered with a race: it must say
// so again for the next one.
void forgetPeerReady();
// A race has been agreed on: kept for a rematch.
void noteRaceAgreed(const NetMessage& start);
// This side's race is over: the next race's link is made beside this one.
void netRaceOver();
// Milliseconds for a datagram there and back, as the link measures it
// (from the datagrams' arrival times), and whether it has a measurement yet.
uint32_t netRoundTripMs();
bool netRoundTripMeasured();
// Milliseconds since the other side was last heard (0 when not linked).
uint32_t netPeerSilenceMs();

void setNetStatus(const std::string& line);
// Prints "The other player has left" (stderr and status line), closes the
// link, and lets the host wait for someone new.
void peerHasLeft();

// For the network tool: a new socket on a new port mid-race, as a router's
// new mapping looks from the other side.
bool netMoveToNewPort();
// Datagrams the links of this run have dropped as not authentic or
// replayed, for the tools' figures.
struct NetLinkFigures {
    uint64_t dropped = 0, replays = 0, addressChanges = 0, rekeys = 0;
    uint64_t wrongChannel = 0;  // authentic messages on the channel they may not use
};
NetLinkFigures netLinkFigures();

// Races waiting on the local network, found by a broadcast query.
struct FoundRace {
    std::string address;  // HOST:PORT, to join
    std::string name;     // the host's player name
    bool byCode = false;
    uint64_t heardAtMs = 0;
};
// False (with `failure` said) when no broadcast socket can be had.
bool startLookingForRaces();
void stopLookingForRaces();
// The races heard of in the last few seconds, oldest first.
const std::vector<FoundRace>& racesFound();
