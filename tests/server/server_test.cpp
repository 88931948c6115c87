// The rendezvous server's logic with the clock in hand: cookies before any
// state and no answer bigger than its request, registration and lookup,
// rate limits per source, the relay only within a pair and under its caps,
// expiry, and the bounds on what it keeps.
#include <gtest/gtest.h>

#include <cstring>

#include "net/link/rendezvous.h"
#include "server/server_core.h"

namespace {

NetAddress at(uint8_t a, uint8_t b, uint16_t port) {
    NetAddress n;
    n.family = 4;
    n.ip[0] = 198, n.ip[1] = 51, n.ip[2] = a, n.ip[3] = b;
    n.port = port;
    return n;
}

struct Fixture {
    Server server;
    uint64_t now = 5000;
    explicit Fixture(ServerLimits limits = {}) { serverStart(server, now, limits); }

    std::vector<ServerOut> send(const NetAddress& from, const std::vector<uint8_t>& bytes) {
        server.out.clear();
        serverReceive(server, now, from, bytes.data(), bytes.size());
        std::vector<ServerOut> out = std::move(server.out);
        server.out.clear();
        return out;
    }
    // A request with the cookie the server hands out first; the answers to it.
    std::vector<ServerOut> ask(const NetAddress& from, RendezvousKind kind, const uint8_t* id, uint8_t nonce = 7) {
        RendezvousRequest q;
        q.kind = kind;
        std::memset(q.nonce, nonce, 8);
        std::memcpy(q.lookupId, id, LOOKUP_ID_BYTES);
        auto out = send(from, encodeRequest(q));
        EXPECT_EQ(out.size(), 1u);
        RendezvousAnswer cookie;
        if (out.size() != 1 || !decodeAnswer(out[0].bytes.data(), out[0].bytes.size(), cookie) ||
            cookie.kind != RendezvousKind::COOKIE)
            return out;
        std::memcpy(q.cookie, cookie.cookie, sizeof q.cookie);
        return send(from, encodeRequest(q));
    }
    RendezvousAnswer answer(const std::vector<ServerOut>& out, size_t i = 0) {
        RendezvousAnswer a;
        EXPECT_GT(out.size(), i);
        if (out.size() > i) {
            EXPECT_TRUE(decodeAnswer(out[i].bytes.data(), out[i].bytes.size(), a));
        }
        return a;
    }
};

const uint8_t CODE_A[LOOKUP_ID_BYTES] = {0xA};
const uint8_t CODE_B[LOOKUP_ID_BYTES] = {0xB};
const NetAddress HOST = at(1, 1, 30000), JOINER = at(2, 2, 40000);

std::vector<uint8_t> relay(const uint8_t* token, const std::string& payload) {
    std::vector<uint8_t> b(RELAY_HEADER_BYTES + payload.size());
    b[0] = static_cast<uint8_t>(RendezvousKind::RELAY);
    std::memcpy(b.data() + 1, token, RELAY_TOKEN_BYTES);
    std::memcpy(b.data() + RELAY_HEADER_BYTES, payload.data(), payload.size());
    return b;
}

}  // namespace

TEST(Server, KeepsNothingBeforeTheCookieAndNeverAnswersBigger) {
    Fixture f;
    RendezvousRequest q;
    q.kind = RendezvousKind::REGISTER;
    const auto request = encodeRequest(q);
    for (int i = 0; i < 20000; ++i) {
        const NetAddress from = at(static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 1000);
        for (const ServerOut& o : f.send(from, request)) ASSERT_LE(o.bytes.size(), request.size());
        // Garbage of every short size, and a request one byte off, get nothing at all.
        std::vector<uint8_t> junk(static_cast<size_t>(i % 90), static_cast<uint8_t>(i));
        ASSERT_TRUE(f.send(from, junk).empty());
    }
    EXPECT_TRUE(f.server.registrations.empty());
    EXPECT_TRUE(f.server.sources.empty());
    EXPECT_TRUE(f.server.pairs.empty());
    f.now += 1000;  // the flood spent a second's worth of cookies
    auto padded = request;
    padded.back() = 1;
    EXPECT_TRUE(f.send(HOST, padded).empty());
    // Every answer after the cookie is no bigger either.
    for (const ServerOut& o : f.ask(HOST, RendezvousKind::REGISTER, CODE_A)) EXPECT_LE(o.bytes.size(), request.size());
    for (const ServerOut& o : f.ask(JOINER, RendezvousKind::LOOKUP, CODE_A)) EXPECT_LE(o.bytes.size(), request.size());
    // A cookie made for one address is no good from another.
    q.kind = RendezvousKind::LOOKUP;
    auto out = f.send(HOST, encodeRequest(q));
    std::memcpy(q.cookie, f.answer(out).cookie, RENDEZVOUS_COOKIE_BYTES);
    EXPECT_EQ(f.answer(f.send(at(9, 9, 9), encodeRequest(q))).kind, RendezvousKind::COOKIE);
}

