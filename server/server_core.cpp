// Registrations, lookups, pairs and the relay of the rendezvous server, with
// cookies first, bounds everywhere and fair shares when a table is full.
#include "server/server_core.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t SWEEP_MS = 1000;
// Long enough for an idle source's bucket to be full again before its record goes: with the
// default limits 6 lookups at 0.5 a second refill in 12 seconds, so forgetting the source gives it
// nothing extra.
constexpr uint32_t SOURCE_IDLE_MS = 120000;
// A host that refreshes hears again of the pairs this recent, in case the
// first word was lost.
constexpr uint32_t RETELL_PAIRS_MS = 20000;

void cookieFor(const uint8_t* secret, const NetAddress& from, uint8_t* cookie) {
    // A page's connection through the door is never the UDP source of the
    // same numbers.
    uint8_t address[NET_ADDRESS_BYTES + 1];
    writeAddress(from, address);
    address[NET_ADDRESS_BYTES] = from.door;
    crypto_generichash(cookie, RENDEZVOUS_COOKIE_BYTES, address, sizeof address, secret, 32);
}

// What an answer says of an address: a page's connection through the door
// is nothing anybody could send to, so its answers name none, and the
// other player of its pair goes through the relay from the start.
NetAddress told(const NetAddress& a) { return a.door != 0 ? NetAddress{} : a; }

// The previous secret counts too, so a cookie given just before a change still works. With a
// 60-second secret a cookie holds for about 60 to 120 seconds, depending on when in the period it
// was given. crypto_verify_16 returns 0 for equal and takes the same time wherever the bytes
// differ.
bool cookieGood(const Server& s, const NetAddress& from, const uint8_t* cookie) {
    uint8_t expected[RENDEZVOUS_COOKIE_BYTES];
    cookieFor(s.secret, from, expected);
    if (crypto_verify_16(expected, cookie) == 0) return true;
    cookieFor(s.oldSecret, from, expected);
    return crypto_verify_16(expected, cookie) == 0;
}

// Only queues the datagram; the caller sends what is in `out` and clears it.
void send(Server& s, const NetAddress& to, std::vector<uint8_t> bytes) { s.out.push_back({to, std::move(bytes)}); }

void answerCookie(Server& s, uint64_t nowMs, const NetAddress& from, const uint8_t* nonce) {
    if (!bucketTake(s.cookieBucket, nowMs, s.limits.cookiesPerSecond, s.limits.cookiesPerSecond, 1)) {
        ++s.stats.cookiesLimited;
        return;
    }
    RendezvousAnswer a;
    a.kind = RendezvousKind::COOKIE;
    std::memcpy(a.nonce, nonce, 8);
    cookieFor(s.secret, from, a.cookie);
    send(s, from, encodeAnswer(a));
    ++s.stats.cookies;
}

// Finds or creates the rate record for an address and marks it as just used, which puts off its
// expiry. Callers must handle nullptr. The pointer stays good while other entries are added, since
// an unordered_map does not move its elements.
ServerSource* sourceOf(Server& s, uint64_t nowMs, const NetAddress& from) {
    const uint64_t key = addressSourceKey(from);
    auto it = s.sources.find(key);
    if (it == s.sources.end()) {
        // Full: refused until the next sweep (once a second) makes room.
        if (s.sources.size() >= s.limits.sources) return nullptr;
        // Starts with a full bucket; at the default level of 0 a newcomer's first lookup would be
        // refused.
        ServerSource fresh;
        fresh.lookups.level = s.limits.lookupBurst;
        fresh.lookups.at = nowMs;
        it = s.sources.emplace(key, fresh).first;
    }
    it->second.touchedAt = nowMs;
    return &it->second;
}

// ---- fair shares ----

void sharesAdd(ServerShares& shares, uint64_t network, uint64_t serial, const ByteKey& key) {
    ServerShares::Entries& entries = shares.networks[network];
    if (!entries.empty()) shares.bySize.erase({entries.size(), network});
    entries.insert({serial, key});
    shares.bySize.insert({entries.size(), network});
}

void sharesRemove(ServerShares& shares, uint64_t network, uint64_t serial, const ByteKey& key) {
    auto it = shares.networks.find(network);
    if (it == shares.networks.end() || it->second.erase({serial, key}) == 0) return;
    shares.bySize.erase({it->second.size() + 1, network});
    if (it->second.empty())
        shares.networks.erase(it);
    else
        shares.bySize.insert({it->second.size(), network});
}

