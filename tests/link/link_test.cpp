// The secure link between two in-memory ends: handshakes with and without a
// code, what a stranger's datagrams (replayed, forged, cut, reordered, from
// elsewhere, by the thousand) can and cannot do, address changes, outages
// and the reliable channel under loss.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "net/link/link.h"
#include "net/link/wire.h"

namespace {

// Runs two links against each other in memory by carrying datagrams from one side's out queue into
// linkReceive on the other, under a clock the tests move by hand. A test opens a Pair, sends, lets
// pump deliver or run pass time, then drains what arrived with takeAll. The wire hook sees each
// datagram that is properly addressed and can record or lose it. For hostile traffic the tests
// skip the pair and call linkReceive themselves with any bytes and source address they like.
NetAddress at(uint8_t last, uint16_t port) {
    NetAddress a;
    a.family = 4;
    a.ip[0] = 10, a.ip[1] = 0, a.ip[2] = 0, a.ip[3] = last;
    a.port = port;
    return a;
}

const NetAddress HOST_AT = at(1, 27960);
const NetAddress JOIN_AT = at(2, 40000);

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }
std::string textOf(const std::vector<uint8_t>& b) { return {b.begin(), b.end()}; }

// Both ends share the one clock, in milliseconds. Nothing moves by itself: sending only fills an
// out queue, and timers see a new time only through linkPoll or the now passed to a call.
struct Pair {
    Link host, join;
    uint64_t now = 1000;
    NetAddress joinFrom = JOIN_AT;  // where the joiner's datagrams seem to come from
    // Returns false to lose a datagram; may record it.
    std::function<bool(bool toHost, const LinkDatagram&)> wire = [](bool, const LinkDatagram&) { return true; };

    // Moves what each side sent to the other, until nothing moves.
    void pump() {
        // The limit keeps two ends that answer each other without end from hanging the test.
        for (int round = 0; round < 20; ++round) {
            // Both queues are taken before anything is delivered, because linkReceive may append
            // answers to the very queue being walked. Those answers travel in the next round.
            std::vector<LinkDatagram> toHost = std::move(join.out), toJoin = std::move(host.out);
            // A moved-from vector has no promised content, so it is emptied explicitly; leftovers
            // would be delivered twice.
            join.out.clear(), host.out.clear();
            if (toHost.empty() && toJoin.empty()) return;
            for (const LinkDatagram& d : toHost)
                if (sameAddress(d.to, HOST_AT) && wire(true, d))
                    linkReceive(host, now, joinFrom, d.bytes.data(), d.bytes.size());
            // The host's datagrams arrive only if addressed to joinFrom. After a test changes
            // joinFrom, whatever the host still sends to the old address is lost, as with a real
            // router.
            for (const LinkDatagram& d : toJoin)
                if (sameAddress(d.to, joinFrom) && wire(false, d))
                    linkReceive(join, now, HOST_AT, d.bytes.data(), d.bytes.size());
        }
    }
    void run(uint32_t ms, uint32_t step = 10) {
        // Time moves first, then both ends are polled at the same now, then their output is
        // delivered. The length is rounded up to whole steps: run(50) makes five steps of 10 ms,
        // while run(55) would make six.
        for (uint32_t t = 0; t < ms; t += step) {
            now += step;
            linkPoll(host, now);
            linkPoll(join, now);
            pump();
        }
    }
};

uint8_t CODE_KEY[LINK_KEY_BYTES] = {1, 2, 3, 4, 5, 6, 7, 8};
uint8_t OTHER_KEY[LINK_KEY_BYTES] = {9, 9, 9};

// A null key means joining or hosting without a code. This does not check that the link opened,
// since some callers expect it not to; they must test the state themselves.
void open(Pair& p, const uint8_t* hostPsk, const uint8_t* joinPsk, bool acceptPlain = true) {
    ASSERT_TRUE(linkLibraryReady());
    linkHost(p.host, p.now, hostPsk, acceptPlain);
    linkJoin(p.join, p.now, HOST_AT, joinPsk);
    p.pump();
    p.run(50);
}

// Empties the queue, so a second call returns only what came since. The flag tells the channel of
// the last message taken and stays untouched when there was none.
std::vector<std::string> takeAll(Link& link, bool* reliable = nullptr) {
    std::vector<std::string> got;
    while (!link.received.empty()) {
        if (reliable != nullptr) *reliable = link.received.front().reliable;
        got.push_back(textOf(link.received.front().bytes));
        link.received.pop_front();
    }
    return got;
}

