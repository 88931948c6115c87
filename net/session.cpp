// The session over the secure link: one UDP socket (both address families)
// and one LinkPath (the rendezvous with the server, the link, the relay),
// the version handshake on the link's ordered channel, the host waiting
// again when its player leaves, and the local network's discovery on a
// socket of its own. Every message is taken only on the channel it may use:
// inputs on the unreliable one, everything else on the ordered one.
#include "net/session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "config/command_line.h"
#include "shell/base/platform.h"

#ifndef RAVOLTA_VERSION
// Goes into the version handshake, so two builds left at "0" count as the same version and are
// told apart by the protocol number alone.
#define RAVOLTA_VERSION "0"
#endif

namespace {

// Race messages and the peer's leaving, for the race to take. Bounded: a
// race takes them every frame, and a flood that nobody takes is dropped.
constexpr size_t INBOX_LIMIT = 1024;

// A joiner that has not said hello this long after its link opened is let go.
constexpr uint64_t HELLO_LIMIT_MS = 3000;
// A joiner whose host has not answered its hello by then gives up.
constexpr uint64_t WELCOME_LIMIT_MS = 5000;
// A refused joiner's link is closed once the refusal is acknowledged, or then.
constexpr uint64_t REFUSE_LIMIT_MS = 1000;
// Datagrams taken at most per call, so that a flood never holds a frame up,
// in batches of this many a system call.
constexpr int RECEIVE_BUDGET = 512;
constexpr int RECEIVE_BATCH = 16;
constexpr uint64_t BUSY_WORD_EVERY_MS = 5000;
constexpr uint32_t BACK_BELOW_MS = 200;
constexpr int MOST_ADDRESSES_SHOWN = 4;
// The local network's search: a query a second, a race forgotten when it
// has not answered for a while, and a bounded list.
constexpr uint64_t QUERY_EVERY_MS = 1000;
constexpr uint64_t FOUND_FOR_MS = 3500;
constexpr size_t MOST_FOUND = 16;


void say(const std::string& line) { std::fprintf(stderr, "ravolta: %s\n", line.c_str()); }

void deliver(NetSession& s, const NetEvent& event) {
    if (s.net.inbox.size() < INBOX_LIMIT) s.net.inbox.push_back(event);
}

void sendWire(NetSession& s) {
    if (s.net.socket.fd >= 0 && !s.net.path.wire.empty()) udpSendAll(s.net.socket, s.net.path.wire);
    s.net.path.wire.clear();
}

std::string versionsText(uint16_t protocol, const std::string& version) {
    return "version " + version + " (protocol " + std::to_string(protocol) + ")";
}

std::string announcedVersion(const NetSession& s) { return s.gameVersion.empty() ? RAVOLTA_VERSION : s.gameVersion; }

bool versionsMatch(const NetSession& s, const NetMessage& m) {
    return m.protocol == s.protocol && m.gameVersion == announcedVersion(s);
}

NetMessage versionMessage(const NetSession& s, MessageType type) {
    NetMessage m;
    m.type = type;
    m.protocol = s.protocol;
    m.gameVersion = announcedVersion(s);
    return m;
}

void forgetPeer(NetSession& s) {
    s.connected = false;
    s.peerReady = false;
    s.peerName.clear();
    s.path.clear();
    s.raced = false;
    s.net.linkOpen = false;
    s.net.refusing = false;
    s.net.quiet = false;
}

// The figures of a link about to be dropped, kept for the run's.
void keepFigures(NetSession& s) {
    const LinkStats& stats = s.net.path.link.stats;
    s.net.carried.dropped += stats.dropped;
    s.net.carried.replays += stats.replays;
    s.net.carried.addressChanges += stats.addressChanges;
    s.net.carried.datagramsSent += stats.datagramsSent;
    s.net.carried.datagramsReceived += stats.datagramsReceived;
}

void closeEverything(NetSession& s) {
    udpClose(s.net.socket);
    udpClose(s.net.answering);
    keepFigures(s);
    s.net.path = LinkPath{};
    forgetPeer(s);
    s.role = NetRole::OFFLINE;
    s.joinCode.clear();
    s.directAddresses.clear();
    s.port = 0;
}

// A start that cannot be made: said, kept for the screen, and nothing left open.
bool cannotStart(NetSession& s, const std::string& what, const std::string& why) {
    say(why);
    s.failure = why;
    closeEverything(s);
    setNetStatus(s, what + ": " + why);
    return false;
}

bool resolveText(const std::string& text, uint16_t defaultPort, NetAddress& out, std::string& why) {
    std::string host, error;
    uint16_t port = 0;
    if (!splitHostPort(text, defaultPort, host, port)) {
        why = "'" + text + "' is not HOST or HOST:PORT";
        return false;
    }
    if (!resolveHost(host, port, out, error)) {
        why = "cannot find " + host + " (" + error + ")";
        return false;
    }
    return true;
}

bool findServer(NetSession& s, const std::string& server, std::string& why) {
    s.net.haveServer = false;
    s.net.serverText = server;
    if (server.empty()) return true;
    if (!resolveText(server, DEFAULT_RENDEZVOUS_PORT, s.net.server, why)) return false;
    s.net.haveServer = true;
    return true;
}

// What a waiting host's line says: the code a player joins by, else the port.
std::string waitingLine(const NetSession& s, const std::string& opening) {
    return s.joinCode.empty() ? opening + " on port " + std::to_string(s.port) : opening + ": code " + s.joinCode;
}

// The host, free again: a fresh link (and a fresh code) for the next joiner.
void waitForJoiner(NetSession& s, uint64_t now) {
    forgetPeer(s);
    s.net.busyCounted = 0;
    s.joinCode.clear();
    keepFigures(s);
    if (s.net.haveServer) {
        s.joinCode = makeJoinCode();
        pathHostByCode(s.net.path, now, s.net.server, s.joinCode, true);
        say("join code " + s.joinCode);
    } else {
        pathHostDirect(s.net.path, now);
    }
    sendWire(s);
    setNetStatus(s, waitingLine(s, "Waiting for a player"));
}

void accept(NetSession& s) {
    s.connected = true;
    s.net.joinedFrom = s.net.path.link.peer;
    s.failure.clear();
    s.path = pathKind(s.net.path);
    s.net.inbox.clear();
    const std::string way = s.path == "relay" ? "through the server's relay" : "directly";
    say(s.role == NetRole::HOST ? "a player has joined, " + way : "joined the host, " + way);
    setNetStatus(s, s.role == NetRole::HOST ? "A player has joined" : "Joined the host");
    // This side's name at once, so that the other's screen can say whom it races.
    sendMenuState(s, false, s.net.localName);
}

void joinerRefused(NetSession& s, const std::string& why) {
    say("could not join " + s.target + ": " + why);
    s.failure = why;
    pathClose(s.net.path, netNowMs(s));
    sendWire(s);
    closeEverything(s);
    setNetStatus(s, "Not joined: " + why);
}

void hostGetsHello(NetSession& s, const NetMessage& m, uint64_t now) {
    if (m.type != MessageType::HELLO || s.net.refusing) return;
    if (versionsMatch(s, m)) {
        sendNetMessage(s, versionMessage(s, MessageType::WELCOME), true);
        accept(s);
        return;
    }
    say("refused a player running " + versionsText(m.protocol, m.gameVersion) + "; this game is " +
        versionsText(s.protocol, announcedVersion(s)));
    setNetStatus(s, "Refused a player of version " + m.gameVersion);
    sendNetMessage(s, versionMessage(s, MessageType::REFUSE), true);
    s.net.refusing = true;
    s.net.refuseUntil = now + REFUSE_LIMIT_MS;
}

void joinerGetsAnswer(NetSession& s, const NetMessage& m) {
    if (m.type != MessageType::WELCOME && m.type != MessageType::REFUSE) return;
    if (m.type == MessageType::WELCOME && versionsMatch(s, m)) {
        accept(s);
        return;
    }
    joinerRefused(s, "the host runs " + versionsText(m.protocol, m.gameVersion) + "; this game is " +
                  versionsText(s.protocol, announcedVersion(s)) + ": the two cannot race each other");
}

void onMessage(NetSession& s, const NetMessage& m, uint64_t now) {
    if (!s.connected) {
        if (s.role == NetRole::HOST)
            hostGetsHello(s, m, now);
        else
            joinerGetsAnswer(s, m);
        return;
    }
    if (m.type == MessageType::MENU) {
        const bool wasReady = s.peerReady;
        s.peerReady = m.ready;
        s.peerName = m.name;
        const size_t end = m.name.find_last_not_of(' ');
        const std::string who = end == std::string::npos ? "The other player" : m.name.substr(0, end + 1);
        if (m.ready)
            setNetStatus(s, who + " is ready: Two player!");
        else if (wasReady)
            setNetStatus(s, who + " is not ready any more");
        return;
    }
    if (m.type == MessageType::HELLO || m.type == MessageType::WELCOME || m.type == MessageType::REFUSE) return;
    deliver(s, NetEvent{NetEvent::Kind::MESSAGE, m});
}

void takeMessages(NetSession& s, uint64_t now) {
    while (s.net.socket.fd >= 0 && !s.net.path.link.received.empty()) {
        const LinkMessage lm = std::move(s.net.path.link.received.front());
        s.net.path.link.received.pop_front();
        NetMessage m;
        if (!decodeMessage(lm.bytes.data(), lm.bytes.size(), m)) {
            // Past the link's checks, from the other player's own game:
            // inputs that are no inputs end the race they were sent for.
            if (s.connected && !lm.reliable && !lm.bytes.empty() &&
                lm.bytes[0] == static_cast<uint8_t>(MessageType::INPUTS))
                deliver(s, NetEvent{NetEvent::Kind::BAD_INPUTS, {}});
            continue;
        }
        // Control messages only on the ordered channel, inputs only on the other.
        if (travelsReliably(m.type) != lm.reliable) {
            ++s.net.carried.wrongChannel;
            continue;
        }
        onMessage(s, m, now);
    }
}

void checkJoiner(NetSession& s, uint64_t now) {
    const LinkPath& p = s.net.path;
    if (p.link.busySeen) {
        joinerRefused(s, "the host at " + s.target + " already has another player");
        return;
    }
    if (p.link.state != LinkState::OPEN) {
        const std::string failure = pathFailure(p);
        if (!failure.empty()) joinerRefused(s, failure);
        return;
    }
    if (!s.net.linkOpen) {
        s.net.linkOpen = true;
        s.net.linkOpenAt = now;
        sendNetMessage(s, versionMessage(s, MessageType::HELLO), true);
        setNetStatus(s, "Linked; saying hello");
    } else if (now - s.net.linkOpenAt > WELCOME_LIMIT_MS) {
        joinerRefused(s, "the host at " + s.target + " does not answer");
    }
}

void checkWaitingHost(NetSession& s, uint64_t now) {
    LinkPath& p = s.net.path;
    // (Once a joiner's link has opened, the host has let its code go itself.)
    if (p.useServer && p.rendezvous.state == RendezvousState::FAILED && !s.net.linkOpen &&
        p.link.state != LinkState::OPEN && !s.joinCode.empty()) {
        if (p.rendezvous.failure == RendezvousStatus::TAKEN) {
            waitForJoiner(s, now);  // another host has that code: a new one
            return;
        }
        // Without a code the host still takes joiners by address.
        const std::string why = pathFailure(p);
        say("no join code: " + why + "; a player can still join by address");
        s.failure = "No join code: " + why;
        s.joinCode.clear();
        setNetStatus(s, "Waiting for a player on port " + std::to_string(s.port));
    }
    if (p.link.state == LinkState::OPEN && !s.net.linkOpen) {
        s.net.linkOpen = true;
        s.net.linkOpenAt = now;
    }
    if (s.net.refusing && (p.link.unacked.empty() || now >= s.net.refuseUntil)) {
        pathClose(s.net.path, now);
        sendWire(s);
        waitForJoiner(s, now);
        return;
    }
    if (s.net.linkOpen && !s.net.refusing && now - s.net.linkOpenAt > HELLO_LIMIT_MS) {
        pathClose(s.net.path, now);  // linked, and then never a word
        sendWire(s);
        waitForJoiner(s, now);
    }
}

}  // namespace

