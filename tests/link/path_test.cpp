// Join codes, the rendezvous datagrams, and two players meeting through the
// server logic in memory: a direct path where one opens, the relay where
// none does, a router's new mapping mid-race, and a wrong code.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>

#include "net/link/link_path.h"
#include "server/server_core.h"

namespace {

NetAddress at(uint8_t a, uint16_t port) {
    NetAddress n;
    n.family = 4;
    n.ip[0] = 203, n.ip[1] = 0, n.ip[2] = 113, n.ip[3] = a;
    n.port = port;
    return n;
}

struct World {
    Server server;
    LinkPath host, join;
    NetAddress serverAt = at(1, DEFAULT_RENDEZVOUS_PORT), hostAt = at(2, 1111), joinAt = at(3, 2222);
    uint64_t now = 10000;
    bool directBlocked = false;  // routers that give every destination its own port
    bool serverDown = false;     // killed, and not started again yet
    // A side that is a web page: it reaches the server alone, through its
    // door, where it has a door's address.
    bool hostIsPage = false, joinIsPage = false;
    int pageStrayDatagrams = 0;  // datagrams a page sent to anything but the server
    World() { serverStart(server, now, ServerLimits{}); }

    NetAddress seenAt(const NetAddress& a) const {
        NetAddress seen = a;
        seen.door = (sameAddress(a, hostAt) && hostIsPage) || (sameAddress(a, joinAt) && joinIsPage) ? 1 : 0;
        return seen;
    }
    void deliver(const NetAddress& from, const LinkDatagram& d) {
        const bool fromPage = (hostIsPage && sameAddress(from, hostAt)) || (joinIsPage && sameAddress(from, joinAt));
        if (fromPage && !sameAddress(d.to, serverAt)) {
            ++pageStrayDatagrams;
            return;
        }
        NetAddress to = d.to;
        if (sameAddress(from, serverAt) && to.door != 0) to.door = 0;  // through the door, to its page
        else if (to.door != 0) return;                                  // nobody else can reach a door's address
        const bool direct = !sameAddress(from, serverAt) && !sameAddress(to, serverAt);
        if (direct ? directBlocked : serverDown) return;
        if (sameAddress(to, serverAt))
            serverReceive(server, now, seenAt(from), d.bytes.data(), d.bytes.size());
        else if (sameAddress(to, hostAt))
            pathReceive(host, now, from, d.bytes.data(), d.bytes.size());
        else if (sameAddress(to, joinAt))
            pathReceive(join, now, from, d.bytes.data(), d.bytes.size());
    }
    void step(uint32_t ms = 10) {
        now += ms;
        serverTick(server, now);
        pathPoll(host, now);
        pathPoll(join, now);
        for (int round = 0; round < 10; ++round) {
            auto h = std::move(host.wire), j = std::move(join.wire);
            host.wire.clear(), join.wire.clear();
            auto s = std::move(server.out);
            server.out.clear();
            if (h.empty() && j.empty() && s.empty()) break;
            for (const auto& d : h) deliver(hostAt, d);
            for (const auto& d : j) deliver(joinAt, d);
            for (const auto& d : s) deliver(serverAt, {d.to, d.bytes});
        }
    }
    bool runUntil(const std::function<bool()>& done, uint32_t limitMs) {
        for (uint32_t t = 0; t < limitMs; t += 10) {
            if (done()) return true;
            step();
        }
        return done();
    }
    bool bothOpen() { return host.link.state == LinkState::OPEN && join.link.state == LinkState::OPEN; }
    // Host and joiner by code, linked (direct unless blocked).
    void meet() {
        const std::string code = makeJoinCode();
        pathHostByCode(host, now, serverAt, code, false);
        ASSERT_TRUE(runUntil([&] { return host.rendezvous.state == RendezvousState::WAITING; }, 1000));
        pathJoinByCode(join, now, serverAt, code);
        ASSERT_TRUE(runUntil([&] { return bothOpen(); }, 5000));
    }
    // A race's traffic: an input each way every 40 ms, for `ms`.
    void race(uint32_t ms) {
        const uint8_t input[40] = {1};
        for (uint32_t t = 0; t < ms; t += 40) {
            for (LinkPath* p : {&host, &join}) {
                linkSendUnreliable(p->link, now, input, sizeof input);
                pathFlush(*p, now);
                p->link.received.clear();
            }
            for (int i = 0; i < 4; ++i) step();
        }
    }
};

std::string exchange(World& w) {
    const std::string m = "hello";
    linkSendReliable(w.join.link, w.now, reinterpret_cast<const uint8_t*>(m.data()), m.size());
    pathFlush(w.join, w.now);
    w.runUntil([&] { return !w.host.link.received.empty(); }, 3000);
    if (w.host.link.received.empty()) return "";
    const auto& b = w.host.link.received.front().bytes;
    std::string got(b.begin(), b.end());
    w.host.link.received.pop_front();
    return got;
}

}  // namespace

