// ENet behind the session: one host socket, at most one accepted peer, two
// channels (reliable control, unsequenced inputs), CRC32 on every datagram so
// stray or damaged ones never reach the game, and short timeouts so a peer
// that vanished is noticed within the silence limit.
#include "net/session.h"

#include <enet/enet.h>
#include <enet/time.h>

#include <cstdio>
#include <deque>

#ifndef RAVOLTA_VERSION
#define RAVOLTA_VERSION "0"
#endif

namespace {

NetSession session{NetRole::OFFLINE, false, {}, false, {}, false, NET_PROTOCOL_VERSION, RAVOLTA_VERSION};
// Race messages and the peer's leaving, for the race to take. Bounded: a
// race takes them every frame, and a flood that nobody takes is dropped.
constexpr size_t INBOX_LIMIT = 1024;
std::deque<NetEvent> inbox;

void deliver(const NetEvent& event) {
    if (inbox.size() < INBOX_LIMIT) inbox.push_back(event);
}

constexpr uint8_t CONTROL_CHANNEL = 0;
constexpr uint8_t INPUT_CHANNEL = 1;
constexpr size_t CHANNEL_COUNT = 2;
// Disconnect codes a refused machine reads.
constexpr uint32_t BYE_PLAIN = 0;
constexpr uint32_t BYE_VERSION = 1;
constexpr uint32_t BYE_BUSY = 2;
constexpr uint32_t PING_INTERVAL_MS = 250;
constexpr uint32_t ALIVE_INTERVAL_MS = 100;
// ENet's own timeout doubles its waits with every resend, so that one
// reliable packet lost three times over a lossy line would pass for a peer
// that has gone. The silence of everything the peer sends decides that
// instead; ENet's timeout is only the last resort.
constexpr uint32_t ENET_TIMEOUT_LIMIT = 1u << 12;
constexpr uint32_t ENET_TIMEOUT_MIN_MS = 15000;
constexpr uint32_t ENET_TIMEOUT_MAX_MS = 30000;
constexpr uint32_t HELLO_LIMIT_MS = 2000;
constexpr uint32_t CONNECT_LIMIT_MS = 3000;

ENetHost* socketHost = nullptr;
ENetPeer* peer = nullptr;  // the joiner's host, or the host's candidate / accepted player
uint32_t peerSince = 0;
uint32_t lastHeard = 0;      // the last packet of any kind from the accepted peer
uint32_t lastAliveSent = 0;
std::string joinTarget;
bool enetReady = false;

void say(const std::string& line) { std::fprintf(stderr, "ravolta: %s\n", line.c_str()); }

void configurePeer(ENetPeer* p) {
    // ENet drops unreliable packets when the round trip wavers, to spare a
    // congested line; inputs are a few dozen bytes a frame, and a dropped
    // run of them is a stalled race.
    enet_peer_throttle_configure(p, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_SCALE, 0);
    enet_peer_ping_interval(p, PING_INTERVAL_MS);
    enet_peer_timeout(p, ENET_TIMEOUT_LIMIT, ENET_TIMEOUT_MIN_MS, ENET_TIMEOUT_MAX_MS);
}

std::string versionsText(uint16_t protocol, const std::string& version) {
    return "version " + version + " (protocol " + std::to_string(protocol) + ")";
}

bool versionsMatch(const NetMessage& m) {
    return m.protocol == session.protocol && m.gameVersion == session.gameVersion;
}

NetMessage versionMessage(MessageType type) {
    NetMessage m;
    m.type = type;
    m.protocol = session.protocol;
    m.gameVersion = session.gameVersion;
    return m;
}

void forgetPeer() {
    peer = nullptr;
    session.connected = false;
    session.peerReady = false;
    session.peerName.clear();
}

void accept() {
    session.connected = true;
    lastHeard = enet_time_get();
    setNetStatus(session.role == NetRole::HOST ? "A player has joined" : "Joined the host");
}

void hostGetsHello(const NetMessage& m) {
    if (m.type != MessageType::HELLO) return;
    if (versionsMatch(m)) {
        sendNetMessage(versionMessage(MessageType::WELCOME), true);
        accept();
        return;
    }
    say("refused a player running " + versionsText(m.protocol, m.gameVersion) + "; this game is " +
        versionsText(session.protocol, session.gameVersion));
    setNetStatus("Refused a player of version " + m.gameVersion);
    sendNetMessage(versionMessage(MessageType::REFUSE), true);
    enet_peer_disconnect_later(peer, BYE_VERSION);
    forgetPeer();
}

void joinerRefused(const std::string& why) {
    say(why);
    setNetStatus("Not joined: see the terminal");
    if (peer != nullptr) enet_peer_disconnect(peer, BYE_PLAIN);
    forgetPeer();
    session.role = NetRole::OFFLINE;
}

void joinerGetsAnswer(const NetMessage& m) {
    if (m.type != MessageType::WELCOME && m.type != MessageType::REFUSE) return;
    if (m.type == MessageType::WELCOME && versionsMatch(m)) {
        accept();
        return;
    }
    joinerRefused("the host runs " + versionsText(m.protocol, m.gameVersion) + "; this game is " +
                  versionsText(session.protocol, session.gameVersion) +
                  ": the two cannot race each other");
}

void onReceive(ENetPeer* from, const ENetPacket* packet) {
    if (from != peer) return;  // only the accepted peer (or the one being greeted) is heard
    NetMessage m;
    if (!decodeMessage(packet->data, packet->dataLength, m)) return;
    lastHeard = enet_time_get();
    if (m.type == MessageType::ALIVE) return;
    if (!session.connected) {
        if (session.role == NetRole::HOST)
            hostGetsHello(m);
        else
            joinerGetsAnswer(m);
        return;
    }
    if (m.type == MessageType::MENU) {
        session.peerReady = m.ready;
        session.peerName = m.name;
        const size_t end = m.name.find_last_not_of(' ');
        const std::string who = end == std::string::npos ? "The other player" : m.name.substr(0, end + 1);
        setNetStatus(m.ready ? who + " is ready: Two player!" : who + " is not ready any more");
        return;
    }
    deliver(NetEvent{NetEvent::Kind::MESSAGE, m});
}

void onConnect(ENetPeer* p) {
    if (session.role == NetRole::HOST && peer != nullptr && p != peer) {
        say("refused a third machine: the race already has two players");
        enet_peer_disconnect(p, BYE_BUSY);
        return;
    }
    peer = p;
    peerSince = enet_time_get();
    configurePeer(p);
    if (session.role == NetRole::JOIN) sendNetMessage(versionMessage(MessageType::HELLO), true);
}

void onDisconnect(ENetPeer* p, uint32_t code) {
    if (p != peer) return;  // a refused third machine going away
    if (session.connected) {
        peerHasLeft();
        return;
    }
    if (session.role == NetRole::HOST) {
        forgetPeer();  // gone before it said hello
        return;
    }
    if (code == BYE_BUSY)
        joinerRefused("the host at " + joinTarget + " already has another player");
    else if (code == BYE_VERSION)
        joinerRefused("the host at " + joinTarget + " runs another version");
    else
        joinerRefused("no answer from " + joinTarget);
}

// A peer that said nothing for too long has gone, whatever ENet still thinks.
void checkSilence() {
    if (peer == nullptr) return;
    const uint32_t now = enet_time_get();
    if (!session.connected) {
        if (session.role == NetRole::HOST && ENET_TIME_DIFFERENCE(now, peerSince) > HELLO_LIMIT_MS) {
            enet_peer_reset(peer);
            forgetPeer();
        }
        return;
    }
    if (ENET_TIME_DIFFERENCE(now, lastHeard) > PEER_SILENCE_LIMIT_MS) {
        enet_peer_reset(peer);
        peerHasLeft();
        return;
    }
    if (ENET_TIME_DIFFERENCE(now, lastAliveSent) >= ALIVE_INTERVAL_MS) {
        NetMessage alive;
        alive.type = MessageType::ALIVE;
        sendNetMessage(alive, false);
        lastAliveSent = now;
    }
}

ENetHost* makeHost(const ENetAddress* address, size_t peers) {
    if (!enetReady) {
        if (enet_initialize() != 0) return nullptr;
        enetReady = true;
    }
    ENetHost* h = enet_host_create(address, peers, CHANNEL_COUNT, 0, 0);
    if (h != nullptr) h->checksum = enet_crc32;
    return h;
}

}  // namespace