TEST(Server, PairsAHostAndAJoinerAndTellsEachTheOther) {
    Fixture f;
    auto a = f.answer(f.ask(HOST, RendezvousKind::REGISTER, CODE_A, 1));
    EXPECT_EQ(a.kind, RendezvousKind::REGISTERED);
    EXPECT_EQ(a.status, RendezvousStatus::OK);
    EXPECT_TRUE(sameAddress(a.yours, HOST));
    // Another host with the same id is told it is taken; the same one refreshes.
    EXPECT_EQ(f.answer(f.ask(at(3, 3, 3), RendezvousKind::REGISTER, CODE_A, 2)).status, RendezvousStatus::TAKEN);
    EXPECT_EQ(f.answer(f.ask(HOST, RendezvousKind::REGISTER, CODE_A, 1)).status, RendezvousStatus::OK);
    EXPECT_EQ(f.answer(f.ask(JOINER, RendezvousKind::LOOKUP, CODE_B, 3)).status, RendezvousStatus::UNKNOWN);

    const auto out = f.ask(JOINER, RendezvousKind::LOOKUP, CODE_A, 4);
    ASSERT_EQ(out.size(), 2u);
    const RendezvousAnswer toJoiner = f.answer(out, 0), toHost = f.answer(out, 1);
    EXPECT_TRUE(sameAddress(out[0].to, JOINER));
    EXPECT_TRUE(sameAddress(out[1].to, HOST));
    EXPECT_TRUE(sameAddress(toJoiner.peer, HOST));
    EXPECT_TRUE(sameAddress(toHost.peer, JOINER));
    EXPECT_EQ(toHost.nonce[0], 1);  // the host's registration nonce: nobody else can forge the word
    EXPECT_NE(std::memcmp(toJoiner.token, toHost.token, RELAY_TOKEN_BYTES), 0);
    // Asking again (a lost answer) gives the same pair, not a new one.
    EXPECT_EQ(std::memcmp(f.answer(f.ask(JOINER, RendezvousKind::LOOKUP, CODE_A, 4)).token, toJoiner.token,
                          RELAY_TOKEN_BYTES),
              0);
    EXPECT_EQ(f.server.pairs.size(), 1u);
    // A refresh soon after tells the host of its pair again.
    const auto refresh = f.ask(HOST, RendezvousKind::REGISTER, CODE_A, 1);
    ASSERT_EQ(refresh.size(), 2u);
    EXPECT_EQ(f.answer(refresh, 1).kind, RendezvousKind::PEER);

    // The relay: only between the two, as they are now.
    auto relayed = f.send(JOINER, relay(toJoiner.token, "to the host"));
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_TRUE(sameAddress(relayed[0].to, HOST));
    EXPECT_EQ(relayed[0].bytes[0], static_cast<uint8_t>(RendezvousKind::RELAYED));
    EXPECT_EQ(std::memcmp(relayed[0].bytes.data() + 1, toHost.token, 4), 0);
    EXPECT_EQ(std::string(relayed[0].bytes.begin() + RELAYED_HEADER_BYTES, relayed[0].bytes.end()), "to the host");
    EXPECT_LT(relayed[0].bytes.size(), relay(toJoiner.token, "to the host").size());
    const NetAddress moved = at(1, 1, 31111);  // the host's router gave it a new port
    relayed = f.send(moved, relay(toHost.token, "back"));
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_TRUE(sameAddress(relayed[0].to, JOINER));
    EXPECT_TRUE(sameAddress(f.send(JOINER, relay(toJoiner.token, "x"))[0].to, moved));
    uint8_t wrong[RELAY_TOKEN_BYTES];
    std::memcpy(wrong, toJoiner.token, sizeof wrong);
    wrong[15] ^= 1;
    EXPECT_TRUE(f.send(at(6, 6, 6), relay(wrong, "stranger")).empty());
    EXPECT_TRUE(f.send(JOINER, relay(toJoiner.token, "")).empty());

    // A fifth joiner of the same code pushes out the oldest pair.
    for (uint8_t i = 0; i < RENDEZVOUS_PAIRS; ++i) f.ask(at(7, i, 7), RendezvousKind::LOOKUP, CODE_A, 9);
    EXPECT_EQ(f.server.pairs.size(), static_cast<size_t>(RENDEZVOUS_PAIRS));
    EXPECT_TRUE(f.send(JOINER, relay(toJoiner.token, "gone")).empty());
}

