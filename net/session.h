// The connection to the other machine: hosting or joining over ENet, the
// version handshake, refusing a third machine, noticing that the other side
// has gone, and the menu's exchange of names and readiness. Serviced without
// blocking from the game's own loops; what arrives for a race, and the other
// side's leaving, wait in an inbox for whoever runs the race to take.
#pragma once
#include <cstdint>
#include <string>

#include "net/protocol.h"

enum class NetRole { OFFLINE, HOST, JOIN };

// The other side counts as gone after this long without a word from it.
constexpr uint32_t PEER_SILENCE_LIMIT_MS = 2500;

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
};

// The one connection of the run, owned here; others read it.
const NetSession& netSession();
// What this side announces; tests and the network tools announce other
// values to be refused.
void setNetIdentity(uint16_t protocol, const std::string& gameVersion);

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

// Both print one line on stderr and return false when the socket cannot be had.
bool startHosting(uint16_t port);
bool startJoining(const std::string& host, uint16_t port);
void stopNet();  // says goodbye to the peer, then closes everything
bool netActive();

// Handles everything that has arrived; never waits.
void serviceNet();
bool sendNetMessage(const NetMessage& message, bool reliable);
void sendMenuState(bool ready, const std::string& name);
// The other side's "Two player!" has been answered with a race: it must say
// so again for the next one.
void forgetPeerReady();
// Milliseconds for a packet there and back, as the connection measures it.
uint32_t netRoundTripMs();

void setNetStatus(const std::string& line);
// Prints "The other player has left" (stderr and status line) and lets the
// host wait for someone new.
void peerHasLeft();