// The entry that gives way to a newcomer from `network` in a full table:
// the oldest of the network holding most, while that one would still hold
// more than the newcomer's with it. False: the table is fair as it is.
bool sharesVictim(const ServerShares& shares, uint64_t network, ByteKey& victim) {
    if (shares.bySize.empty()) return false;
    const auto& [most, biggest] = *shares.bySize.rbegin();
    const auto own = shares.networks.find(network);
    const size_t mine = own == shares.networks.end() ? 0 : own->second.size();
    if (mine + 1 >= most) return false;
    victim = shares.networks.at(biggest).begin()->second;
    return true;
}

// ---- the tables ----

using Registrations = std::unordered_map<ByteKey, ServerRegistration, KeyedHash>;
using Pairs = std::unordered_map<ByteKey, ServerPair, KeyedHash>;
using Halves = std::unordered_map<ByteKey, ServerHalf, KeyedHash>;

Pairs::iterator dropPair(Server& s, Pairs::iterator it) {
    s.tokens.erase(byteKey(it->second.members[0].token));
    s.tokens.erase(byteKey(it->second.members[1].token));
    sharesRemove(s.pairShares, it->second.network, it->second.serial, it->first);
    return s.pairs.erase(it);
}

void dropPair(Server& s, const ByteKey& hostToken) {
    auto it = s.pairs.find(hostToken);
    if (it != s.pairs.end()) dropPair(s, it);
}

Registrations::iterator dropRegistration(Server& s, Registrations::iterator it) {
    auto source = s.sources.find(it->second.source);
    if (source != s.sources.end() && source->second.registrations > 0) --source->second.registrations;
    sharesRemove(s.registrationShares, it->second.network, it->second.serial, it->first);
    return s.registrations.erase(it);
}

Halves::iterator dropHalf(Server& s, Halves::iterator it) {
    auto source = s.sources.find(it->second.source);
    if (source != s.sources.end() && source->second.halves > 0) --source->second.halves;
    sharesRemove(s.halfShares, it->second.network, it->second.serial, it->first);
    return s.halves.erase(it);
}

// Room for one more in a full table: its fair victim dropped.
template <typename Table>
bool makeRoom(Server& s, Table& table, const ServerShares& shares, size_t limit, uint64_t network,
              typename Table::iterator (*drop)(Server&, typename Table::iterator)) {
    if (table.size() < limit) return true;
    ByteKey victim;
    if (!sharesVictim(shares, network, victim)) return false;
    const auto it = table.find(victim);
    if (it != table.end()) drop(s, it);
    ++s.stats.gaveWay;
    return true;
}

RendezvousAnswer peerAnswer(const ServerPair& p, int member) {
    RendezvousAnswer a;
    a.kind = RendezvousKind::PEER;
    std::memcpy(a.nonce, member == 0 ? p.hostNonce : p.joinNonce, 8);
    std::memcpy(a.token, p.members[member].token, RELAY_TOKEN_BYTES);
    const NetAddress& mine = p.members[member].address;
    const NetAddress& other = p.members[1 - member].address;
    // A page reaches nobody directly, nor anybody it.
    a.peer = mine.door != 0 ? NetAddress{} : told(other);
    a.yours = told(mine);
    return a;
}

void statusAnswer(Server& s, const NetAddress& to, RendezvousKind kind, const uint8_t* nonce, RendezvousStatus status) {
    RendezvousAnswer a;
    a.kind = kind;
    std::memcpy(a.nonce, nonce, 8);
    a.status = status;
    a.yours = told(to);
    send(s, to, encodeAnswer(a));
}

// A new pair in the table (room made before), its tokens findable.
void addPair(Server& s, uint64_t nowMs, ServerPair p, const NetAddress& madeBy) {
    p.createdAt = p.activeAt = nowMs;
    for (ServerMember& m : p.members) {
        m.datagrams = {s.limits.relayDatagramsPerSecond * 2, nowMs};
        m.bytes = {s.limits.relayBytesPerSecond * 2, nowMs};
    }
    p.network = addressNetworkKey(madeBy);
    p.serial = s.nextSerial++;
    const ByteKey hostToken = byteKey(p.members[0].token);
    s.tokens[hostToken] = hostToken;
    s.tokens[byteKey(p.members[1].token)] = hostToken;
    sharesAdd(s.pairShares, p.network, p.serial, hostToken);
    s.pairs.emplace(hostToken, p);
}