TEST(Server, LimitsLookupsPerSource) {
    Fixture f;
    f.ask(HOST, RendezvousKind::REGISTER, CODE_A);
    int unknown = 0, limited = 0;
    // A guesser: its burst, then one every two seconds; from its whole /64 for IPv6.
    for (int i = 0; i < 40; ++i) {
        uint8_t id[LOOKUP_ID_BYTES] = {static_cast<uint8_t>(i + 100)};
        const auto status = f.answer(f.ask(at(5, 5, static_cast<uint16_t>(2000 + i)), RendezvousKind::LOOKUP, id)).status;
        unknown += status == RendezvousStatus::UNKNOWN;
        limited += status == RendezvousStatus::LIMITED;
    }
    EXPECT_EQ(unknown, 6);
    EXPECT_EQ(limited, 34);
    f.now += 2000;
    EXPECT_EQ(f.answer(f.ask(at(5, 5, 2000), RendezvousKind::LOOKUP, CODE_B)).status, RendezvousStatus::UNKNOWN);
    EXPECT_EQ(f.answer(f.ask(at(5, 5, 2000), RendezvousKind::LOOKUP, CODE_B)).status, RendezvousStatus::LIMITED);
    // Another source is not held back by the guesser, and finds the host.
    EXPECT_EQ(f.answer(f.ask(JOINER, RendezvousKind::LOOKUP, CODE_A)).status, RendezvousStatus::OK);

    NetAddress v6a, v6b;
    v6a.family = v6b.family = 6;
    v6a.ip[0] = v6b.ip[0] = 0x20;
    v6a.ip[15] = 1, v6b.ip[15] = 2;  // same /64
    v6a.port = v6b.port = 5;
    for (int i = 0; i < 6; ++i) f.ask(i % 2 ? v6a : v6b, RendezvousKind::LOOKUP, CODE_B, static_cast<uint8_t>(i));
    EXPECT_EQ(f.answer(f.ask(v6b, RendezvousKind::LOOKUP, CODE_B, 50)).status, RendezvousStatus::LIMITED);
}

TEST(Server, CapsTheRelayPerPairInRateAndBytes) {
    ServerLimits limits;
    limits.relayDatagramsPerSecond = 50;
    limits.relayBytesPerSecond = 1e9;
    limits.relayBytesPerPair = 20000;
    Fixture f(limits);
    f.ask(HOST, RendezvousKind::REGISTER, CODE_A);
    const RendezvousAnswer j = f.answer(f.ask(JOINER, RendezvousKind::LOOKUP, CODE_A));
    int through = 0;
    for (int i = 0; i < 1000; ++i) through += !f.send(JOINER, relay(j.token, "x")).empty();
    EXPECT_EQ(through, 100);  // the burst: two seconds' worth
    f.now += 1000;
    through = 0;
    for (int i = 0; i < 1000; ++i) through += !f.send(JOINER, relay(j.token, "x")).empty();
    EXPECT_EQ(through, 50);
    // The bytes of the pair's whole life.
    f.now += 10000;
    const std::string big(1000, 'b');
    through = 0;
    for (int i = 0; i < 40; ++i, f.now += 100) through += !f.send(JOINER, relay(j.token, big)).empty();
    EXPECT_EQ(through, 19);
    EXPECT_GT(f.server.stats.relayCapped, 0u);
}