TEST(JoinCode, IsShortReadableAndParsedForgivingly) {
    ASSERT_TRUE(linkLibraryReady());
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string code = makeJoinCode();
        ASSERT_EQ(code.size(), 9u);
        ASSERT_TRUE(looksLikeJoinCode(code)) << code;
        seen.insert(code);
    }
    EXPECT_EQ(seen.size(), 200u);
    const std::string alphabet = JOIN_CODE_ALPHABET;
    for (char c : std::string("0O1IL2Z5S6G8BUVQ")) EXPECT_EQ(alphabet.find(c), std::string::npos) << c;
    struct Case {
        const char* text;
        const char* code;  // nullptr: not a code
        bool looks;        // taken as a code by --join
    };
    const Case cases[] = {
        {"ACDE-FHJK", "ACDE-FHJK", true}, {"acde-fhjk", "ACDE-FHJK", true}, {"ACDEFHJK", "ACDE-FHJK", false},
        {"acde fhjk", "ACDE-FHJK", false}, {"ACDE-FHJ", nullptr, false},     {"ACDE-FHJKM", nullptr, false},
        {"ACD0-FHJK", nullptr, false},     {"example.org", nullptr, false},  {"10.0.0.1:27960", nullptr, false},
        {"[::1]:27960", nullptr, false},
    };
    for (const Case& c : cases) {
        std::string code;
        EXPECT_EQ(parseJoinCode(c.text, code), c.code != nullptr) << c.text;
        if (c.code != nullptr) {
            EXPECT_EQ(code, c.code);
        }
        EXPECT_EQ(looksLikeJoinCode(c.text), c.looks) << c.text;
    }
    uint8_t id1[LOOKUP_ID_BYTES], id2[LOOKUP_ID_BYTES], id3[LOOKUP_ID_BYTES], k1[32], k2[32], k3[32];
    deriveJoinKeys("ACDE-FHJK", id1, k1);
    deriveJoinKeys("acdefhjk", id2, k2);
    deriveJoinKeys("ACDE-FHJM", id3, k3);
    EXPECT_EQ(std::memcmp(id1, id2, sizeof id1), 0);
    EXPECT_EQ(std::memcmp(k1, k2, sizeof k1), 0);
    EXPECT_NE(std::memcmp(id1, id3, sizeof id1), 0);
    EXPECT_NE(std::memcmp(k1, k3, sizeof k1), 0);
    EXPECT_NE(std::memcmp(id1, k1, sizeof id1), 0);  // what the server sees says nothing of the key
}

TEST(Rendezvous, DatagramsDecodeOnlyAsTheyWereEncoded) {
    RendezvousRequest q;
    q.kind = RendezvousKind::LOOKUP;
    q.nonce[0] = 5, q.lookupId[15] = 9, q.cookie[3] = 1;
    const auto bytes = encodeRequest(q);
    RendezvousRequest back;
    ASSERT_TRUE(decodeRequest(bytes.data(), bytes.size(), back));
    EXPECT_EQ(back.lookupId[15], 9);
    EXPECT_FALSE(decodeRequest(bytes.data(), bytes.size() - 1, back));
    RendezvousAnswer a;
    a.kind = RendezvousKind::PEER;
    a.peer = at(7, 7);
    a.yours = at(8, 8);
    a.token[0] = 0x42;
    const auto answer = encodeAnswer(a);
    EXPECT_LE(answer.size(), RENDEZVOUS_REQUEST_BYTES);
    RendezvousAnswer got;
    ASSERT_TRUE(decodeAnswer(answer.data(), answer.size(), got));
    EXPECT_TRUE(sameAddress(got.peer, a.peer));
    EXPECT_EQ(got.token[0], 0x42);
    for (size_t cut = 0; cut < answer.size(); ++cut) EXPECT_FALSE(decodeAnswer(answer.data(), cut, got)) << cut;
    auto bad = answer;
    bad[10] = 0x77;  // a status that does not exist
    EXPECT_FALSE(decodeAnswer(bad.data(), bad.size(), got));
}