bool roomForPair(Server& s, uint64_t network) {
    return makeRoom(s, s.pairs, s.pairShares, s.limits.pairs, network, dropPair);
}

void doRegister(Server& s, uint64_t nowMs, const NetAddress& from, const RendezvousRequest& q) {
    const ByteKey id = byteKey(q.lookupId);
    auto it = s.registrations.find(id);
    if (it != s.registrations.end()) {
        ServerRegistration& r = it->second;
        // The same host (its nonce), perhaps from a router's new mapping.
        if (sodium_memcmp(r.nonce, q.nonce, 8) != 0) {
            statusAnswer(s, from, RendezvousKind::REGISTERED, q.nonce, RendezvousStatus::TAKEN);
            return;
        }
        r.host = from;
        r.refreshedAt = nowMs;
        RendezvousAnswer a;
        a.kind = RendezvousKind::REGISTERED;
        std::memcpy(a.nonce, q.nonce, 8);
        a.ttlSeconds = static_cast<uint16_t>(s.limits.registrationTtlMs / 1000);
        a.yours = told(from);
        send(s, from, encodeAnswer(a));
        for (int i = 0; i < r.pairCount; ++i) {
            auto p = s.pairs.find(r.pairs[i]);
            if (p == s.pairs.end() || nowMs - r.pairAt[i] > RETELL_PAIRS_MS) continue;
            p->second.members[0].address = from;
            send(s, from, encodeAnswer(peerAnswer(p->second, 0)));
        }
        return;
    }
    ServerSource* source = sourceOf(s, nowMs, from);
    if (source == nullptr || source->registrations >= s.limits.registrationsPerSource) {
        statusAnswer(s, from, RendezvousKind::REGISTERED, q.nonce, RendezvousStatus::LIMITED);
        return;
    }
    const uint64_t network = addressNetworkKey(from);
    if (!makeRoom(s, s.registrations, s.registrationShares, s.limits.registrations, network, dropRegistration)) {
        statusAnswer(s, from, RendezvousKind::REGISTERED, q.nonce, RendezvousStatus::FULL);
        return;
    }
    ServerRegistration r;
    r.host = from;
    std::memcpy(r.nonce, q.nonce, 8);
    r.source = addressSourceKey(from);
    r.network = network;
    r.serial = s.nextSerial++;
    r.refreshedAt = nowMs;
    s.registrations.emplace(id, r);
    sharesAdd(s.registrationShares, network, r.serial, id);
    ++source->registrations;
    ++s.stats.registered;
    RendezvousAnswer a;
    a.kind = RendezvousKind::REGISTERED;
    std::memcpy(a.nonce, q.nonce, 8);
    a.ttlSeconds = static_cast<uint16_t>(s.limits.registrationTtlMs / 1000);
    a.yours = told(from);
    send(s, from, encodeAnswer(a));
}