TEST(Server, ForgetsSilentHostsAndPairsAndBoundsWhatItKeeps) {
    ServerLimits limits;
    limits.registrations = 50;
    limits.registrationsPerSource = 3;
    Fixture f(limits);
    f.ask(HOST, RendezvousKind::REGISTER, CODE_A);
    const RendezvousAnswer j = f.answer(f.ask(JOINER, RendezvousKind::LOOKUP, CODE_A));
    ASSERT_EQ(j.status, RendezvousStatus::OK);
    // The relay keeps the pair alive past the registration's life.
    for (int i = 0; i < 50; ++i) {
        f.now += 1000;
        serverTick(f.server, f.now);
        if (i < 40) f.send(JOINER, relay(j.token, "alive"));
    }
    EXPECT_TRUE(f.server.registrations.empty());
    EXPECT_EQ(f.server.pairs.size(), 1u);
    f.now += limits.pairIdleMs;
    serverTick(f.server, f.now);
    EXPECT_TRUE(f.server.pairs.empty());
    EXPECT_TRUE(f.server.tokens.empty());
    EXPECT_TRUE(f.send(JOINER, relay(j.token, "late")).empty());
    EXPECT_EQ(f.answer(f.ask(JOINER, RendezvousKind::LOOKUP, CODE_A)).status, RendezvousStatus::UNKNOWN);

    // Per source, then overall.
    uint8_t id[LOOKUP_ID_BYTES] = {};
    for (int i = 0; i < 5; ++i) {
        id[0] = static_cast<uint8_t>(i);
        f.ask(at(8, 8, static_cast<uint16_t>(100 + i)), RendezvousKind::REGISTER, id, static_cast<uint8_t>(i));
    }
    EXPECT_EQ(f.server.registrations.size(), 3u);
    RendezvousStatus last = RendezvousStatus::OK;
    for (int i = 0; i < 100; ++i) {
        id[0] = static_cast<uint8_t>(i), id[1] = 1;
        last = f.answer(f.ask(at(9, static_cast<uint8_t>(i), 5), RendezvousKind::REGISTER, id)).status;
    }
    EXPECT_EQ(last, RendezvousStatus::FULL);
    EXPECT_EQ(f.server.registrations.size(), 50u);
    // Unregistering frees a place at once; a stranger cannot unregister someone else.
    id[0] = 0, id[1] = 0;
    f.ask(at(4, 4, 4), RendezvousKind::UNREGISTER, id, 0);
    EXPECT_EQ(f.server.registrations.size(), 50u);
    f.ask(at(8, 8, 100), RendezvousKind::UNREGISTER, id, 0);
    EXPECT_EQ(f.server.registrations.size(), 49u);
}

namespace {

std::vector<uint8_t> pairAgain(const uint8_t* id, const uint8_t* token, uint8_t member, const uint8_t* cookie) {
    RendezvousRequest q;
    q.kind = RendezvousKind::PAIR_AGAIN;
    std::memcpy(q.lookupId, id, LOOKUP_ID_BYTES);
    std::memcpy(q.token, token, RELAY_TOKEN_BYTES);
    q.member = member;
    std::memset(q.nonce, 3 + member, 8);
    if (cookie != nullptr) std::memcpy(q.cookie, cookie, RENDEZVOUS_COOKIE_BYTES);
    return encodeRequest(q);
}

// The answer to a PAIR_AGAIN from `from`, after its cookie.
RendezvousAnswer askAgain(Fixture& f, const NetAddress& from, const uint8_t* id, const uint8_t* token, uint8_t member) {
    const RendezvousAnswer cookie = f.answer(f.send(from, pairAgain(id, token, member, nullptr)));
    EXPECT_EQ(cookie.kind, RendezvousKind::COOKIE);
    const auto out = f.send(from, pairAgain(id, token, member, cookie.cookie));
    EXPECT_EQ(out.size(), 1u);
    for (const ServerOut& o : out) EXPECT_LE(o.bytes.size(), RENDEZVOUS_REQUEST_BYTES);
    return f.answer(out);
}

}  // namespace