// Tells whether the host holds state for a joiner whose handshake is unfinished.
bool anyPending(const Link& host) {
    for (const LinkPending& p : host.pending)
        if (p.used) return true;
    return false;
}

}  // namespace

TEST(Link, HandshakesWithAndWithoutACodeCarryBothChannels) {
    struct Case {
        const char* name;
        const uint8_t* hostPsk;
        const uint8_t* joinPsk;
        bool acceptPlain;
        bool opens;
    };
    // Equal keys open, and so does a joiner without a key where acceptPlain is set. A key that is
    // wrong or unexpected fails even with acceptPlain: it is never treated as a plain join.
    const Case cases[] = {
        {"by address", nullptr, nullptr, true, true},
        {"by code", CODE_KEY, CODE_KEY, false, true},
        {"by address to a host with a code that takes both", CODE_KEY, nullptr, true, true},
        {"by address to a host that takes only the code", CODE_KEY, nullptr, false, false},
        {"with the wrong code", CODE_KEY, OTHER_KEY, true, false},
        {"with a code to a host without one", nullptr, CODE_KEY, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        open(p, c.hostPsk, c.joinPsk, c.acceptPlain);
        ASSERT_EQ(p.host.state == LinkState::OPEN, c.opens);
        ASSERT_EQ(p.join.state == LinkState::OPEN, c.opens);
        if (!c.opens) {
            // The host kept nothing for the joiner that could not prove the code.
            EXPECT_FALSE(anyPending(p.host));
            // open has already used 50 ms, so this goes past the joiner's limit. The host does not
            // give up with it and stays in HANDSHAKE.
            p.run(LINK_HANDSHAKE_LIMIT_MS, 50);
            EXPECT_EQ(p.join.end, LinkEnd::NO_ANSWER);
            EXPECT_EQ(p.host.state, LinkState::HANDSHAKE);
            continue;
        }
        // One message on each channel, in opposite directions, so both sets of keys and both kinds
        // of delivery are used.
        const auto hello = bytesOf("HELLO"), inputs = bytesOf("inputs");
        ASSERT_TRUE(linkSendReliable(p.join, p.now, hello.data(), hello.size()));
        ASSERT_TRUE(linkSendUnreliable(p.host, p.now, inputs.data(), inputs.size()));
        p.pump();
        bool reliable = false;
        EXPECT_EQ(takeAll(p.host, &reliable), std::vector<std::string>{"HELLO"});
        EXPECT_TRUE(reliable);
        EXPECT_EQ(takeAll(p.join, &reliable), std::vector<std::string>{"inputs"});
        EXPECT_FALSE(reliable);
        // pump passes no time; this gives the acknowledgement of HELLO time to be sent and to
        // return.
        p.run(300);
        EXPECT_TRUE(p.join.unacked.empty());
        EXPECT_EQ(p.host.stats.dropped + p.join.stats.dropped, 0u);
    }
}

TEST(Link, DropsReplayedForgedCutAndStaleDatagramsAndTakesReordered) {
    Pair p;
    open(p, CODE_KEY, CODE_KEY);
    ASSERT_EQ(p.host.state, LinkState::OPEN);
    std::vector<LinkDatagram> seen;
    // Set only after open, so the recording holds no handshake datagrams.
    p.wire = [&](bool toHost, const LinkDatagram& d) {
        if (toHost) seen.push_back(d);
        return true;
    };
    for (int i = 0; i < 5; ++i) {
        const auto m = bytesOf("input " + std::to_string(i));
        linkSendUnreliable(p.join, p.now, m.data(), m.size());
    }
    const auto quit = bytesOf("QUIT");
    linkSendReliable(p.join, p.now, quit.data(), quit.size());
    p.pump();
    ASSERT_EQ(takeAll(p.host).size(), 6u);
    const LinkStats before = p.host.stats;
    // Each recorded datagram comes back seven times: as it was, with a bit changed in the middle,
    // with its counter changed, and cut to four lengths. The first two still carry a counter
    // already taken, hence at least two replays for each; six recorded datagrams make twelve.
    for (const LinkDatagram& d : seen) {
        linkReceive(p.host, p.now, JOIN_AT, d.bytes.data(), d.bytes.size());  // replayed
        std::vector<uint8_t> flipped = d.bytes;
        flipped[flipped.size() / 2] ^= 0x40;  // forged
        linkReceive(p.host, p.now, JOIN_AT, flipped.data(), flipped.size());
        flipped = d.bytes;
        flipped[7] ^= 1;  // another counter: the tag no longer fits
        linkReceive(p.host, p.now, JOIN_AT, flipped.data(), flipped.size());
        for (size_t cut : {size_t{1}, size_t{13}, size_t{20}, d.bytes.size() - 1})
            linkReceive(p.host, p.now, JOIN_AT, d.bytes.data(), cut);
    }
    EXPECT_TRUE(takeAll(p.host).empty());
    // A counter already seen is dropped before any decryption.
    EXPECT_GE(p.host.stats.replays - before.replays, 2 * seen.size());
    // This count covers accepted datagrams only, so none of the above may raise it.
    EXPECT_EQ(p.host.stats.datagramsReceived, before.datagramsReceived);
    EXPECT_TRUE(sameAddress(p.host.peer, JOIN_AT));

    // Reordered within the window: taken once each; reliable ones in order.
    seen.clear();
    // Records what goes to the host but withholds it, so the copies delivered by hand below are
    // the first the host sees.
    p.wire = [&](bool toHost, const LinkDatagram& d) {
        if (toHost) seen.push_back(d);
        return !toHost;
    };
    for (int i = 0; i < 4; ++i) {
        const auto m = bytesOf("r" + std::to_string(i));
        linkSendReliable(p.join, p.now, m.data(), m.size());
    }
    p.pump();
    ASSERT_GE(seen.size(), 4u);
    // Walks from last to first; testing before the decrement keeps the unsigned index from
    // wrapping at 0. r3 therefore arrives first and must be held until r0, r1 and r2 are in.
    for (size_t i = seen.size(); i-- > 0;)
        linkReceive(p.host, p.now, JOIN_AT, seen[i].bytes.data(), seen[i].bytes.size());
    EXPECT_EQ(takeAll(p.host), (std::vector<std::string>{"r0", "r1", "r2", "r3"}));

    // Older than the window: dropped even if never seen.
    p.wire = [](bool, const LinkDatagram&) { return true; };
    const auto first = bytesOf("old");
    linkSendUnreliable(p.join, p.now, first.data(), first.size());
    // Copied and then removed from the queue before any pump, so the host never sees this counter
    // until it is handed over below.
    const LinkDatagram old = p.join.out.back();
    p.join.out.clear();
    // Each send uses up a counter, which moves the host's window past the one held back.
    for (int i = 0; i < LINK_REPLAY_WINDOW + 10; ++i) linkSendUnreliable(p.join, p.now, first.data(), 1);
    p.pump();
    takeAll(p.host);
    linkReceive(p.host, p.now, JOIN_AT, old.bytes.data(), old.bytes.size());
    EXPECT_TRUE(takeAll(p.host).empty());
}

// Compares the window with a plain list of the counters taken so far, over 20,000 draws from 5,000
// values, so that repeats are frequent. The fixed seed makes each run draw the same sequence.
TEST(Link, ReplayWindowTakesEachCounterOnce) {
    ReplayWindow w;
    std::mt19937 random(5);
    std::vector<bool> taken(5000);
    for (int i = 0; i < 20000; ++i) {
        const uint64_t c = random() % 5000;
        const bool fresh = replayFresh(w, c);
        // A counter exactly LINK_REPLAY_WINDOW - 64 behind top still counts, one further back does
        // not. It is written as a sum because top minus the window would wrap below zero while top
        // is small.
        const bool inWindow = c + LINK_REPLAY_WINDOW - 64 >= w.top;
        ASSERT_EQ(fresh, !taken[c] && inWindow) << c;
        if (fresh) {
            replayTake(w, c);
            taken[c] = true;
        }
    }
    ReplayWindow far;
    replayTake(far, 3);
    replayTake(far, 1u << 20);  // a jump far ahead empties the window
    EXPECT_FALSE(replayFresh(far, 3));
    // Five behind the new top and never taken, so it must be fresh; a mark left over from before
    // the jump would make it look used.
    EXPECT_TRUE(replayFresh(far, (1u << 20) - 5));
    // The highest counter is refused although it is ahead of top: once taken, no newer one could
    // follow.
    EXPECT_FALSE(replayFresh(far, UINT64_MAX));
}

// Long streams in every order a line may deliver: each authentic counter is
// taken once, however far the stream has come, and each one again (a replay)
// is refused. Counters arrive as `order` gives them, block by block.
TEST(Link, ReplayWindowTakesLongReorderedStreamsAndStillRefusesReplays) {
    constexpr uint64_t COUNT = 200000;
    constexpr uint64_t REACH = LINK_REPLAY_WINDOW - 64;  // the most reordering the window vouches for
    struct Case {
        const char* name;
        uint64_t block;
        std::function<uint64_t(uint64_t start, uint64_t i, uint64_t n)> order;
    };
    const Case cases[] = {
        {"in order", 1, [](uint64_t s, uint64_t, uint64_t) { return s; }},
        {"each adjacent pair swapped", 2, [](uint64_t s, uint64_t i, uint64_t n) { return s + n - 1 - i; }},
        {"blocks of the window's reach reversed", REACH, [](uint64_t s, uint64_t i, uint64_t n) { return s + n - 1 - i; }},
        {"the odd ones a block late", REACH, [](uint64_t s, uint64_t i, uint64_t n) {
             const uint64_t evens = (n + 1) / 2;
             return s + (i < evens ? 2 * i : 2 * (i - evens) + 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplayWindow w;
        std::vector<bool> taken(COUNT);
        uint64_t refused = 0, replaysTaken = 0;
        for (uint64_t start = 0; start < COUNT; start += c.block) {
            const uint64_t n = std::min(c.block, COUNT - start);
            for (uint64_t i = 0; i < n; ++i) {
                const uint64_t counter = c.order(start, i, n);
                if (!replayFresh(w, counter)) {
                    ++refused;
                    continue;
                }
                replayTake(w, counter);
                taken[counter] = true;
                replaysTaken += replayFresh(w, counter);
            }
            // The block replayed whole once the stream is past it.
            for (uint64_t i = 0; i < n; ++i) replaysTaken += taken[start + i] && replayFresh(w, start + i);
        }
        EXPECT_EQ(refused, 0u);
        EXPECT_EQ(replaysTaken, 0u);
    }
}

TEST(Link, ACookieFloodKeepsNothingAndARealJoinerStillGetsIn) {
    ASSERT_TRUE(linkLibraryReady());
    Pair p;
    linkHost(p.host, p.now, CODE_KEY, false);
    // Requests from 5,000 (perhaps forged) addresses: each gets a cookie no
    // bigger than its request, and nothing is kept.
    Link flooder, stranger;
    linkJoin(flooder, p.now, HOST_AT, CODE_KEY);
    linkJoin(stranger, p.now, HOST_AT, CODE_KEY);
    // One genuine request is copied and sent from all the addresses, so the flood costs its sender
    // no handshake work of its own.
    const std::vector<uint8_t> request = flooder.handshakeBytes;
    for (int i = 0; i < 5000; ++i) {
        // Ports run from 1000 to 5999, so no address repeats even though the last byte does. That
        // byte stays within 3 to 252, clear of the host and the joiner.
        const NetAddress from = at(static_cast<uint8_t>(3 + i % 250), static_cast<uint16_t>(1000 + i));
        linkReceive(p.host, p.now, from, request.data(), request.size());
    }
    ASSERT_EQ(p.host.out.size(), 5000u);
    for (const LinkDatagram& d : p.host.out) ASSERT_LE(d.bytes.size(), request.size());
    EXPECT_FALSE(anyPending(p.host));
    // A cookie shown from another address than it was made for, and a short request, get nothing.
    const LinkDatagram cookie = p.host.out.front();
    p.host.out.clear();
    linkReceive(stranger, p.now, HOST_AT, cookie.bytes.data(), cookie.bytes.size());  // not its nonce
    EXPECT_FALSE(stranger.haveCookie);
    linkReceive(p.host, p.now, at(9, 9), request.data(), request.size() - 1);
    EXPECT_TRUE(p.host.out.empty());
    std::vector<uint8_t> init(3 + 16 + 4 + 32 + 16, 0);
    init[0] = static_cast<uint8_t>(LinkKind::INIT), init[1] = 1, init[2] = 1;
    std::copy(cookie.bytes.begin() + 18, cookie.bytes.end(), init.begin() + 3);
    linkReceive(p.host, p.now, at(9, 9), init.data(), init.size());
    EXPECT_FALSE(anyPending(p.host));
    EXPECT_TRUE(p.host.out.empty());

    // Eight strangers who do know the code and finish their half of the
    // handshake but never confirm: the real joiner still gets in at once.
    for (int i = 0; i < LINK_PENDING_JOINS + 2; ++i) {
        Link s;
        const NetAddress from = at(static_cast<uint8_t>(100 + i), 5000);
        linkJoin(s, p.now, HOST_AT, CODE_KEY);
        // The first pass trades the request for a cookie, the second the INIT for the host's
        // reply, after which the stranger is open. Each inner loop walks one side's queue while
        // linkReceive fills only the other's, so nothing grows under its own loop.
        for (int step = 0; step < 2; ++step) {
            for (const LinkDatagram& d : s.out) linkReceive(p.host, p.now, from, d.bytes.data(), d.bytes.size());
            s.out.clear();
            for (const LinkDatagram& d : p.host.out) linkReceive(s, p.now, HOST_AT, d.bytes.data(), d.bytes.size());
            p.host.out.clear();
        }
        ASSERT_EQ(s.state, LinkState::OPEN);
        // Throws away the stranger's confirmation, which leaves the host with a half-finished
        // join. The loop makes two more of these than LINK_PENDING_JOINS.
        s.out.clear();
        p.now += 10;
    }
    linkJoin(p.join, p.now, HOST_AT, CODE_KEY);
    p.pump();
    p.run(20);
    EXPECT_EQ(p.host.state, LinkState::OPEN);
    EXPECT_TRUE(sameAddress(p.host.peer, JOIN_AT));
    // Once a player is in, another gets a busy line (as small) and nothing else.
    p.host.out.clear();
    // The same request that earned a cookie during the flood; only the host's state has changed.
    linkReceive(p.host, p.now, at(77, 1), request.data(), request.size());
    ASSERT_EQ(p.host.out.size(), 1u);
    EXPECT_EQ(p.host.out[0].bytes[0], static_cast<uint8_t>(LinkKind::BUSY));
    EXPECT_LT(p.host.out[0].bytes.size(), request.size());
}

// What the host says before a joiner has proved anything is never bigger
// than what made it speak: a cookie, a response (again for a repeated
// INIT, whose answer was lost), a busy line, in both modes.
TEST(Link, NoAnswerOfTheHostIsBiggerThanWhatAskedForIt) {
    for (const uint8_t* psk : {static_cast<const uint8_t*>(nullptr), static_cast<const uint8_t*>(CODE_KEY)}) {
        SCOPED_TRACE(psk ? "by code" : "by address");
        Pair p;
        ASSERT_TRUE(linkLibraryReady());
        linkHost(p.host, p.now, psk, true);
        linkJoin(p.join, p.now, HOST_AT, psk);
        std::vector<LinkKind> kinds;
        // One request at a time from the joiner, its answers measured against it.
        auto ask = [&](const std::vector<uint8_t>& request, const NetAddress& from) {
            p.host.out.clear();
            linkReceive(p.host, p.now, from, request.data(), request.size());
            for (const LinkDatagram& d : p.host.out) {
                EXPECT_LE(d.bytes.size(), request.size()) << "kind " << int(d.bytes[0]);
                kinds.push_back(static_cast<LinkKind>(d.bytes[0]));
            }
            std::vector<LinkDatagram> answers = std::move(p.host.out);
            p.host.out.clear();
            return answers;
        };
        for (int step = 0; step < 2 && p.join.state != LinkState::OPEN; ++step) {
            const std::vector<uint8_t> request = p.join.out.back().bytes;
            p.join.out.clear();
            auto answers = ask(request, JOIN_AT);
            if (step == 1) answers = ask(request, JOIN_AT);  // the INIT again
            for (const LinkDatagram& d : answers) linkReceive(p.join, p.now, HOST_AT, d.bytes.data(), d.bytes.size());
        }
        ASSERT_EQ(p.join.state, LinkState::OPEN);
        p.pump();
        ASSERT_EQ(p.host.state, LinkState::OPEN);
        Link late;
        linkJoin(late, p.now, HOST_AT, psk);
        ask(late.out.back().bytes, at(77, 1));
        EXPECT_EQ(kinds, (std::vector<LinkKind>{LinkKind::COOKIE, LinkKind::RESPONSE, LinkKind::RESPONSE,
                                                LinkKind::BUSY}));
    }
}

TEST(Link, FollowsTheOtherSideToANewAddressByItsKeys) {
    Pair p;
    open(p, nullptr, nullptr);
    ASSERT_EQ(p.host.state, LinkState::OPEN);
    std::vector<LinkDatagram> fromOld;
    p.wire = [&](bool toHost, const LinkDatagram& d) {
        if (toHost) fromOld.push_back(d);
        return true;
    };
    p.run(200);
    // The joiner's router maps it to a new port: the host follows the newest authentic datagram.
    p.joinFrom = at(2, 41234);
    // Stops the recording, so fromOld holds nothing sent from the new address.
    p.wire = [](bool, const LinkDatagram&) { return true; };
    const auto m = bytesOf("after the move");
    linkSendReliable(p.join, p.now, m.data(), m.size());
    p.pump();
    EXPECT_TRUE(sameAddress(p.host.peer, p.joinFrom));
    EXPECT_EQ(p.host.stats.addressChanges, 1u);
    EXPECT_EQ(takeAll(p.host), std::vector<std::string>{"after the move"});
    // Old datagrams replayed from the old address, or garbage from a third, move nothing.
    for (const LinkDatagram& d : fromOld) linkReceive(p.host, p.now, JOIN_AT, d.bytes.data(), d.bytes.size());
    const uint8_t junk[40] = {static_cast<uint8_t>(LinkKind::DATA), 0, 0, 0, 1};
    linkReceive(p.host, p.now, at(66, 6), junk, sizeof junk);
    EXPECT_TRUE(sameAddress(p.host.peer, p.joinFrom));
    const auto reply = bytesOf("reply");
    linkSendReliable(p.host, p.now, reply.data(), reply.size());
    // Checked before pump, which empties the queue.
    EXPECT_TRUE(sameAddress(p.host.out.back().to, p.joinFrom));
    p.pump();
    EXPECT_EQ(takeAll(p.join), std::vector<std::string>{"reply"});
}

TEST(Link, WaitsOutSilenceUpToThirtySecondsAndResumes) {
    // The last two values lie on either side of LINK_GIVE_UP_MS, one second away from it each.
    for (uint32_t outage : {5000u, 20000u, 29000u, 31000u}) {
        SCOPED_TRACE(outage);
        Pair p;
        open(p, CODE_KEY, CODE_KEY);
        p.run(500);
        bool down = true;
        // Captures down by reference, so clearing the flag later restores the wire without a new
        // hook.
        p.wire = [&](bool, const LinkDatagram&) { return !down; };
        const auto pause = bytesOf("PAUSE");
        // Sent when the wire is already down, so it can arrive only if the host sends it again
        // after the outage.
        linkSendReliable(p.host, p.now, pause.data(), pause.size());
        p.run(outage, 50);
        // Allows one 50 ms step of slack. For the outage that ends the link the bound is 0, which
        // holds for any silence.
        EXPECT_GE(linkSilenceMs(p.join, p.now) + 50, outage < LINK_GIVE_UP_MS ? outage : 0u);
        down = false;
        p.run(1500);
        if (outage < LINK_GIVE_UP_MS) {
            EXPECT_EQ(p.host.state, LinkState::OPEN);
            EXPECT_EQ(p.join.state, LinkState::OPEN);
            EXPECT_EQ(takeAll(p.join), std::vector<std::string>{"PAUSE"});
            // An open state alone could be left over from before; a short silence shows that
            // datagrams are flowing again.
            EXPECT_LT(linkSilenceMs(p.host, p.now), 500u);
        } else {
            EXPECT_EQ(p.host.end, LinkEnd::SILENCE);
            EXPECT_EQ(p.join.end, LinkEnd::SILENCE);
        }
    }
}

TEST(Link, ReliableChannelDeliversInOrderOnceUnderLossAndGoodbyeArrives) {
    Pair p;
    open(p, nullptr, nullptr);
    std::mt19937 random(11);
    // Remainders 0 to 29 are lost, so about 30 in 100, in both directions: acknowledgements go
    // missing as well as messages.
    p.wire = [&](bool, const LinkDatagram&) { return random() % 100 >= 30; };
    std::vector<std::string> sent;
    for (int i = 0; i < 300; ++i) {
        // A refused send is tried again every 20 ms with the same text until it is accepted, so
        // sent lists exactly what the channel took on.
        const std::string m = "control " + std::to_string(i);
        sent.push_back(m);
        while (!linkSendReliable(p.host, p.now, reinterpret_cast<const uint8_t*>(m.data()), m.size())) p.run(20);
        p.run(20);
    }
    p.run(5000);
    // One comparison catches a lost, a doubled and a misplaced message alike.
    EXPECT_EQ(takeAll(p.join), sent);
    EXPECT_TRUE(p.host.unacked.empty());
    // The goodbye gets a single pump with no time for a repeat, so the wire must not lose it.
    p.wire = [](bool, const LinkDatagram&) { return true; };
    linkClose(p.join, p.now);
    p.pump();
    EXPECT_EQ(p.join.end, LinkEnd::CLOSED_HERE);
    EXPECT_EQ(p.host.end, LinkEnd::PEER_CLOSED);
    const auto late = bytesOf("late");
    EXPECT_FALSE(linkSendReliable(p.host, p.now, late.data(), late.size()));
}

// An authenticated peer that sends without end, to a caller that does not
// keep up: what the link holds for the caller stays bounded, and an honest
// sender's reliable messages still all arrive, in order and once, as the
// caller catches up (what did not fit was not acknowledged, so came again).
TEST(Link, WhatTheCallerHasNotTakenStaysBoundedUnderAFlood) {
    Pair p;
    open(p, CODE_KEY, CODE_KEY);
    ASSERT_EQ(p.join.state, LinkState::OPEN);
    // Datagrams packed with empty unreliable messages: 390 a datagram.
    uint8_t plain[LINK_MAX_DATAGRAM];
    WireWriter w{plain, LINK_MAX_DATAGRAM - 13 - 16};
    w.u32(1), w.u32(0), w.u16(0), w.u32(0);
    while (w.capacity - w.size >= 3) w.u8(2), w.u16(0);
    for (int i = 0; i < 2000; ++i) {
        linkSealRaw(p.join, plain, w.size);
        for (const LinkDatagram& d : p.join.out) linkReceive(p.host, p.now, JOIN_AT, d.bytes.data(), d.bytes.size());
        p.join.out.clear();
    }
    EXPECT_LE(p.host.received.size(), LINK_RECEIVED_LIMIT);
    EXPECT_GT(p.host.stats.heldBack, 700000u);
    const uint64_t heldBefore = p.host.stats.heldBack;
    p.host.received.clear();

    // Reliable ones, to a caller that takes them only now and then.
    std::vector<std::string> sent, got;
    size_t most = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string m = "control " + std::to_string(i);
        sent.push_back(m);
        while (!linkSendReliable(p.join, p.now, reinterpret_cast<const uint8_t*>(m.data()), m.size())) {
            p.run(10);
            most = std::max(most, p.host.received.size());
            if (p.host.received.size() >= LINK_RECEIVED_LIMIT)
                for (const std::string& g : takeAll(p.host)) got.push_back(g);
        }
    }
    p.run(3000);
    for (const std::string& g : takeAll(p.host)) got.push_back(g);
    EXPECT_LE(most, LINK_RECEIVED_LIMIT);
    EXPECT_GT(p.host.stats.heldBack, heldBefore);  // the full queue held some back, and lost none
    EXPECT_EQ(got, sent);
}

TEST(Link, ARematchIsANewHandshakeThatOnlyTheSameOpponentCanMake) {
    Pair first;
    open(first, CODE_KEY, CODE_KEY);
    ASSERT_EQ(first.join.state, LinkState::OPEN);
    // Both ends derive the same key without sending it, which is what lets it serve as the code
    // for the next handshake.
    ASSERT_EQ(std::memcmp(first.host.keys.rematch, first.join.keys.rematch, LINK_KEY_BYTES), 0);
    linkClose(first.join, first.now);
    first.pump();
    Pair again;
    // The keys are read from links that have already ended, so the first pair has to stay alive
    // until here. Plain joins are off, leaving the rematch key as the one way in.
    open(again, first.host.keys.rematch, first.join.keys.rematch, false);
    EXPECT_EQ(again.host.state, LinkState::OPEN);
    // New keys for the new race, and a new rematch key after it.
    EXPECT_NE(std::memcmp(again.host.keys.send, first.host.keys.send, LINK_KEY_BYTES), 0);
    EXPECT_NE(std::memcmp(again.host.keys.rematch, first.host.keys.rematch, LINK_KEY_BYTES), 0);
    // Someone who knew only the join code cannot take the opponent's place.
    Pair stranger;
    open(stranger, first.host.keys.rematch, CODE_KEY, false);
    EXPECT_NE(stranger.host.state, LinkState::OPEN);
}