TEST(LinkPath, MeetsByCodeDirectWhereItCanAndThroughTheRelayWhereItCannot) {
    ASSERT_TRUE(linkLibraryReady());
    for (bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "relayed" : "direct");
        World w;
        w.directBlocked = blocked;
        const std::string code = makeJoinCode();
        pathHostByCode(w.host, w.now, w.serverAt, code, false);
        ASSERT_TRUE(w.runUntil([&] { return w.host.rendezvous.state == RendezvousState::WAITING; }, 1000));
        EXPECT_TRUE(sameAddress(w.host.rendezvous.yours, w.hostAt));
        pathJoinByCode(w.join, w.now, w.serverAt, code);
        ASSERT_TRUE(w.runUntil([&] { return w.bothOpen(); }, 5000));
        EXPECT_STREQ(pathKind(w.join), blocked ? "relay" : "direct");
        EXPECT_STREQ(pathKind(w.host), blocked ? "relay" : "direct");
        EXPECT_LT(w.join.openedAt - w.join.pairedAt, blocked ? DIRECT_PATH_WAIT_MS + 200 : 100u);
        EXPECT_EQ(exchange(w), "hello");
        EXPECT_EQ(w.server.stats.relayed > 0, blocked);
        // The host's code is gone from the server once the race is on.
        w.step();
        EXPECT_TRUE(w.server.registrations.empty());
    }
}

TEST(LinkPath, APageMeetsAPlayerThroughTheRelayAtOnceAndSendsOnlyToTheServer) {
    struct Case {
        const char* name;
        bool hostIsPage, joinIsPage;
    };
    for (const Case& c : {Case{"page hosts", true, false}, Case{"page joins", false, true},
                          Case{"page against page", true, true}}) {
        SCOPED_TRACE(c.name);
        World w;
        w.hostIsPage = c.hostIsPage;
        w.joinIsPage = c.joinIsPage;
        const std::string code = makeJoinCode();
        pathHostByCode(w.host, w.now, w.serverAt, code, false);
        ASSERT_TRUE(w.runUntil([&] { return w.host.rendezvous.state == RendezvousState::WAITING; }, 1000));
        // A page's own address is nothing it could give a player to join by.
        EXPECT_EQ(w.host.rendezvous.yours.family, c.hostIsPage ? 0 : 4);
        pathJoinByCode(w.join, w.now, w.serverAt, code);
        ASSERT_TRUE(w.runUntil([&] { return w.bothOpen(); }, 3000));
        // Straight to the relay: no wait for a direct path that cannot open.
        EXPECT_LT(w.join.openedAt - w.join.pairedAt, 200u);
        EXPECT_STREQ(pathKind(w.host), "relay");
        EXPECT_STREQ(pathKind(w.join), "relay");
        EXPECT_EQ(exchange(w), "hello");
        w.race(3000);
        w.host.link.received.clear();
        EXPECT_EQ(exchange(w), "hello");
        EXPECT_EQ(w.pageStrayDatagrams, 0);
    }
}

TEST(LinkPath, ANewMappingMidRaceCarriesOnThroughTheRelay) {
    World w;
    const std::string code = makeJoinCode();
    pathHostByCode(w.host, w.now, w.serverAt, code, false);
    w.runUntil([&] { return w.host.rendezvous.state == RendezvousState::WAITING; }, 1000);
    pathJoinByCode(w.join, w.now, w.serverAt, code);
    ASSERT_TRUE(w.runUntil([&] { return w.bothOpen(); }, 3000));
    ASSERT_STREQ(pathKind(w.join), "direct");
    // Minutes of a direct race: the relay's pair is kept for the moment it is needed.
    for (int i = 0; i < 2400; ++i) w.step(50);
    EXPECT_GT(w.server.stats.relayed, 0u);  // the keep-alives alone: two sides, one every 15 s
    EXPECT_LE(w.server.stats.relayed, 2u * 120 / 15);
    EXPECT_EQ(w.server.pairs.size(), 1u);
    EXPECT_STREQ(pathKind(w.join), "direct");
    // The joiner's router gives it a new port, and the host's router lets
    // nothing in from there: the link finds its way through the relay.
    w.joinAt = at(3, 3333);
    w.directBlocked = true;
    w.runUntil([&] { return false; }, 3000);
    EXPECT_EQ(exchange(w), "hello");
    EXPECT_STREQ(pathKind(w.host), "relay");
    EXPECT_GT(w.server.stats.relayMoved, 0u);
    EXPECT_EQ(w.host.link.state, LinkState::OPEN);
}