bool netBusyWentToLinkedPlayer(const NetSession& s, const NetAddress& to) {
    const LinkPath& p = s.net.path;
    const NetAddress& now = p.link.peer;
    const NetAddress& first = s.net.joinedFrom;
    if (sameAddress(to, now) || sameAddress(to, first)) return true;
    for (int k = 0; k < RENDEZVOUS_PAIRS; ++k) {
        const RendezvousPair& pair = p.rendezvous.pairs[k];
        if (!pair.used) continue;
        const bool linked = sameAddress(pair.peer, now) || sameAddress(pair.peer, first) || now.relay == k + 1 ||
                            first.relay == k + 1;
        if (linked && (sameAddress(to, pair.peer) || to.relay == k + 1)) return true;
    }
    return false;
}

namespace {

void checkLink(NetSession& s, uint64_t now) {
    LinkPath& p = s.net.path;
    if (s.role == NetRole::HOST && p.useServer && !s.net.publicKnown && p.rendezvous.yours.family != 0) {
        s.net.publicKnown = true;
        const std::string publicAddress = addressText(p.rendezvous.yours);
        s.directAddresses.insert(s.directAddresses.begin(), publicAddress);
        say("public address " + publicAddress);
    }
    if (s.role == NetRole::HOST) {
        if (p.link.stats.busySent < s.net.busyCounted) s.net.busyCounted = 0;  // a new link
        if (p.link.stats.busySent > s.net.busyCounted) {
            s.net.busyCounted = p.link.stats.busySent;
            const bool third = !netBusyWentToLinkedPlayer(s, p.link.lastBusyTo);
            if (third && (s.net.lastBusyWord == 0 || now - s.net.lastBusyWord >= BUSY_WORD_EVERY_MS)) {
                say("refused a third machine: the race already has two players");
                s.net.lastBusyWord = now;
            }
        }
    }
    if (p.rekeys != s.net.rekeysCounted) {
        s.net.rekeysCounted = p.rekeys;
        s.net.carried.dropped += p.retiring.stats.dropped;
        s.net.carried.replays += p.retiring.stats.replays;
        s.net.carried.addressChanges += p.retiring.stats.addressChanges;
        s.net.carried.datagramsSent += p.retiring.stats.datagramsSent;
        s.net.carried.datagramsReceived += p.retiring.stats.datagramsReceived;
        s.net.carried.rekeys += 1;
    }
    if (!s.connected) {
        if (s.role == NetRole::JOIN)
            checkJoiner(s, now);
        else if (s.role == NetRole::HOST)
            checkWaitingHost(s, now);
        return;
    }
    if (pathPeerGone(p)) {
        peerHasLeft(s);
        return;
    }
    s.path = pathKind(p);
    const uint32_t silent = linkSilenceMs(p.link, now);
    if (!s.net.quiet && silent > PEER_QUIET_MS) {
        s.net.quiet = true;
        say("waiting for the other player\u2026 Escape gives up");
        setNetStatus(s, "Waiting for the other player...");
    } else if (s.net.quiet && silent < BACK_BELOW_MS) {
        s.net.quiet = false;
        say("the other player is back (" + s.path + ")");
        setNetStatus(s, "The other player is back");
    }
}

// ---- the local network ----

void answerQueries(NetSession& s, uint64_t now) {
    uint8_t buffer[UDP_DATAGRAM_MAX];
    NetAddress from;
    for (int i = 0; i < 64; ++i) {
        const long got = udpReceive(s.net.answering, from, buffer, sizeof buffer);
        if (got < 0) break;
        DiscoveryAnswer a;
        if (!decodeDiscoveryQuery(buffer, static_cast<size_t>(got), a.nonce)) continue;
        // Only a host that waits for a player answers, within its budget.
        if (s.role != NetRole::HOST || s.connected || s.net.linkOpen) continue;
        if (!discoveryMayAnswer(s.net.budget, now)) continue;
        a.port = s.port;
        a.byCode = !s.joinCode.empty();
        a.name = s.net.localName;
        const std::vector<uint8_t> bytes = encodeDiscoveryAnswer(a);
        udpSend(s.net.answering, from, bytes.data(), bytes.size());
    }
}

void searchNetwork(NetSession& s, uint64_t now) {
    if (now - s.net.lastQuery >= QUERY_EVERY_MS) {
        s.net.lastQuery = now;
        const std::vector<uint8_t> query = encodeDiscoveryQuery(s.net.queryNonce);
        for (const NetAddress& to : udpBroadcastTargets(DISCOVERY_PORT)) udpSend(s.net.looking, to, query.data(), query.size());
    }
    uint8_t buffer[UDP_DATAGRAM_MAX];
    NetAddress from;
    for (int i = 0; i < 64; ++i) {
        const long got = udpReceive(s.net.looking, from, buffer, sizeof buffer);
        if (got < 0) break;
        DiscoveryAnswer a;
        if (!decodeDiscoveryAnswer(buffer, static_cast<size_t>(got), a)) continue;
        bool ours = true;
        for (int k = 0; k < 16; ++k) ours = ours && a.nonce[k] == s.net.queryNonce[k];
        if (!ours) continue;
        NetAddress host = from;
        host.port = a.port;
        const std::string address = addressText(host);
        FoundRace* known = nullptr;
        for (FoundRace& r : s.net.found)
            if (r.address == address) known = &r;
        if (known == nullptr) {
            if (s.net.found.size() >= MOST_FOUND) continue;
            s.net.found.push_back(FoundRace{address, a.name, a.byCode, now});
        } else {
            known->name = a.name;
            known->byCode = a.byCode;
            known->heardAtMs = now;
        }
    }
    std::erase_if(s.net.found, [&](const FoundRace& r) { return now - r.heardAtMs > FOUND_FOR_MS; });
}

}  // namespace

