// The connection to the other machine over the secure link (net/link):
// hosting (under a join code through a rendezvous server when one is set,
// and by address) or joining (by code or by address), the version
// handshake, refusing a third machine, waiting out silence, the menu's
// exchange of names and readiness, a fresh link for every race after the
// first, and finding races that wait on the local network. A session is a
// value its owner holds (the program holds one for the run; a test may hold
// two), serviced without blocking from the owner's loops, its time read
// through the platform seam. What arrives for a race, and the other side's
// leaving, wait in its inbox for whoever runs the race to take: the
// connection never calls into the race.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "net/link/discovery.h"
#include "net/link/link_path.h"
#include "net/link/udp.h"
#include "net/protocol.h"

enum class NetRole { OFFLINE, HOST, JOIN };

// Silence after which a race says that it waits for the other player (the
// link itself waits out an outage of up to 30 s before it gives up).
constexpr uint32_t PEER_QUIET_MS = 1000;

// What serviceNet leaves for the race: a race message, the news that the
// other side has gone, or that it sent inputs no game sends.
struct NetEvent {
    enum class Kind { MESSAGE, PEER_LEFT, BAD_INPUTS } kind = Kind::MESSAGE;
    NetMessage message;
};

// Datagrams the links of a session have dropped as not authentic or
// replayed, for the tools' figures.
struct NetLinkFigures {
    uint64_t dropped = 0, replays = 0, addressChanges = 0, rekeys = 0;
    uint64_t wrongChannel = 0;  // authentic messages on the channel they may not use
    uint64_t datagramsSent = 0, datagramsReceived = 0;  // the players' traffic
};

// Races waiting on the local network, found by a broadcast query.
struct FoundRace {
    std::string address;  // HOST:PORT, to join
    std::string name;     // the host's player name
    bool byCode = false;
    uint64_t heardAtMs = 0;
};

// The sockets, the link and what the session keeps between calls; only
// session.cpp looks inside.
struct NetConnection {
    UdpSocket socket;
    LinkPath path;
    bool haveServer = false;
    NetAddress server;
    std::string serverText;
    bool linkOpen = false;  // the link is open; the version handshake follows on it
    uint64_t linkOpenAt = 0;
    bool refusing = false;
    uint64_t refuseUntil = 0;
    bool quiet = false;
    uint64_t busyCounted = 0, lastBusyWord = 0;
    NetAddress joinedFrom;  // host: where the linked player's link opened from
    bool publicKnown = false;
    uint32_t rekeysCounted = 0;
    NetLinkFigures carried;    // of the links already replaced or closed
    uint64_t lastArrival = 0;  // the clock handed to the link never goes back
    // The clock as the link is handed it: from a second at the first
    // reading, never going back.
    int64_t clockBase = 0;
    bool clockStarted = false;
    uint64_t lastNow = 0;
    std::string localName;
    UdpSocket answering;  // host: the discovery port
    DiscoveryBudget budget;
    UdpSocket looking;    // searching: a broadcast socket
    uint8_t queryNonce[16] = {};
    uint64_t lastQuery = 0;
    std::vector<FoundRace> found;
    // Race messages and the peer's leaving, for the race to take.
    std::deque<NetEvent> inbox;
    std::vector<UdpArrival> arrivals;  // a batch of datagrams, taken in one call
};

struct NetSession {
    NetRole role = NetRole::OFFLINE;
    bool connected = false;  // a peer has passed the handshake
    std::string peerName;
    bool peerReady = false;  // the other side waits on "Two player!"
    std::string statusLine;  // what the menu canvas says about the connection
    bool statusChanged = false;
    // What this side announces ("": this game's own version); tests and the
    // network tools announce other values to be refused.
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
    // and the last race's start (kept after the opponent has gone: the
    // host's laps are its choice for the next).
    bool raced = false;
    NetMessage lastStart;
    // The number both sides give the messages of the race agreed last, to
    // tell them from an earlier race's.
    uint16_t raceId = 0;
    // The session's clock in seconds: the platform's timer unless the owner
    // gives another (the network tool, whose game clock runs faster than
    // the line between the machines).
    double (*clock)() = nullptr;
    NetConnection net;
};