bool startHosting(uint16_t port) {
    ENetAddress address{};
    address.host = ENET_HOST_ANY;
    address.port = port;
    // Room for a second caller, so that it can be told why it is refused.
    socketHost = makeHost(&address, 2);
    if (socketHost == nullptr) {
        say("cannot listen on UDP port " + std::to_string(port) + " (in use?)");
        return false;
    }
    session.role = NetRole::HOST;
    setNetStatus("Waiting for a player on port " + std::to_string(port));
    return true;
}

bool startJoining(const std::string& hostName, uint16_t port) {
    joinTarget = hostName + ":" + std::to_string(port);
    socketHost = makeHost(nullptr, 1);
    ENetAddress address{};
    if (socketHost == nullptr || enet_address_set_host(&address, hostName.c_str()) != 0) {
        say("cannot reach " + joinTarget + ": unknown host or no network");
        return false;
    }
    address.port = port;
    peer = enet_host_connect(socketHost, &address, CHANNEL_COUNT, 0);
    if (peer == nullptr) {
        say("cannot reach " + joinTarget);
        return false;
    }
    // Nobody answering: say so after a few seconds rather than keep trying.
    enet_peer_timeout(peer, 0, CONNECT_LIMIT_MS, CONNECT_LIMIT_MS);
    session.role = NetRole::JOIN;
    setNetStatus("Joining " + joinTarget);
    return true;
}