bool startHosting(NetSession& s, uint16_t port, const std::string& server, bool anyPortIfTaken) {
    stopNet(s);
    s.failure.clear();
    if (!linkLibraryReady()) return cannotStart(s, "Not hosting", "the secure link's library cannot start");
    std::string error;
    if (!udpOpen(s.net.socket, port, error) && !(anyPortIfTaken && udpOpen(s.net.socket, 0, error)))
        return cannotStart(s, "Not hosting", "cannot listen on UDP port " + std::to_string(port) + " (" + error + ")");
    udpStampArrivals(s.net.socket);
    s.role = NetRole::HOST;
    s.port = udpLocalPort(s.net.socket);
    s.net.publicKnown = false;
    std::string why;
    if (!findServer(s, server, why)) {
        say("no join code: " + why + "; a player can still join by address");
        s.failure = "No join code: " + why;
    }
    s.directAddresses.clear();
    for (const NetAddress& a : udpLocalAddresses(s.port)) {
        if (static_cast<int>(s.directAddresses.size()) >= MOST_ADDRESSES_SHOWN) break;
        s.directAddresses.push_back(addressText(a));
        say("direct address " + s.directAddresses.back());
    }
    say(udpDirectWays() ? "waiting for a player on UDP port " + std::to_string(s.port)
                        : std::string("waiting for a player through the server"));
    // Without the discovery port (another program has it alone) the host is
    // still found by code and by address.
    udpOpenShared(s.net.answering, DISCOVERY_PORT, error);
    waitForJoiner(s, netNowMs(s));
    return true;
}

