// The session over the secure link: one UDP socket (both address families)
// and one LinkPath (the rendezvous with the server, the link, the relay),
// the version handshake on the link's ordered channel, the host waiting
// again when its player leaves, and the local network's discovery on a
// socket of its own. Every message is taken only on the channel it may use:
// inputs on the unreliable one, everything else on the ordered one.
#include "net/session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <random>

#include "config/command_line.h"
#include "net/link/discovery.h"
#include "net/link/link_path.h"
#include "net/link/udp.h"

#ifndef RAVOLTA_VERSION
// Goes into the version handshake, so two builds left at "0" count as the same version and are
// told apart by the protocol number alone.
#define RAVOLTA_VERSION "0"
#endif

namespace {

NetSession freshSession() {
    NetSession s;
    s.gameVersion = RAVOLTA_VERSION;
    return s;
}
NetSession session = freshSession();
// Race messages and the peer's leaving, for the race to take. Bounded: a
// race takes them every frame, and a flood that nobody takes is dropped.
constexpr size_t INBOX_LIMIT = 1024;
std::deque<NetEvent> inbox;

// A joiner that has not said hello this long after its link opened is let go.
constexpr uint64_t HELLO_LIMIT_MS = 3000;
// A joiner whose host has not answered its hello by then gives up.
constexpr uint64_t WELCOME_LIMIT_MS = 5000;
// A refused joiner's link is closed once the refusal is acknowledged, or then.
constexpr uint64_t REFUSE_LIMIT_MS = 1000;
// Datagrams taken at most per call, so that a flood never holds a frame up.
constexpr int RECEIVE_BUDGET = 512;
constexpr uint64_t BUSY_WORD_EVERY_MS = 5000;
constexpr uint32_t BACK_BELOW_MS = 200;
constexpr int MOST_ADDRESSES_SHOWN = 4;
// The local network's search: a query a second, a race forgotten when it
// has not answered for a while, and a bounded list.
constexpr uint64_t QUERY_EVERY_MS = 1000;
constexpr uint64_t FOUND_FOR_MS = 3500;
constexpr size_t MOST_FOUND = 16;

// What the connection needs beyond the NetSession that others read. closeEverything replaces the
// path and closes two of the sockets; the server, the carried figures, the last arrival and the
// local network's search outlive it.
struct Connection {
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
    // Refusals of the current link already noticed, and when the last line about them was printed
    // (0: none yet).
    uint64_t busyCounted = 0, lastBusyWord = 0;
    bool publicKnown = false;
    uint32_t rekeysCounted = 0;
    NetLinkFigures carried;  // of the links already replaced or closed in this run
    uint64_t lastArrival = 0;  // the clock handed to the link never goes back
    std::string localName;
    UdpSocket answering;  // host: the discovery port
    DiscoveryBudget budget;
    UdpSocket looking;    // searching: a broadcast socket
    // Drawn anew for each search; an answer must carry it back to be listed.
    uint8_t queryNonce[16] = {};
    uint64_t lastQuery = 0;
    std::vector<FoundRace> found;
};
Connection net;

// Milliseconds counted from the first call, which returns about 1000. serviceNet subtracts 1000
// from this clock and relies on it never being smaller.
uint64_t nowMs() {
    static const auto start = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Never 0: the link counts 0 as "never".
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) + 1000;
}

void say(const std::string& line) { std::fprintf(stderr, "ravolta: %s\n", line.c_str()); }

// When the inbox is full the newest event is the one lost, so those already waiting keep their
// order.
void deliver(const NetEvent& event) {
    if (inbox.size() < INBOX_LIMIT) inbox.push_back(event);
}