// A restarted server knows no pair: its two players ask for theirs again
// by the id they share and each with its own token, and the relay carries
// on between them under those tokens. Nobody else pairs with them, a pair
// still known only follows its player's new address, and a player whose
// opponent never asks is forgotten.
TEST(Server, APairAskedForAgainByBothPlayersRelaysAgain) {
    Fixture f;
    const uint8_t pairId[LOOKUP_ID_BYTES] = {0x51}, otherId[LOOKUP_ID_BYTES] = {0x52};
    const uint8_t hostToken[RELAY_TOKEN_BYTES] = {0x61}, joinToken[RELAY_TOKEN_BYTES] = {0x62};
    EXPECT_EQ(askAgain(f, HOST, pairId, hostToken, 0).status, RendezvousStatus::OK);
    EXPECT_TRUE(f.send(HOST, relay(hostToken, "not yet")).empty());
    // Another id, or the same player's role again, is not its other half.
    EXPECT_EQ(askAgain(f, at(6, 6, 6), otherId, joinToken, 1).status, RendezvousStatus::OK);
    EXPECT_EQ(askAgain(f, HOST, pairId, hostToken, 0).status, RendezvousStatus::OK);
    EXPECT_TRUE(f.server.pairs.empty());
    EXPECT_EQ(askAgain(f, JOINER, pairId, joinToken, 1).status, RendezvousStatus::OK);
    ASSERT_EQ(f.server.pairs.size(), 1u);
    EXPECT_EQ(f.server.stats.pairedAgain, 1u);
    auto relayed = f.send(JOINER, relay(joinToken, "to the host"));
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_TRUE(sameAddress(relayed[0].to, HOST));
    EXPECT_EQ(std::memcmp(relayed[0].bytes.data() + 1, hostToken, 4), 0);
    relayed = f.send(HOST, relay(hostToken, "back"));
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_TRUE(sameAddress(relayed[0].to, JOINER));
    // Asked for again while known: the player's new mapping, nothing more.
    const NetAddress moved = at(2, 2, 41111);
    EXPECT_EQ(askAgain(f, moved, pairId, joinToken, 1).status, RendezvousStatus::OK);
    EXPECT_EQ(f.server.pairs.size(), 1u);
    EXPECT_TRUE(sameAddress(f.send(HOST, relay(hostToken, "x"))[0].to, moved));
    // A half whose other player never comes is forgotten; so is a source's ninth.
    f.now += f.server.limits.halfTtlMs + 1000;
    f.send(HOST, relay(hostToken, "alive"));
    serverTick(f.server, f.now);
    EXPECT_TRUE(f.server.halves.empty());
    EXPECT_EQ(f.server.pairs.size(), 1u);
    uint8_t id[LOOKUP_ID_BYTES] = {0x70}, token[RELAY_TOKEN_BYTES] = {0x71};
    RendezvousStatus last = RendezvousStatus::OK;
    for (uint8_t i = 0; i < 9; ++i) {
        id[1] = token[1] = i;
        last = askAgain(f, at(7, 7, 7), id, token, 0).status;
    }
    EXPECT_EQ(last, RendezvousStatus::LIMITED);
    EXPECT_EQ(f.server.halves.size(), 8u);
}