void doLookup(Server& s, uint64_t nowMs, const NetAddress& from, const RendezvousRequest& q) {
    ++s.stats.lookups;
    const ByteKey id = byteKey(q.lookupId);
    auto it = s.registrations.find(id);
    // The same joiner asking again (its answer was lost) costs it nothing.
    if (it != s.registrations.end()) {
        for (int i = 0; i < it->second.pairCount; ++i) {
            auto p = s.pairs.find(it->second.pairs[i]);
            if (p != s.pairs.end() && sameAddress(p->second.members[1].address, from) &&
                std::memcmp(p->second.joinNonce, q.nonce, 8) == 0) {
                send(s, from, encodeAnswer(peerAnswer(p->second, 1)));
                return;
            }
        }
    }
    ServerSource* source = sourceOf(s, nowMs, from);
    if (source == nullptr ||
        !bucketTake(source->lookups, nowMs, s.limits.lookupsPerSecond, s.limits.lookupBurst, 1)) {
        ++s.stats.lookupsLimited;
        statusAnswer(s, from, RendezvousKind::PEER, q.nonce, RendezvousStatus::LIMITED);
        return;
    }
    if (it == s.registrations.end()) {
        ++s.stats.lookupsUnknown;
        statusAnswer(s, from, RendezvousKind::PEER, q.nonce, RendezvousStatus::UNKNOWN);
        return;
    }
    ServerRegistration& r = it->second;
    if (r.pairCount == RENDEZVOUS_PAIRS) {
        // The oldest joiner of this code gives way.
        dropPair(s, r.pairs[0]);
        std::rotate(r.pairs, r.pairs + 1, r.pairs + RENDEZVOUS_PAIRS);
        std::rotate(r.pairAt, r.pairAt + 1, r.pairAt + RENDEZVOUS_PAIRS);
        --r.pairCount;
    }
    if (!roomForPair(s, addressNetworkKey(from))) {
        statusAnswer(s, from, RendezvousKind::PEER, q.nonce, RendezvousStatus::FULL);
        return;
    }
    ServerPair p;
    p.lookup = id;
    p.members[0].address = r.host;
    p.members[1].address = from;
    randombytes_buf(p.members[0].token, RELAY_TOKEN_BYTES);
    randombytes_buf(p.members[1].token, RELAY_TOKEN_BYTES);
    std::memcpy(p.hostNonce, r.nonce, 8);
    std::memcpy(p.joinNonce, q.nonce, 8);
    const ByteKey hostToken = byteKey(p.members[0].token);
    r.pairs[r.pairCount] = hostToken;
    r.pairAt[r.pairCount] = nowMs;
    ++r.pairCount;
    ++s.stats.paired;
    send(s, from, encodeAnswer(peerAnswer(p, 1)));
    send(s, r.host, encodeAnswer(peerAnswer(p, 0)));
    addPair(s, nowMs, p, from);
}

// Needs the address last registered as well as the nonce. No answer is sent, whether or not
// anything was removed.
void doUnregister(Server& s, const NetAddress& from, const RendezvousRequest& q) {
    auto it = s.registrations.find(byteKey(q.lookupId));
    if (it != s.registrations.end() && sameAddress(it->second.host, from) &&
        sodium_memcmp(it->second.nonce, q.nonce, 8) == 0)
        dropRegistration(s, it);
}

// A player whose relay went quiet asks for its pair by the id both players
// derived from their link, with its own token: the pair as it was once the
// other asks too, so that a restarted server (which keeps nothing on disk)
// relays the race again under the same tokens.
void doPairAgain(Server& s, uint64_t nowMs, const NetAddress& from, const RendezvousRequest& q) {
    const ByteKey id = byteKey(q.lookupId), token = byteKey(q.token);
    const auto known = s.tokens.find(token);
    if (known != s.tokens.end()) {
        // Still known: the player's address as it is now, as a relayed datagram would have it.
        ServerPair& p = s.pairs.at(known->second);
        ServerMember& m = p.members[q.member];
        if (byteKey(m.token) == token && !sameAddress(m.address, from)) {
            m.address = from;
            ++s.stats.relayMoved;
        }
        statusAnswer(s, from, RendezvousKind::REGISTERED, q.nonce, RendezvousStatus::OK);
        return;
    }
    ServerSource* source = sourceOf(s, nowMs, from);
    if (source == nullptr) {
        statusAnswer(s, from, RendezvousKind::REGISTERED, q.nonce, RendezvousStatus::LIMITED);
        return;
    }
    auto half = s.halves.find(id);
    if (half != s.halves.end() && half->second.member != q.member) {
        // One token for both players, or the waiting one's in another pair meanwhile: not this pair.
        if (byteKey(half->second.token) == token || s.tokens.count(byteKey(half->second.token)) != 0) return;
        const uint64_t network = addressNetworkKey(from);
        if (!roomForPair(s, network)) {
            statusAnswer(s, from, RendezvousKind::REGISTERED, q.nonce, RendezvousStatus::FULL);
            return;
        }
        ServerPair p;
        p.lookup = id;
        ServerMember& waiting = p.members[half->second.member];
        waiting.address = half->second.address;
        std::memcpy(waiting.token, half->second.token, RELAY_TOKEN_BYTES);
        ServerMember& asking = p.members[q.member];
        asking.address = from;
        std::memcpy(asking.token, q.token, RELAY_TOKEN_BYTES);
        std::memcpy(half->second.member == 0 ? p.hostNonce : p.joinNonce, half->second.nonce, 8);
        std::memcpy(q.member == 0 ? p.hostNonce : p.joinNonce, q.nonce, 8);
        dropHalf(s, half);
        addPair(s, nowMs, p, from);
        ++s.stats.pairedAgain;
        statusAnswer(s, from, RendezvousKind::REGISTERED, q.nonce, RendezvousStatus::OK);
        return;
    }
    if (half != s.halves.end()) {
        // The same player again, perhaps from a new mapping: the newest speaks, as on the relay.
        ServerHalf& h = half->second;
        h.address = from;
        std::memcpy(h.token, q.token, RELAY_TOKEN_BYTES);
        std::memcpy(h.nonce, q.nonce, 8);
        h.at = nowMs;
        statusAnswer(s, from, RendezvousKind::REGISTERED, q.nonce, RendezvousStatus::OK);
        return;
    }
    const uint64_t network = addressNetworkKey(from);
    if (source->halves >= s.limits.halvesPerSource) {
        statusAnswer(s, from, RendezvousKind::REGISTERED, q.nonce, RendezvousStatus::LIMITED);
        return;
    }
    if (!makeRoom(s, s.halves, s.halfShares, s.limits.halves, network, dropHalf)) {
        statusAnswer(s, from, RendezvousKind::REGISTERED, q.nonce, RendezvousStatus::FULL);
        return;
    }
    ServerHalf h;
    h.member = q.member;
    h.address = from;
    std::memcpy(h.token, q.token, RELAY_TOKEN_BYTES);
    std::memcpy(h.nonce, q.nonce, 8);
    h.at = nowMs;
    h.source = addressSourceKey(from);
    h.network = network;
    h.serial = s.nextSerial++;
    s.halves.emplace(id, h);
    sharesAdd(s.halfShares, network, h.serial, id);
    ++source->halves;
    statusAnswer(s, from, RendezvousKind::REGISTERED, q.nonce, RendezvousStatus::OK);
}