// The path's functions leave their datagrams in path.wire; this hands them to the socket. Clearing
// happens without a socket too, so nothing left from a closed connection goes out on the next one.
void sendWire() {
    if (net.socket.fd >= 0 && !net.path.wire.empty()) udpSendAll(net.socket, net.path.wire);
    net.path.wire.clear();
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

// Clears what belongs to one opponent and leaves the role, port and addresses. lastStart stays as
// it is, so raced must be false here or a newcomer would inherit the former opponent's rematch.
void forgetPeer() {
    session.connected = false;
    session.peerReady = false;
    session.peerName.clear();
    session.path.clear();
    session.raced = false;
    net.linkOpen = false;
    net.refusing = false;
    net.quiet = false;
}

// The figures of a link about to be dropped, kept for the run's.
void keepFigures() {
    const LinkStats& s = net.path.link.stats;
    net.carried.dropped += s.dropped;
    net.carried.replays += s.replays;
    net.carried.addressChanges += s.addressChanges;
}

// The figures are read before the path is replaced, which would lose them. The failure text and
// the target are left for the screen, and the search socket stays open because looking for races
// does not depend on a connection.
void closeEverything() {
    udpClose(net.socket);
    udpClose(net.answering);
    keepFigures();
    net.path = LinkPath{};
    forgetPeer();
    session.role = NetRole::OFFLINE;
    session.joinCode.clear();
    session.directAddresses.clear();
    session.port = 0;
}

// A start that cannot be made: said, kept for the screen, and nothing left open.
bool cannotStart(const std::string& what, const std::string& why) {
    say(why);
    session.failure = why;
    closeEverything();
    setNetStatus(what + ": " + why);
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

// No server at all counts as success with haveServer false: the host then waits by address alone.
// haveServer turns true only after the name resolves, so a failed lookup leaves a host in that
// same state.
bool findServer(const std::string& server, std::string& why) {
    net.haveServer = false;
    net.serverText = server;
    if (server.empty()) return true;
    if (!resolveText(server, DEFAULT_RENDEZVOUS_PORT, net.server, why)) return false;
    net.haveServer = true;
    return true;
}

// The host, free again: a fresh link (and a fresh code) for the next joiner.
void waitForJoiner(uint64_t now) {
    forgetPeer();
    net.busyCounted = 0;
    // Empty unless the server branch below fills it; the status line and the discovery answers
    // read an empty code as "by address".
    session.joinCode.clear();
    keepFigures();
    if (net.haveServer) {
        session.joinCode = makeJoinCode();
        pathHostByCode(net.path, now, net.server, session.joinCode, true);
        say("join code " + session.joinCode);
    } else {
        pathHostDirect(net.path, now);
    }
    sendWire();
    setNetStatus(session.joinCode.empty() ? "Waiting for a player on port " + std::to_string(session.port)
                                          : "Waiting for a player: code " + session.joinCode);
}

// Both sides end their handshake here. The inbox is emptied so that events from a former opponent
// do not reach the next race.
void accept() {
    session.connected = true;
    session.failure.clear();
    session.path = pathKind(net.path);
    inbox.clear();
    const std::string way = session.path == "relay" ? "through the server's relay" : "directly";
    say(session.role == NetRole::HOST ? "a player has joined, " + way : "joined the host, " + way);
    setNetStatus(session.role == NetRole::HOST ? "A player has joined" : "Joined the host");
    // This side's name at once, so that the other's screen can say whom it races.
    sendMenuState(false, net.localName);
}

void joinerRefused(const std::string& why) {
    say("could not join " + session.target + ": " + why);
    session.failure = why;
    // The closing datagrams must be sent before closeEverything takes the socket away.
    pathClose(net.path, nowMs());
    sendWire();
    closeEverything();
    setNetStatus("Not joined: " + why);
}

void hostGetsHello(const NetMessage& m, uint64_t now) {
    if (m.type != MessageType::HELLO || net.refusing) return;
    if (versionsMatch(m)) {
        // WELCOME has to go before accept(), which sends this side's name on the same ordered
        // channel: a joiner drops everything but WELCOME and REFUSE until it is connected, so a
        // name sent first would be lost.
        sendNetMessage(versionMessage(MessageType::WELCOME), true);
        accept();
        return;
    }
    say("refused a player running " + versionsText(m.protocol, m.gameVersion) + "; this game is " +
        versionsText(session.protocol, session.gameVersion));
    setNetStatus("Refused a player of version " + m.gameVersion);
    sendNetMessage(versionMessage(MessageType::REFUSE), true);
    // The link stays open so that the refusal can still be delivered; checkWaitingHost closes it
    // later. Until then further hellos are ignored.
    net.refusing = true;
    net.refuseUntil = now + REFUSE_LIMIT_MS;
}

// The joiner compares versions itself, so a WELCOME from a host with another protocol or version
// ends the same way as a REFUSE.
void joinerGetsAnswer(const NetMessage& m) {
    if (m.type != MessageType::WELCOME && m.type != MessageType::REFUSE) return;
    if (m.type == MessageType::WELCOME && versionsMatch(m)) {
        accept();
        return;
    }
    joinerRefused("the host runs " + versionsText(m.protocol, m.gameVersion) + "; this game is " +
                  versionsText(session.protocol, session.gameVersion) + ": the two cannot race each other");
}

void onMessage(const NetMessage& m, uint64_t now) {
    if (!session.connected) {
        if (session.role == NetRole::HOST)
            hostGetsHello(m, now);
        else
            joinerGetsAnswer(m);
        return;
    }
    if (m.type == MessageType::MENU) {
        // A message that is not ready is announced only after a ready one, so the name sent on
        // joining does not read as a withdrawal.
        const bool wasReady = session.peerReady;
        session.peerReady = m.ready;
        session.peerName = m.name;
        // Trailing spaces are cut for the status line: in "Anna  " the last other character is at
        // 3, so 4 characters are kept. An empty or blank name gives npos and the general wording.
        const size_t end = m.name.find_last_not_of(' ');
        const std::string who = end == std::string::npos ? "The other player" : m.name.substr(0, end + 1);
        if (m.ready)
            setNetStatus(who + " is ready: Two player!");
        else if (wasReady)
            setNetStatus(who + " is not ready any more");
        return;
    }
    // A handshake message that comes after the handshake is dropped and never reaches the race.
    if (m.type == MessageType::HELLO || m.type == MessageType::WELCOME || m.type == MessageType::REFUSE) return;
    deliver(NetEvent{NetEvent::Kind::MESSAGE, m});
}

void takeMessages(uint64_t now) {
    // Handling a message can close the connection or replace the path together with this queue.
    // That is why the socket is tested on every turn and each message is moved out and popped
    // before it is handled.
    while (net.socket.fd >= 0 && !net.path.link.received.empty()) {
        const LinkMessage lm = std::move(net.path.link.received.front());
        net.path.link.received.pop_front();
        NetMessage m;
        if (!decodeMessage(lm.bytes.data(), lm.bytes.size(), m)) continue;
        // Control messages only on the ordered channel, inputs only on the other.
        if (travelsReliably(m.type) != lm.reliable) {
            ++net.carried.wrongChannel;
            continue;
        }
        onMessage(m, now);
    }
}

// Runs on each service until the host has answered. joinerRefused replaces the path that p refers
// to, so nothing may use p after it.
void checkJoiner(uint64_t now) {
    const LinkPath& p = net.path;
    if (p.link.busySeen) {
        joinerRefused("the host at " + session.target + " already has another player");
        return;
    }
    if (p.link.state != LinkState::OPEN) {
        // An empty failure text means the attempt is still under way.
        const std::string failure = pathFailure(p);
        if (!failure.empty()) joinerRefused(failure);
        return;
    }
    if (!net.linkOpen) {
        // Set so that the hello goes out once per link; the wait for its answer is counted from
        // this moment.
        net.linkOpen = true;
        net.linkOpenAt = now;
        sendNetMessage(versionMessage(MessageType::HELLO), true);
        setNetStatus("Linked; saying hello");
    } else if (now - net.linkOpenAt > WELCOME_LIMIT_MS) {
        joinerRefused("the host at " + session.target + " does not answer");
    }
}

void checkWaitingHost(uint64_t now) {
    LinkPath& p = net.path;
    // (Once a joiner's link has opened, the host has let its code go itself.)
    if (p.useServer && p.rendezvous.state == RendezvousState::FAILED && !net.linkOpen &&
        p.link.state != LinkState::OPEN && !session.joinCode.empty()) {
        if (p.rendezvous.failure == RendezvousStatus::TAKEN) {
            waitForJoiner(now);  // another host has that code: a new one
            return;
        }
        // Without a code the host still takes joiners by address.
        const std::string why = pathFailure(p);
        say("no join code: " + why + "; a player can still join by address");
        session.failure = "No join code: " + why;
        // Besides switching the host to joining by address, the empty code keeps this branch from
        // running again on the next call.
        session.joinCode.clear();
        setNetStatus("Waiting for a player on port " + std::to_string(session.port));
    }
    // If the hello is taken in the same service that opens the link, the host is connected before
    // this runs and linkOpen stays false; answerQueries therefore tests both.
    if (p.link.state == LinkState::OPEN && !net.linkOpen) {
        net.linkOpen = true;
        net.linkOpenAt = now;
    }
    // An empty unacked queue means the refusal has arrived; the deadline covers a joiner that no
    // longer acknowledges.
    if (net.refusing && (p.link.unacked.empty() || now >= net.refuseUntil)) {
        pathClose(net.path, now);
        sendWire();
        waitForJoiner(now);
        return;
    }
    // A refusal is exempt because it has its own deadline: for a hello that came 2900 ms after
    // opening, this limit would leave the refusal 100 ms to arrive in place of 1000.
    if (net.linkOpen && !net.refusing && now - net.linkOpenAt > HELLO_LIMIT_MS) {
        pathClose(net.path, now);  // linked, and then never a word
        sendWire();
        waitForJoiner(now);
    }
}

void checkLink(uint64_t now) {
    LinkPath& p = net.path;
    // Family 0 is taken as "no public address yet". Once known, the address goes to the front of
    // the list, once per hosting.
    if (session.role == NetRole::HOST && p.useServer && !net.publicKnown && p.rendezvous.yours.family != 0) {
        net.publicKnown = true;
        const std::string publicAddress = addressText(p.rendezvous.yours);
        session.directAddresses.insert(session.directAddresses.begin(), publicAddress);
        say("public address " + publicAddress);
    }
    if (session.role == NetRole::HOST) {
        // The count falls when a new link starts from 0. With 3 counted and the new link at 1,
        // going back to 0 lets that first refusal be noticed.
        if (p.link.stats.busySent < net.busyCounted) net.busyCounted = 0;  // a new link
        if (p.link.stats.busySent > net.busyCounted) {
            // Counted even when the line below is held back, so refusals within 5 seconds of the
            // last line are not reported afterwards.
            net.busyCounted = p.link.stats.busySent;
            if (net.lastBusyWord == 0 || now - net.lastBusyWord >= BUSY_WORD_EVERY_MS) {
                say("refused a third machine: the race already has two players");
                net.lastBusyWord = now;
            }
        }
    }
    // After a rekey the replaced link is in retiring. Its figures are added here because
    // netLinkFigures reads only the carried ones and the current link.
    if (p.rekeys != net.rekeysCounted) {
        net.rekeysCounted = p.rekeys;
        net.carried.dropped += p.retiring.stats.dropped;
        net.carried.replays += p.retiring.stats.replays;
        net.carried.addressChanges += p.retiring.stats.addressChanges;
        net.carried.rekeys += 1;
    }
    if (!session.connected) {
        if (session.role == NetRole::JOIN)
            checkJoiner(now);
        else if (session.role == NetRole::HOST)
            checkWaitingHost(now);
        return;
    }
    // peerHasLeft closes or replaces the path, so the silence checks below must not follow it.
    if (pathPeerGone(p)) {
        peerHasLeft();
        return;
    }
    session.path = pathKind(p);
    const uint32_t silent = linkSilenceMs(p.link, now);
    // Two thresholds keep the messages from flickering: silence above 1000 ms starts the waiting,
    // and only silence below 200 ms ends it. At 600 ms whichever state holds is kept.
    if (!net.quiet && silent > PEER_QUIET_MS) {
        net.quiet = true;
        say("waiting for the other player\u2026 Escape gives up");
        setNetStatus("Waiting for the other player...");
    } else if (net.quiet && silent < BACK_BELOW_MS) {
        net.quiet = false;
        say("the other player is back (" + session.path + ")");
        setNetStatus("The other player is back");
    }
}

// ---- the local network ----

void answerQueries(uint64_t now) {
    uint8_t buffer[UDP_DATAGRAM_MAX];
    NetAddress from;
    for (int i = 0; i < 64; ++i) {
        const long got = udpReceive(net.answering, from, buffer, sizeof buffer);
        if (got < 0) break;
        DiscoveryAnswer a;
        if (!decodeDiscoveryQuery(buffer, static_cast<size_t>(got), a.nonce)) continue;
        // Only a host that waits for a player answers, within its budget.
        if (session.role != NetRole::HOST || session.connected || net.linkOpen) continue;
        if (!discoveryMayAnswer(net.budget, now)) continue;
        // The answer leaves from the discovery port, so the port to join has to be carried inside
        // it.
        a.port = session.port;
        a.byCode = !session.joinCode.empty();
        a.name = net.localName;
        const std::vector<uint8_t> bytes = encodeDiscoveryAnswer(a);
        udpSend(net.answering, from, bytes.data(), bytes.size());
    }
}

void searchNetwork(uint64_t now) {
    if (now - net.lastQuery >= QUERY_EVERY_MS) {
        net.lastQuery = now;
        const std::vector<uint8_t> query = encodeDiscoveryQuery(net.queryNonce);
        for (const NetAddress& to : udpBroadcastTargets(DISCOVERY_PORT)) udpSend(net.looking, to, query.data(), query.size());
    }
    uint8_t buffer[UDP_DATAGRAM_MAX];
    NetAddress from;
    for (int i = 0; i < 64; ++i) {
        const long got = udpReceive(net.looking, from, buffer, sizeof buffer);
        if (got < 0) break;
        DiscoveryAnswer a;
        if (!decodeDiscoveryAnswer(buffer, static_cast<size_t>(got), a)) continue;
        bool ours = true;
        // An answer to an earlier search or to another machine's query carries a different nonce
        // and is skipped.
        for (int k = 0; k < 16; ++k) ours = ours && a.nonce[k] == net.queryNonce[k];
        if (!ours) continue;
        // The address comes from the sender and the port from the answer. Their text identifies a
        // race, so a host that answers again updates its entry in place and the list stays in
        // order of first hearing.
        NetAddress host = from;
        host.port = a.port;
        const std::string address = addressText(host);
        FoundRace* known = nullptr;
        for (FoundRace& r : net.found)
            if (r.address == address) known = &r;
        if (known == nullptr) {
            // A full list turns away newcomers but still refreshes the races it holds; room comes
            // when one of them expires.
            if (net.found.size() >= MOST_FOUND) continue;
            net.found.push_back(FoundRace{address, a.name, a.byCode, now});
        } else {
            known->name = a.name;
            known->byCode = a.byCode;
            known->heardAtMs = now;
        }
    }
    // A race last heard at 10000 may miss the queries at 11000 and 12000; without an answer to the
    // one at 13000 it goes once the clock passes 13500.
    std::erase_if(net.found, [&](const FoundRace& r) { return now - r.heardAtMs > FOUND_FOR_MS; });
}

}  // namespace

bool startHosting(uint16_t port, const std::string& server, bool anyPortIfTaken) {
    stopNet();
    // Cleared after stopNet, whose servicing can set a failure of its own if the old opponent
    // leaves meanwhile.
    session.failure.clear();
    if (!linkLibraryReady()) return cannotStart("Not hosting", "the secure link's library cannot start");
    std::string error;
    // Port 0 lets the system choose a free port, which is why the real number is read back from
    // the socket below.
    if (!udpOpen(net.socket, port, error) && !(anyPortIfTaken && udpOpen(net.socket, 0, error)))
        return cannotStart("Not hosting", "cannot listen on UDP port " + std::to_string(port) + " (" + error + ")");
    udpStampArrivals(net.socket);
    session.role = NetRole::HOST;
    session.port = udpLocalPort(net.socket);
    net.publicKnown = false;
    std::string why;
    // A server that cannot be found does not stop the hosting: the reason is kept for the screen
    // and the host waits by address.
    if (!findServer(server, why)) {
        say("no join code: " + why + "; a player can still join by address");
        session.failure = "No join code: " + why;
    }
    session.directAddresses.clear();
    for (const NetAddress& a : udpLocalAddresses(session.port)) {
        if (static_cast<int>(session.directAddresses.size()) >= MOST_ADDRESSES_SHOWN) break;
        session.directAddresses.push_back(addressText(a));
        say("direct address " + session.directAddresses.back());
    }
    say("waiting for a player on UDP port " + std::to_string(session.port));
    // Without the discovery port (another program has it alone) the host is
    // still found by code and by address.
    udpOpenShared(net.answering, DISCOVERY_PORT, error);
    // Comes last because it reads the port and whether a server was found.
    waitForJoiner(nowMs());
    return true;
}

// True means only that the attempt has begun; serviceNet brings its outcome. Names are resolved
// before the socket is opened, and a target given as an address makes no use of the server.
bool startJoining(const std::string& target, uint16_t defaultPort, const std::string& server) {
    stopNet();
    session.failure.clear();
    session.target = target;
    if (!linkLibraryReady()) return cannotStart("Not joined", "the secure link's library cannot start");
    const bool byCode = looksLikeJoinCode(target);
    std::string why, code;
    NetAddress host;
    if (byCode) {
        if (server.empty())
            return cannotStart("Not joined", "joining by code needs a server: online_server = HOST[:PORT] in the settings");
        if (!findServer(server, why)) return cannotStart("Not joined", "no server: " + why);
        parseJoinCode(target, code);
    } else if (!resolveText(target, defaultPort, host, why)) {
        return cannotStart("Not joined", why);
    }
    std::string error;
    if (!udpOpen(net.socket, 0, error)) return cannotStart("Not joined", "cannot open a UDP socket (" + error + ")");
    udpStampArrivals(net.socket);
    session.role = NetRole::JOIN;
    session.port = udpLocalPort(net.socket);
    if (byCode)
        pathJoinByCode(net.path, nowMs(), net.server, code);
    else
        pathJoinDirect(net.path, nowMs(), host);
    sendWire();
    setNetStatus("Joining " + target);
    return true;
}

bool netJoinCodeFrom(const std::string& typed, std::string& code) { return parseJoinCode(typed, code); }

void stopNet() {
    if (net.socket.fd >= 0 && net.path.link.state == LinkState::OPEN) {
        // A short grace for what is still on its way (the race's last word):
        // the other side notices the silence anyway if it is lost.
        const uint64_t start = nowMs();
        // May hold the caller for about 400 ms. serviceNet can itself close the connection here;
        // the fresh path then has nothing unacknowledged and the loop ends.
        while (!net.path.link.unacked.empty() && nowMs() - start < 400) {
            udpWait(net.socket, 10);
            serviceNet();
        }
        pathClose(net.path, nowMs());
        sendWire();
    }
    closeEverything();
    // After the grace loop, which may have delivered more events.
    inbox.clear();
}

bool netActive() { return session.role != NetRole::OFFLINE; }

// Unlike stopNet, this gives unacknowledged messages no time to arrive, and no PEER_LEFT event is
// put in the inbox.
void leavePeer() {
    if (net.socket.fd < 0) return;
    const uint64_t now = nowMs();
    pathClose(net.path, now);
    sendWire();
    if (session.role == NetRole::HOST) {
        waitForJoiner(now);
    } else {
        closeEverything();
        setNetStatus("Left the other player");
    }
}

const NetSession& netSession() { return session; }

void setNetIdentity(uint16_t protocol, const std::string& gameVersion) {
    session.protocol = protocol;
    session.gameVersion = gameVersion;
}

// Trailing spaces are dropped, and a blank name becomes empty. A connected opponent is not told;
// the name is used at the next handshake and in discovery answers.
void setNetPlayerName(const std::string& name) {
    const size_t end = name.find_last_not_of(' ');
    net.localName = end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

bool takeNetEvent(NetEvent& event) {
    if (inbox.empty()) return false;
    event = inbox.front();
    inbox.pop_front();
    return true;
}

// Reading the line clears the flag, so of several changes between two calls only the last is seen.
bool takeNetStatusChange(std::string& line) {
    if (!session.statusChanged) return false;
    session.statusChanged = false;
    line = session.statusLine;
    return true;
}

// Discovery comes first because it has its own sockets and must run without a connection. Then
// arrivals are fed to the path, its timers run, decoded messages are handled, the state is checked
// against the limits, and what all this queued is sent.
void serviceNet() {
    const uint64_t now = nowMs();
    if (net.answering.fd >= 0) answerQueries(now);
    if (net.looking.fd >= 0) searchNetwork(now);
    if (net.socket.fd < 0) return;
    uint8_t buffer[UDP_DATAGRAM_MAX];
    NetAddress from;
    for (int i = 0; i < RECEIVE_BUDGET; ++i) {
        uint64_t ageMicros = 0;
        const long got = udpReceive(net.socket, from, buffer, sizeof buffer, &ageMicros);
        if (got < 0) break;
        // Taken as of its arrival: the round trip and the other side's
        // holding time are then the line's, not this loop's.
        const uint64_t now = nowMs();
        // At 5000 with an age of 12000 microseconds the arrival is 4988; if the datagram before
        // was stamped 4990, the link is given 4990. The cap on the age keeps the result at 1000 or
        // more.
        const uint64_t arrived = now - std::min<uint64_t>(ageMicros / 1000, now - 1000);
        pathReceive(net.path, std::max(arrived, net.lastArrival), from, buffer, static_cast<size_t>(got));
        net.lastArrival = std::max(arrived, net.lastArrival);
    }
    pathPoll(net.path, nowMs());
    takeMessages(now);
    if (net.socket.fd >= 0) checkLink(nowMs());
    sendWire();
}

// False when no link is open, the message cannot be encoded or the link does not take it. The
// flush sends it within this call, without waiting for the next serviceNet.
bool sendNetMessage(const NetMessage& message, bool reliable) {
    if (net.socket.fd < 0 || net.path.link.state != LinkState::OPEN) return false;
    PacketBytes bytes;
    if (!encodeMessage(message, bytes)) return false;
    const uint64_t now = nowMs();
    const bool sent = reliable ? linkSendReliable(net.path.link, now, bytes.bytes, bytes.size)
                               : linkSendUnreliable(net.path.link, now, bytes.bytes, bytes.size);
    pathFlush(net.path, now);
    sendWire();
    return sent;
}

void sendMenuState(bool ready, const std::string& name) {
    NetMessage m;
    m.type = MessageType::MENU;
    m.ready = ready;
    m.name = name.substr(0, MAX_NAME_BYTES);
    sendNetMessage(m, true);
}

void forgetPeerReady() { session.peerReady = false; }

void noteRaceAgreed(const NetMessage& start) {
    session.raced = true;
    session.lastStart = start;
}

// checkLink notices the raised rekey count at a later service and carries the old link's figures
// over.
void netRaceOver() {
    if (!session.connected || net.path.link.state != LinkState::OPEN) return;
    pathRekey(net.path, nowMs());
    sendWire();
}

uint32_t netRoundTripMs() { return linkRoundTripMs(net.path.link); }

bool netRoundTripMeasured() { return net.path.link.state == LinkState::OPEN && net.path.link.haveRtt; }

uint32_t netPeerSilenceMs() { return net.socket.fd >= 0 ? linkSilenceMs(net.path.link, nowMs()) : 0; }

void setNetStatus(const std::string& line) {
    session.statusLine = line;
    session.statusChanged = true;
}

void peerHasLeft() {
    say("The other player has left");
    const uint64_t now = nowMs();
    pathClose(net.path, now);
    sendWire();
    // Read before closeEverything sets the role to OFFLINE.
    const bool hosting = session.role == NetRole::HOST;
    if (hosting)
        waitForJoiner(now);
    else
        closeEverything();
    // Set last, because waitForJoiner writes its own status line, which would otherwise hide the
    // departure.
    session.failure = "The other player has left";
    setNetStatus("The other player has left");
    // After whatever it said last (a QUIT arriving with the goodbye).
    deliver(NetEvent{NetEvent::Kind::PEER_LEFT, {}});
}

bool netMoveToNewPort() {
    UdpSocket fresh;
    std::string error;
    // The new socket is opened before the old one is closed, so a failure leaves the connection
    // working on its old port.
    if (net.socket.fd < 0 || !udpOpen(fresh, 0, error)) return false;
    udpStampArrivals(fresh);
    udpClose(net.socket);
    net.socket = fresh;
    session.port = udpLocalPort(net.socket);
    return true;
}

// Rekeys and wrong-channel messages are counted straight into the carried figures, so only the
// other three need the current link's share.
NetLinkFigures netLinkFigures() {
    NetLinkFigures f = net.carried;
    f.dropped += net.path.link.stats.dropped;
    f.replays += net.path.link.stats.replays;
    f.addressChanges += net.path.link.stats.addressChanges;
    return f;
}

bool startLookingForRaces() {
    stopLookingForRaces();
    std::string error;
    if (!udpOpenBroadcaster(net.looking, error)) {
        session.failure = "cannot search the local network (" + error + ")";
        say(session.failure);
        return false;
    }
    std::random_device random;
    for (uint8_t& b : net.queryNonce) b = static_cast<uint8_t>(random());
    // With the last query at 0 the interval has already passed, so the serviceNet below sends the
    // first query at once.
    net.lastQuery = 0;
    net.found.clear();
    serviceNet();
    return true;
}

void stopLookingForRaces() {
    udpClose(net.looking);
    net.found.clear();
}

// This is the live list: serviceNet may move or erase entries, so no reference to one should be
// kept across it.
const std::vector<FoundRace>& racesFound() { return net.found; }