// Sources that each hold their share of registrations and pairs fill the
// server; a host from another network still gets its code (the network
// holding most gives way, its oldest first), and its joiner pairs with it.
// Within one network a full table stays full.
TEST(Server, AFullServerMakesRoomFromTheNetworkThatHoldsMost) {
    ServerLimits limits;
    limits.registrations = 300;
    limits.pairs = 200;
    Fixture f(limits);
    uint8_t id[LOOKUP_ID_BYTES] = {};
    // 200 sources in four /24s, each registering its eight and looking up
    // its own codes (its burst of six): both tables full.
    for (int source = 0; source < 200; ++source) {
        const NetAddress from = at(static_cast<uint8_t>(source % 4), static_cast<uint8_t>(source), 9000);
        for (int k = 0; k < 8; ++k) {
            id[0] = static_cast<uint8_t>(source), id[1] = 0xF0, id[2] = static_cast<uint8_t>(k);
            f.ask(from, RendezvousKind::REGISTER, id, static_cast<uint8_t>(k));
            if (k < 6) f.ask(from, RendezvousKind::LOOKUP, id, 99);
        }
    }
    ASSERT_EQ(f.server.registrations.size(), limits.registrations);
    ASSERT_EQ(f.server.pairs.size(), limits.pairs);
    const uint64_t gaveWay = f.server.stats.gaveWay;
    const NetAddress host = at(200, 1, 30000), joiner = at(201, 1, 40000);
    EXPECT_EQ(f.answer(f.ask(host, RendezvousKind::REGISTER, CODE_A, 1)).status, RendezvousStatus::OK);
    const auto paired = f.ask(joiner, RendezvousKind::LOOKUP, CODE_A, 2);
    ASSERT_EQ(paired.size(), 2u);
    EXPECT_EQ(f.answer(paired).status, RendezvousStatus::OK);
    EXPECT_TRUE(sameAddress(f.answer(paired).peer, host));
    EXPECT_EQ(f.server.registrations.size(), limits.registrations);
    EXPECT_EQ(f.server.pairs.size(), limits.pairs);
    EXPECT_EQ(f.server.stats.gaveWay - gaveWay, 2u);  // one registration and one pair of the flood's
    // A newcomer from a network that already holds the most is refused.
    id[0] = 0xEE, id[1] = 0xEE;
    EXPECT_EQ(f.answer(f.ask(at(0, 250, 1), RendezvousKind::REGISTER, id)).status, RendezvousStatus::FULL);

    // The tables' hash is keyed anew at every start: nobody can choose ids that collide.
    Fixture other;
    const ByteKey k = byteKey(CODE_A);
    EXPECT_NE(f.server.registrations.hash_function()(k), other.server.registrations.hash_function()(k));
}

TEST(Server, APageThroughTheDoorIsASourceOfItsOwnThatNobodyIsToldToReach) {
    Fixture f;
    NetAddress page = JOINER;
    page.door = 1;  // the same numbers as a UDP source, through the door
    RendezvousRequest q;
    q.kind = RendezvousKind::LOOKUP;
    const auto request = encodeRequest(q);
    RendezvousAnswer udpCookie = f.answer(f.send(JOINER, request)), pageCookie = f.answer(f.send(page, request));
    EXPECT_NE(std::memcmp(udpCookie.cookie, pageCookie.cookie, RENDEZVOUS_COOKIE_BYTES), 0);

    f.ask(HOST, RendezvousKind::REGISTER, CODE_A, 1);
    const auto out = f.ask(page, RendezvousKind::LOOKUP, CODE_A, 4);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_TRUE(sameAddress(out[0].to, page));
    // Neither is told an address: the page reaches nobody but the server,
    // and nobody reaches it but through the relay.
    EXPECT_EQ(f.answer(out, 0).peer.family, 0);
    EXPECT_EQ(f.answer(out, 0).yours.family, 0);
    EXPECT_EQ(f.answer(out, 1).peer.family, 0);
    EXPECT_TRUE(sameAddress(f.answer(out, 1).yours, HOST));
    auto relayed = f.send(HOST, relay(f.answer(out, 1).token, "to the page"));
    ASSERT_EQ(relayed.size(), 1u);
    EXPECT_TRUE(sameAddress(relayed[0].to, page));
}