bool startJoining(NetSession& s, const std::string& target, uint16_t defaultPort, const std::string& server) {
    stopNet(s);
    s.failure.clear();
    s.target = target;
    if (!linkLibraryReady()) return cannotStart(s, "Not joined", "the secure link's library cannot start");
    const bool byCode = looksLikeJoinCode(target);
    std::string why, code;
    NetAddress host;
    if (byCode) {
        if (server.empty())
            return cannotStart(s, "Not joined", "joining by code needs a server: online_server = HOST[:PORT] in the settings");
        if (!findServer(s, server, why)) return cannotStart(s, "Not joined", "no server: " + why);
        parseJoinCode(target, code);
    } else if (!resolveText(target, defaultPort, host, why)) {
        return cannotStart(s, "Not joined", why);
    }
    std::string error;
    if (!udpOpen(s.net.socket, 0, error)) return cannotStart(s, "Not joined", "cannot open a UDP socket (" + error + ")");
    udpStampArrivals(s.net.socket);
    s.role = NetRole::JOIN;
    s.port = udpLocalPort(s.net.socket);
    if (byCode)
        pathJoinByCode(s.net.path, netNowMs(s), s.net.server, code);
    else
        pathJoinDirect(s.net.path, netNowMs(s), host);
    sendWire(s);
    setNetStatus(s, "Joining " + target);
    return true;
}