TEST(LinkPath, AWrongOrUnknownCodeSaysSo) {
    World w;
    pathHostByCode(w.host, w.now, w.serverAt, "ACDE-FHJK", false);
    w.runUntil([&] { return w.host.rendezvous.state == RendezvousState::WAITING; }, 1000);
    pathJoinByCode(w.join, w.now, w.serverAt, "ACDE-FHJM");
    w.runUntil([&] { return w.join.rendezvous.state == RendezvousState::FAILED; }, 2000);
    EXPECT_EQ(pathFailure(w.join), "no race waits under that code");
    // No server at all.
    LinkPath lone;
    pathJoinByCode(lone, w.now, at(99, 9), "ACDE-FHJK");
    for (uint64_t t = w.now; t < w.now + RENDEZVOUS_ANSWER_LIMIT_MS + 100; t += 50) pathPoll(lone, t);
    EXPECT_NE(pathFailure(lone).find("no answer from the server"), std::string::npos);
}

namespace {

void sendNumbered(World& w, LinkPath& p, int n) {
    const std::string m = std::to_string(n);
    ASSERT_TRUE(linkSendReliable(p.link, w.now, reinterpret_cast<const uint8_t*>(m.data()), m.size()));
    pathFlush(p, w.now);
}

std::vector<int> takeNumbered(LinkPath& p) {
    std::vector<int> got;
    for (const LinkMessage& m : p.link.received)
        if (m.reliable) got.push_back(std::stoi(std::string(m.bytes.begin(), m.bytes.end())));
    p.link.received.clear();
    return got;
}

}  // namespace

// Between races the path makes a new link (fresh keys, the rematch key as
// the code) beside the one in use and moves over: whoever moves first,
// direct or relayed, every message sent meanwhile arrives once and in
// order, and the old keys are gone a while later.
TEST(LinkPath, EachRaceAfterTheFirstGetsAFreshLinkAndLosesNothingOnTheWay) {
    for (bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "relayed" : "direct");
        World w;
        w.directBlocked = blocked;
        const std::string code = makeJoinCode();
        pathHostByCode(w.host, w.now, w.serverAt, code, false);
        ASSERT_TRUE(w.runUntil([&] { return w.host.rendezvous.state == RendezvousState::WAITING; }, 1000));
        pathJoinByCode(w.join, w.now, w.serverAt, code);
        ASSERT_TRUE(w.runUntil([&] { return w.bothOpen(); }, 5000));
        uint8_t oldKey[LINK_KEY_BYTES];
        std::memcpy(oldKey, w.host.link.keys.send, LINK_KEY_BYTES);
        std::vector<int> atHost, atJoin;
        int sent = 0;
        // A message every few steps: the move waits for a moment with
        // nothing unacknowledged, which a trickle of control messages leaves.
        for (int step = 0; step < 120; ++step) {
            if (step == 5) pathRekey(w.host, w.now);
            if (step == 12) pathRekey(w.join, w.now);
            if (step % 4 == 0) {
                sendNumbered(w, w.host, sent);
                sendNumbered(w, w.join, sent);
                ++sent;
            }
            w.step();
            for (int n : takeNumbered(w.host)) atHost.push_back(n);
            for (int n : takeNumbered(w.join)) atJoin.push_back(n);
        }
        w.runUntil([&] { return static_cast<int>(atHost.size()) == sent && static_cast<int>(atJoin.size()) == sent; },
                   3000);
        for (int n : takeNumbered(w.host)) atHost.push_back(n);
        for (int n : takeNumbered(w.join)) atJoin.push_back(n);
        std::vector<int> all(static_cast<size_t>(sent));
        for (int i = 0; i < sent; ++i) all[static_cast<size_t>(i)] = i;
        EXPECT_EQ(atHost, all);
        EXPECT_EQ(atJoin, all);
        EXPECT_EQ(w.host.rekeys, 1u);
        EXPECT_EQ(w.join.rekeys, 1u);
        EXPECT_TRUE(w.bothOpen());
        EXPECT_NE(std::memcmp(oldKey, w.host.link.keys.send, LINK_KEY_BYTES), 0);
        EXPECT_STREQ(pathKind(w.join), blocked ? "relay" : "direct");
        w.runUntil([&] { return !w.host.retiringKept && !w.join.retiringKept; }, RETIRING_LINK_MS + 1000);
        EXPECT_FALSE(w.host.retiringKept);
        EXPECT_EQ(exchange(w), "hello");
        // A goodbye on the new link is the other side leaving.
        pathClose(w.join, w.now);
        w.step();
        EXPECT_TRUE(pathPeerGone(w.host));
    }
}