// Needs no cookie, since the token vouches for the sender. A datagram with a header and no payload
// is dropped.
void doRelay(Server& s, uint64_t nowMs, const NetAddress& from, const uint8_t* data, size_t size) {
    if (size <= RELAY_HEADER_BYTES || size > RELAY_HEADER_BYTES + LINK_MAX_DATAGRAM) {
        ++s.stats.dropped;
        return;
    }
    const ByteKey token = byteKey(data + 1);
    auto t = s.tokens.find(token);
    if (t == s.tokens.end()) {
        ++s.stats.dropped;
        return;
    }
    // at() would throw for a missing pair, but dropPair and the sweep erase a pair's tokens along
    // with it.
    ServerPair& p = s.pairs.at(t->second);
    const int member = byteKey(p.members[0].token) == token ? 0 : 1;
    ServerMember& m = p.members[member];
    const size_t payload = size - RELAY_HEADER_BYTES;
    const double rate = s.limits.relayDatagramsPerSecond, byteRate = s.limits.relayBytesPerSecond;
    // Checked from left to right, stopping at the first refusal: a datagram too big for the byte
    // bucket has already used up one from the datagram bucket. Only the payload counts towards the
    // bytes, not the header.
    if (p.bytes + payload > s.limits.relayBytesPerPair || !bucketTake(m.datagrams, nowMs, rate, 2 * rate, 1) ||
        !bucketTake(m.bytes, nowMs, byteRate, 2 * byteRate, static_cast<double>(payload))) {
        ++s.stats.relayCapped;
        return;
    }
    // The token, not the address, says who this is: a router's new mapping
    // carries on.
    if (!sameAddress(m.address, from)) {
        m.address = from;
        ++s.stats.relayMoved;
    }
    const ServerMember& other = p.members[1 - member];
    std::vector<uint8_t> bytes(RELAYED_HEADER_BYTES + payload);
    bytes[0] = static_cast<uint8_t>(RendezvousKind::RELAYED);
    // The receiver's own token is used, its first four bytes, so the sender's is not passed on to
    // the other player.
    std::memcpy(bytes.data() + 1, other.token, 4);
    std::memcpy(bytes.data() + RELAYED_HEADER_BYTES, data + RELAY_HEADER_BYTES, payload);
    send(s, other.address, std::move(bytes));
    // Only datagrams passed on count as activity. Two players who reach each other directly let
    // their pair lapse after pairIdleMs.
    p.bytes += payload;
    p.activeAt = nowMs;
    ++s.stats.relayed;
    s.stats.relayedBytes += payload;
}