bool netJoinCodeFrom(const std::string& typed, std::string& code) { return parseJoinCode(typed, code); }

void stopNet(NetSession& s) {
    if (s.net.socket.fd >= 0 && s.net.path.link.state == LinkState::OPEN) {
        // A short grace for what is still on its way (the race's last word):
        // the other side notices the silence anyway if it is lost.
        // (Counted in waits rather than read off the clock, which an
        // owner's scripted clock may hold still.)
        for (int i = 0; i < 40 && !s.net.path.link.unacked.empty(); ++i) {
            udpWait(s.net.socket, 10);
            serviceNet(s);
        }
        pathClose(s.net.path, netNowMs(s));
        sendWire(s);
    }
    closeEverything(s);
    s.net.inbox.clear();
}

bool netActive(const NetSession& s) { return s.role != NetRole::OFFLINE; }

void leavePeer(NetSession& s) {
    if (s.net.socket.fd < 0) return;
    const uint64_t now = netNowMs(s);
    pathClose(s.net.path, now);
    sendWire(s);
    if (s.role == NetRole::HOST) {
        waitForJoiner(s, now);
    } else {
        closeEverything(s);
        setNetStatus(s, "Left the other player");
    }
}

void setNetPlayerName(NetSession& s, const std::string& name) {
    const size_t end = name.find_last_not_of(' ');
    s.net.localName = end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

bool takeNetEvent(NetSession& s, NetEvent& event) {
    if (s.net.inbox.empty()) return false;
    event = s.net.inbox.front();
    s.net.inbox.pop_front();
    return true;
}

bool takeNetStatusChange(NetSession& s, std::string& line) {
    if (!s.statusChanged) return false;
    s.statusChanged = false;
    line = s.statusLine;
    return true;
}

uint64_t netNowMs(NetSession& s) {
    const double seconds = s.clock != nullptr ? s.clock() : timerSeconds();
    const int64_t ms = std::isfinite(seconds) ? static_cast<int64_t>(std::floor(seconds * 1000)) : 0;
    NetConnection& c = s.net;
    if (!c.clockStarted) {
        c.clockStarted = true;
        c.clockBase = ms - 1000;
    }
    // From a second on at the first reading; a clock set back holds still.
    c.lastNow = std::max<uint64_t>(c.lastNow, static_cast<uint64_t>(std::max<int64_t>(ms - c.clockBase, 1000)));
    return c.lastNow;
}

void serviceNet(NetSession& s) {
    const uint64_t now = netNowMs(s);
    // Only a host that waits for a player answers the local network's
    // queries: while linked they wait in the socket, read as it waits again.
    if (s.net.answering.fd >= 0 && !s.connected) answerQueries(s, now);
    if (s.net.looking.fd >= 0) searchNetwork(s, now);
    if (s.net.socket.fd < 0) return;
    std::vector<UdpArrival>& batch = s.net.arrivals;
    if (batch.size() < static_cast<size_t>(RECEIVE_BATCH)) batch.resize(RECEIVE_BATCH);
    for (int taken = 0; taken < RECEIVE_BUDGET;) {
        const int got = udpReceiveStamped(s.net.socket, batch.data(), RECEIVE_BATCH);
        for (int i = 0; i < got; ++i) {
            // Taken as of its arrival: the round trip and the other side's
            // holding time are then the line's, not this loop's.
            const uint64_t at = netNowMs(s);
            const uint64_t arrived = at - std::min<uint64_t>(batch[i].ageMicros / 1000, at - 1000);
            s.net.lastArrival = std::max(arrived, s.net.lastArrival);
            pathReceive(s.net.path, s.net.lastArrival, batch[i].from, batch[i].data, batch[i].size);
        }
        taken += got;
        // A short batch took all there was: no read that finds nothing.
        if (got < RECEIVE_BATCH) break;
    }
    pathPoll(s.net.path, netNowMs(s));
    takeMessages(s, now);
    if (s.net.socket.fd >= 0) checkLink(s, netNowMs(s));
    sendWire(s);
}

void serviceNetUntil(NetSession& s, double since, double period) {
    while (waitForElapsedOrReadable(since, period, s.net.socket.fd)) serviceNet(s);
}

bool sendNetMessage(NetSession& s, const NetMessage& message, bool reliable) {
    PacketBytes bytes;
    return encodeMessage(message, bytes) && sendNetPacket(s, bytes, reliable);
}

bool sendNetPacket(NetSession& s, const PacketBytes& bytes, bool reliable) {
    if (s.net.socket.fd < 0 || s.net.path.link.state != LinkState::OPEN) return false;
    const uint64_t now = netNowMs(s);
    const bool sent = reliable ? linkSendReliable(s.net.path.link, now, bytes.bytes, bytes.size)
                               : linkSendUnreliable(s.net.path.link, now, bytes.bytes, bytes.size);
    pathFlush(s.net.path, now);
    sendWire(s);
    return sent;
}

void sendMenuState(NetSession& s, bool ready, const std::string& name) {
    NetMessage m;
    m.type = MessageType::MENU;
    m.ready = ready;
    m.name = name.substr(0, MAX_NAME_BYTES);
    sendNetMessage(s, m, true);
}

void forgetPeerReady(NetSession& s) { s.peerReady = false; }

void noteRaceAgreed(NetSession& s, const NetMessage& start) {
    s.raced = true;
    s.lastStart = start;
}

void netRaceOver(NetSession& s) {
    if (!s.connected || s.net.path.link.state != LinkState::OPEN) return;
    pathRekey(s.net.path, netNowMs(s));
    sendWire(s);
}

uint32_t netRoundTripMs(const NetSession& s) { return linkRoundTripMs(s.net.path.link); }

bool netRoundTripMeasured(const NetSession& s) { return s.net.path.link.state == LinkState::OPEN && s.net.path.link.haveRtt; }

uint32_t netPeerSilenceMs(NetSession& s) { return s.net.socket.fd >= 0 ? linkSilenceMs(s.net.path.link, netNowMs(s)) : 0; }

void setNetStatus(NetSession& s, const std::string& line) {
    s.statusLine = line;
    s.statusChanged = true;
}

void peerHasLeft(NetSession& s) {
    say("The other player has left");
    const uint64_t now = netNowMs(s);
    pathClose(s.net.path, now);
    sendWire(s);
    const bool hosting = s.role == NetRole::HOST;
    if (hosting)
        waitForJoiner(s, now);
    else
        closeEverything(s);
    s.failure = "The other player has left";
    // A host says where the next player finds it: its new code, if any.
    setNetStatus(s, hosting ? waitingLine(s, "Player left; waiting") : "The other player has left");
    // After whatever it said last (a QUIT arriving with the goodbye).
    deliver(s, NetEvent{NetEvent::Kind::PEER_LEFT, {}});
}

bool netMoveToNewPort(NetSession& s) {
    UdpSocket fresh;
    std::string error;
    if (s.net.socket.fd < 0 || !udpOpen(fresh, 0, error)) return false;
    udpStampArrivals(fresh);
    udpClose(s.net.socket);
    s.net.socket = fresh;
    s.port = udpLocalPort(s.net.socket);
    return true;
}

NetLinkFigures netLinkFigures(const NetSession& s) {
    NetLinkFigures f = s.net.carried;
    f.dropped += s.net.path.link.stats.dropped;
    f.replays += s.net.path.link.stats.replays;
    f.addressChanges += s.net.path.link.stats.addressChanges;
    f.datagramsSent += s.net.path.link.stats.datagramsSent;
    f.datagramsReceived += s.net.path.link.stats.datagramsReceived;
    return f;
}

bool netHasDirectWays() { return udpDirectWays(); }

bool startLookingForRaces(NetSession& s) {
    stopLookingForRaces(s);
    std::string error;
    if (!udpOpenBroadcaster(s.net.looking, error)) {
        s.failure = "cannot search the local network (" + error + ")";
        say(s.failure);
        return false;
    }
    std::random_device random;
    for (uint8_t& b : s.net.queryNonce) b = static_cast<uint8_t>(random());
    s.net.lastQuery = 0;
    s.net.found.clear();
    serviceNet(s);
    return true;
}

void stopLookingForRaces(NetSession& s) {
    udpClose(s.net.looking);
    s.net.found.clear();
}

const std::vector<FoundRace>& racesFound(const NetSession& s) { return s.net.found; }