// The session's clock in milliseconds, never 0 (the link counts 0 as "never").
uint64_t netNowMs(NetSession& session);
// The name a waiting host gives the local network's queries.
void setNetPlayerName(NetSession& session, const std::string& name);

// The oldest waiting event; false when there is none.
bool takeNetEvent(NetSession& session, NetEvent& event);
// Whether the status line changed since the last call, and the line now.
bool takeNetStatusChange(NetSession& session, std::string& line);

// Each says what went wrong (standard error, `failure`, the status line)
// and returns false when it cannot start. A host waits on `port`
// (anyPortIfTaken: on any free port when that one is taken), under a join
// code too when `server` (HOST[:PORT]) is given; a joiner joins `target`,
// a join code (through `server`) or HOST[:PORT] ([IPv6]:PORT).
bool startHosting(NetSession& session, uint16_t port, const std::string& server, bool anyPortIfTaken = false);
bool startJoining(NetSession& session, const std::string& target, uint16_t defaultPort, const std::string& server);
// A join code as a player may type it ("abcd efgh", "ABCDEFGH") in the
// form the host shows (ABCD-EFGH); false for anything else.
bool netJoinCodeFrom(const std::string& typed, std::string& code);
void stopNet(NetSession& session);  // says goodbye to the peer, then closes everything
bool netActive(const NetSession& session);
// Leaves the other player: the host waits for someone new, a joiner goes
// offline.
void leavePeer(NetSession& session);

// Handles everything that has arrived; never waits.
void serviceNet(NetSession& session);
// Services the connection as datagrams come, waiting in the kernel between
// them, until the platform's timer is `period` past `since` (a frame's
// pacing: no reads while nothing has come).
void serviceNetUntil(NetSession& session, double since, double period);
bool sendNetMessage(NetSession& session, const NetMessage& message, bool reliable);
// Bytes as they are, for the network tool's misbehaving peer.
bool sendNetPacket(NetSession& session, const PacketBytes& bytes, bool reliable);
void sendMenuState(NetSession& session, bool ready, const std::string& name);
// The other side's "Two player!" has been answered with a race: it must say
// so again for the next one.
void forgetPeerReady(NetSession& session);
// A race has been agreed on: kept for a rematch.
void noteRaceAgreed(NetSession& session, const NetMessage& start);
// This side's race is over: the next race's link is made beside this one.
void netRaceOver(NetSession& session);
// Milliseconds for a datagram there and back, as the link measures it
// (from the datagrams' arrival times), and whether it has a measurement yet.
uint32_t netRoundTripMs(const NetSession& session);
bool netRoundTripMeasured(const NetSession& session);
// Milliseconds since the other side was last heard (0 when not linked).
uint32_t netPeerSilenceMs(NetSession& session);

void setNetStatus(NetSession& session, const std::string& line);
// Prints "The other player has left" (stderr and status line), closes the
// link, and lets the host wait for someone new.
void peerHasLeft(NetSession& session);

// Whether a host's "busy" answer to `to` went to the player it is linked
// with, knocking on another of its paths (the next race's handshake from
// its direct address while the link last heard it through the relay, or
// the other way round), rather than to a third machine: the address the
// link opened from or hears it from now, or the public and relayed
// addresses the server paired it by. Only a third machine is said.
bool netBusyWentToLinkedPlayer(const NetSession& session, const NetAddress& to);

// For the network tool: a new socket on a new port mid-race, as a router's
// new mapping looks from the other side.
bool netMoveToNewPort(NetSession& session);
NetLinkFigures netLinkFigures(const NetSession& session);

// False where this machine reaches other players only through the
// rendezvous server (the web page): no joining by address, no local network.
bool netHasDirectWays();

// False (with `failure` said) when no broadcast socket can be had.
bool startLookingForRaces(NetSession& session);
void stopLookingForRaces(NetSession& session);
// The races heard of in the last few seconds, oldest first.
const std::vector<FoundRace>& racesFound(const NetSession& session);