// Watching: the same cookie first, then the hall.
void receiveWatch(Server& s, uint64_t nowMs, const NetAddress& from, const uint8_t* data, size_t size) {
    WatchRequest q;
    if (!decodeWatchRequest(data, size, q)) {
        ++s.stats.dropped;
        return;
    }
    if (!cookieGood(s, from, q.cookie)) {
        answerCookie(s, nowMs, from, q.nonce);
        return;
    }
    watchHallReceive(s.watch, nowMs, from, q, s.out);
}

}  // namespace

void serverStart(Server& server, uint64_t nowMs, const ServerLimits& limits) {
    server = Server{};
    server.limits = limits;
    randombytes_buf(server.secret, 32);
    randombytes_buf(server.oldSecret, 32);
    server.secretAt = nowMs;
    server.cookieBucket = {limits.cookiesPerSecond, nowMs};
    server.lastSweep = nowMs;
    KeyedHash hash;
    crypto_shorthash_keygen(hash.key);
    server.registrations = Registrations(0, hash);
    server.pairs = Pairs(0, hash);
    server.tokens = decltype(server.tokens)(0, hash);
    server.halves = Halves(0, hash);
    server.sources = decltype(server.sources)(0, hash);
    for (ServerShares* shares : {&server.registrationShares, &server.pairShares, &server.halfShares})
        shares->networks = decltype(shares->networks)(0, hash);
    watchHallStart(server.watch, nowMs, limits.watch, hash);
}

void serverReceive(Server& s, uint64_t nowMs, const NetAddress& from, const uint8_t* data, size_t size) {
    ++s.stats.received;
    if (nowMs >= serverNextTick(s)) serverTick(s, nowMs);
    if (data == nullptr || size == 0 || from.family == 0) {
        ++s.stats.dropped;
        return;
    }
    if (data[0] == static_cast<uint8_t>(RendezvousKind::RELAY)) {
        doRelay(s, nowMs, from, data, size);
        return;
    }
    if (isWatchKind(data[0])) {
        receiveWatch(s, nowMs, from, data, size);
        return;
    }
    RendezvousRequest q;
    if (!decodeRequest(data, size, q)) {
        ++s.stats.dropped;
        return;
    }
    if (!cookieGood(s, from, q.cookie)) {
        answerCookie(s, nowMs, from, q.nonce);
        return;
    }
    if (q.kind == RendezvousKind::REGISTER)
        doRegister(s, nowMs, from, q);
    else if (q.kind == RendezvousKind::LOOKUP)
        doLookup(s, nowMs, from, q);
    else if (q.kind == RendezvousKind::PAIR_AGAIN)
        doPairAgain(s, nowMs, from, q);
    else
        doUnregister(s, from, q);
}

void serverTick(Server& s, uint64_t nowMs) {
    watchHallTick(s.watch, nowMs, s.out);
    if (nowMs - s.lastSweep < SWEEP_MS) return;
    s.lastSweep = nowMs;
    if (nowMs - s.secretAt >= s.limits.cookieSecretMs) {
        std::memcpy(s.oldSecret, s.secret, 32);
        randombytes_buf(s.secret, 32);
        s.secretAt = nowMs;
    }
    for (auto it = s.registrations.begin(); it != s.registrations.end();) {
        if (nowMs - it->second.refreshedAt > s.limits.registrationTtlMs) {
            it = dropRegistration(s, it);
            ++s.stats.expiredRegistrations;
        } else {
            ++it;
        }
    }
    for (auto it = s.pairs.begin(); it != s.pairs.end();) {
        const ServerPair& p = it->second;
        if (nowMs - p.activeAt > s.limits.pairIdleMs || nowMs - p.createdAt > s.limits.pairLifeMs) {
            it = dropPair(s, it);
            ++s.stats.expiredPairs;
        } else {
            ++it;
        }
    }
    for (auto it = s.halves.begin(); it != s.halves.end();)
        it = nowMs - it->second.at > s.limits.halfTtlMs ? dropHalf(s, it) : std::next(it);
    for (auto it = s.sources.begin(); it != s.sources.end();) {
        const ServerSource& source = it->second;
        if (source.registrations == 0 && source.halves == 0 && nowMs - source.touchedAt > SOURCE_IDLE_MS)
            it = s.sources.erase(it);
        else
            ++it;
    }
}

uint64_t serverNextTick(const Server& server) {
    return std::min(server.lastSweep + SWEEP_MS, watchHallNextTick(server.watch));
}