// A side whose opponent never makes the new link keeps racing on the old
// one; an opponent that leaves meanwhile is seen to leave.
TEST(LinkPath, ANewLinkThatNeverOpensChangesNothing) {
    World w;
    const std::string code = makeJoinCode();
    pathHostByCode(w.host, w.now, w.serverAt, code, false);
    w.runUntil([&] { return w.host.rendezvous.state == RendezvousState::WAITING; }, 1000);
    pathJoinByCode(w.join, w.now, w.serverAt, code);
    ASSERT_TRUE(w.runUntil([&] { return w.bothOpen(); }, 3000));
    pathRekey(w.join, w.now);
    w.runUntil([&] { return false; }, LINK_HANDSHAKE_LIMIT_MS + 500);
    EXPECT_FALSE(w.join.nextStarted);  // given up
    EXPECT_EQ(w.join.rekeys, 0u);
    EXPECT_EQ(exchange(w), "hello");
    pathRekey(w.host, w.now);
    w.step();
    pathClose(w.join, w.now);
    w.step();
    EXPECT_TRUE(pathPeerGone(w.host));
}

// A direct race whose direct way is lost for a moment goes through the
// relay meanwhile, and back to the direct way once it works again: the
// relay does not carry the rest of the race.
TEST(LinkPath, AMomentsCutGoesThroughTheRelayAndBackToTheDirectWay) {
    World w;
    w.meet();
    w.race(2000);
    ASSERT_STREQ(pathKind(w.host), "direct");
    w.directBlocked = true;
    w.race(2000);
    EXPECT_STREQ(pathKind(w.host), "relay");
    EXPECT_STREQ(pathKind(w.join), "relay");
    w.directBlocked = false;
    w.race(3000);
    EXPECT_STREQ(pathKind(w.host), "direct");
    EXPECT_STREQ(pathKind(w.join), "direct");
    const uint64_t relayed = w.server.stats.relayed;
    w.race(20000);
    EXPECT_STREQ(pathKind(w.join), "direct");
    // The relay's keep-alives, not the race.
    EXPECT_LE(w.server.stats.relayed - relayed, 2u * 20 / 15 + 2);
    EXPECT_EQ(w.host.link.state, LinkState::OPEN);
}

// A race through the relay when the server is killed and started again a
// few seconds later, with nothing kept: both players ask for their pair
// again, and the race goes on through the new server under the same tokens.
TEST(LinkPath, ARelayedPairFindsItsWayBackThroughARestartedServer) {
    World w;
    w.directBlocked = true;
    w.meet();
    ASSERT_STREQ(pathKind(w.join), "relay");
    w.race(2000);
    w.serverDown = true;
    w.race(3000);
    serverStart(w.server, w.now, ServerLimits{});
    w.serverDown = false;
    const uint64_t restarted = w.now;
    ASSERT_TRUE(w.runUntil([&] { return linkSilenceMs(w.host.link, w.now) < 100 && linkSilenceMs(w.join.link, w.now) < 100; },
                           5000));
    EXPECT_LT(w.now - restarted, 2500u);
    EXPECT_EQ(w.server.stats.pairedAgain, 1u);
    EXPECT_EQ(w.server.pairs.size(), 1u);
    EXPECT_TRUE(w.server.halves.empty());
    EXPECT_EQ(exchange(w), "hello");
    w.race(LINK_GIVE_UP_MS + 1000);
    EXPECT_TRUE(w.bothOpen());
    EXPECT_STREQ(pathKind(w.host), "relay");
}
