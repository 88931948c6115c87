// Online sessions as values: a host and a joiner held side by side in one
// process, over the loopback address and the scripted clock (the sessions
// read time through the platform seam, so a second of silence passes at
// once), linking, naming each other, waiting out silence, and the host
// waiting again when its player leaves, its line saying where it waits; a
// third session knocking on a full race is refused and named. And which
// "busy" answers go to the linked player's own other path.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "net/session.h"
#include "shell/base/platform.h"
#include "shell/base/platform_scripted.h"

namespace {

using Sessions = std::vector<NetSession*>;

// Frames of 10 ms on the scripted clock, the first session waiting out
// each as a race's frame does (serviced as datagrams come, the clock moved
// by the wait) and the others serviced after it, until `done` (false when
// it never was within `seconds`).
bool serviceUntil(const Sessions& sessions, const std::function<bool()>& done, double seconds = 5) {
    const double start = timerSeconds();
    while (timerSeconds() - start < seconds) {
        if (done()) return true;
        serviceNetUntil(*sessions[0], timerSeconds(), 0.01);
        for (size_t i = 1; i < sessions.size(); ++i) serviceNet(*sessions[i]);
    }
    return done();
}

bool hasEvent(NetSession& s, NetEvent::Kind kind) {
    NetEvent event;
    while (takeNetEvent(s, event))
        if (event.kind == kind) return true;
    return false;
}

TEST(NetSession, TwoSessionsInOneProcessLinkWaitOutSilenceAndPart) {
    scriptedReset();
    auto host = std::make_unique<NetSession>();
    auto join = std::make_unique<NetSession>();
    setNetPlayerName(*host, "Ann");
    setNetPlayerName(*join, "Bob");
    ASSERT_TRUE(startHosting(*host, 0, "", true));
    ASSERT_TRUE(startJoining(*join, "127.0.0.1:" + std::to_string(host->port), 0, ""));
    const Sessions both{host.get(), join.get()};
    ASSERT_TRUE(serviceUntil(both, [&] { return host->connected && join->connected; }));
    ASSERT_TRUE(serviceUntil(both, [&] { return host->peerName == "Bob" && join->peerName == "Ann"; }));
    EXPECT_EQ(host->path, "direct");

    // The joiner silent for over a second of the scripted clock: the host
    // says it waits; serviced again, it is back.
    scriptedAdvance(1.2);
    serviceNet(*host);
    EXPECT_EQ(host->statusLine, "Waiting for the other player...");
    ASSERT_TRUE(serviceUntil(both, [&] { return host->statusLine == "The other player is back"; }));

    // A third machine is refused, and the host says so.
    auto third = std::make_unique<NetSession>();
    ASSERT_TRUE(startJoining(*third, "127.0.0.1:" + std::to_string(host->port), 0, ""));
    testing::internal::CaptureStderr();
    const Sessions three{host.get(), join.get(), third.get()};
    EXPECT_TRUE(serviceUntil(three, [&] { return !netActive(*third); }));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("refused a third machine"), std::string::npos) << said;
    EXPECT_NE(third->failure.find("already has another player"), std::string::npos) << third->failure;
    EXPECT_TRUE(host->connected);

    // The joiner leaves: the host waits again, and its line says where.
    leavePeer(*join);
    ASSERT_TRUE(serviceUntil(both, [&] { return !host->connected; }));
    EXPECT_TRUE(hasEvent(*host, NetEvent::Kind::PEER_LEFT));
    EXPECT_EQ(host->role, NetRole::HOST);
    EXPECT_EQ(host->failure, "The other player has left");
    EXPECT_EQ(host->statusLine, "Player left; waiting on port " + std::to_string(host->port));
    EXPECT_FALSE(netActive(*join));
    stopNet(*host);
}

NetAddress address(const std::string& text) {
    NetAddress a;
    EXPECT_TRUE(parseNumericAddress(text, 0, a)) << text;
    return a;
}

NetAddress relayed(int slot) {
    NetAddress a = address("192.0.2.1:27961");
    a.relay = static_cast<uint8_t>(slot);
    return a;
}

// A host paired through the server with two joiners (pairs 1 and 2), the
// first of them linked, now heard through the relay: only the second and
// strangers are third machines.
TEST(NetSession, ABusyToTheLinkedPlayersOtherPathIsNoThirdMachine) {
    auto host = std::make_unique<NetSession>();
    NetConnection& c = host->net;
    c.path.rendezvous.pairs[0].used = true;
    c.path.rendezvous.pairs[0].peer = address("203.0.113.5:4000");
    c.path.rendezvous.pairs[1].used = true;
    c.path.rendezvous.pairs[1].peer = address("198.51.100.20:4100");
    c.joinedFrom = address("203.0.113.5:4000");
    c.path.link.peer = relayed(1);
    struct Case {
        const char* what;
        NetAddress to;
        bool linked;
    };
    const Case cases[] = {
        {"its direct address, as it linked", address("203.0.113.5:4000"), true},
        {"its relayed path", relayed(1), true},
        {"the other pair's relayed path", relayed(2), false},
        {"the other pair's address", address("198.51.100.20:4100"), false},
        {"a stranger", address("198.51.100.7:5000"), false},
        {"its address on another port", address("203.0.113.5:4001"), false},
    };
    for (const Case& k : cases) EXPECT_EQ(netBusyWentToLinkedPlayer(*host, k.to), k.linked) << k.what;
}

}  // namespace