void stopNet() {
    if (socketHost == nullptr) return;
    if (peer != nullptr) {
        // After what is still on its way (the race's last word): a plain
        // disconnect would drop it, here and, arriving with it, there.
        enet_peer_disconnect_later(peer, BYE_PLAIN);
        // A short grace for the goodbye to get through; the other side
        // notices the silence anyway if it is lost.
        const uint32_t start = enet_time_get();
        ENetEvent event;
        while (ENET_TIME_DIFFERENCE(enet_time_get(), start) < 400 && enet_host_service(socketHost, &event, 10) >= 0) {
            if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
            if (event.type == ENET_EVENT_TYPE_DISCONNECT && event.peer == peer) break;
        }
    }
    enet_host_destroy(socketHost);
    socketHost = nullptr;
    forgetPeer();
    inbox.clear();
    session.role = NetRole::OFFLINE;
}

bool netActive() { return session.role != NetRole::OFFLINE; }

const NetSession& netSession() { return session; }

void setNetIdentity(uint16_t protocol, const std::string& gameVersion) {
    session.protocol = protocol;
    session.gameVersion = gameVersion;
}

bool takeNetEvent(NetEvent& event) {
    if (inbox.empty()) return false;
    event = inbox.front();
    inbox.pop_front();
    return true;
}

bool takeNetStatusChange(std::string& line) {
    if (!session.statusChanged) return false;
    session.statusChanged = false;
    line = session.statusLine;
    return true;
}

void serviceNet() {
    if (socketHost == nullptr) return;
    ENetEvent event;
    while (socketHost != nullptr && enet_host_service(socketHost, &event, 0) > 0) {
        switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT:
            onConnect(event.peer);
            break;
        case ENET_EVENT_TYPE_RECEIVE:
            onReceive(event.peer, event.packet);
            enet_packet_destroy(event.packet);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            onDisconnect(event.peer, event.data);
            break;
        default:
            break;
        }
    }
    checkSilence();
}

bool sendNetMessage(const NetMessage& message, bool reliable) {
    if (peer == nullptr || socketHost == nullptr) return false;
    PacketBytes bytes;
    if (!encodeMessage(message, bytes)) return false;
    ENetPacket* packet =
        enet_packet_create(bytes.bytes, bytes.size, reliable ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNSEQUENCED);
    if (packet == nullptr) return false;
    if (enet_peer_send(peer, reliable ? CONTROL_CHANNEL : INPUT_CHANNEL, packet) != 0) {
        enet_packet_destroy(packet);
        return false;
    }
    enet_host_flush(socketHost);
    return true;
}

void sendMenuState(bool ready, const std::string& name) {
    NetMessage m;
    m.type = MessageType::MENU;
    m.ready = ready;
    m.name = name.substr(0, MAX_NAME_BYTES);
    sendNetMessage(m, true);
}

void forgetPeerReady() { session.peerReady = false; }

uint32_t netRoundTripMs() { return peer != nullptr ? peer->roundTripTime : 0; }

void setNetStatus(const std::string& line) {
    session.statusLine = line;
    session.statusChanged = true;
}

void peerHasLeft() {
    say("The other player has left");
    forgetPeer();
    setNetStatus("The other player has left");
    deliver(NetEvent{NetEvent::Kind::PEER_LEFT, {}});
    // The joiner has nobody left to play with; the host waits for the next.
    if (session.role == NetRole::JOIN) session.role = NetRole::OFFLINE;
}
