// The rendezvous server's logic, without sockets: registrations of waiting
// hosts under their codes' lookup ids, lookups by joiners (rate-limited per
// source), pairs with their relay tokens, the relay itself with its caps,
// pairs asked for again by their players after a restart, and expiry. A
// datagram comes in with its source and the time; what to send goes into
// `out`. Before a source has shown its cookie (proof that it receives at
// its address) the server keeps nothing for it and answers only with a
// cookie smaller than the request; everything kept is bounded per source
// and overall, and a full table makes room by taking from the network that
// holds most of it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/link/address.h"
#include "net/link/link.h"
#include "net/link/rendezvous.h"
#include "server/server_keys.h"
#include "server/watch_hall.h"

struct ServerLimits {
    size_t registrations = 20000;           // waiting hosts overall
    size_t registrationsPerSource = 8;
    size_t pairs = 20000;                   // pairs overall
    size_t halves = 20000;                  // players waiting for the other of a pair asked for again
    size_t halvesPerSource = 8;
    size_t sources = 100000;                // rate-limit records overall
    double lookupBurst = 6;                 // lookups a source may make at once
    double lookupsPerSecond = 0.5;          // and then, on average
    double cookiesPerSecond = 20000;        // cookie answers overall (a reflector stays weak)
    double relayDatagramsPerSecond = 100;   // per player of a pair (a race sends about 30)
    double relayBytesPerSecond = 24000;     // per player of a pair
    uint64_t relayBytesPerPair = 64u << 20; // in all, over the pair's life
    uint32_t registrationTtlMs = 30000;     // unless refreshed
    uint32_t halfTtlMs = 30000;             // a pair asked for again by one player only
    uint32_t pairIdleMs = 60000;            // a relay silent this long (longer than a line's outage)
    uint32_t pairLifeMs = 4 * 3600 * 1000;  // a pair no longer than this
    uint32_t cookieSecretMs = 60000;
    WatchLimits watch;
};

struct ServerStats {
    uint64_t received = 0, dropped = 0, cookies = 0, cookiesLimited = 0;
    uint64_t registered = 0, lookups = 0, lookupsLimited = 0, lookupsUnknown = 0, paired = 0;
    uint64_t relayed = 0, relayedBytes = 0, relayCapped = 0, relayMoved = 0;
    uint64_t pairedAgain = 0, gaveWay = 0;  // pairs made again after a restart; entries taken for a newcomer
    uint64_t expiredRegistrations = 0, expiredPairs = 0;
};

// Which network holds how many entries of one table, each network's in the
// order they came, so that a full table takes from the network holding most.
struct ServerShares {
    using Entries = std::set<std::pair<uint64_t, ByteKey>>;  // (serial, key): oldest first
    std::unordered_map<uint64_t, Entries, KeyedHash> networks;
    std::set<std::pair<size_t, uint64_t>> bySize;  // (entries, network)
};

struct ServerRegistration {
    NetAddress host;
    uint8_t nonce[8] = {};
    uint64_t source = 0, network = 0, serial = 0;
    uint64_t refreshedAt = 0;
    ByteKey pairs[RENDEZVOUS_PAIRS];  // the host's tokens of its newest pairs
    uint64_t pairAt[RENDEZVOUS_PAIRS] = {};
    int pairCount = 0;
};

struct ServerMember {
    NetAddress address;
    uint8_t token[RELAY_TOKEN_BYTES] = {};
    TokenBucket datagrams, bytes;
};

struct ServerPair {
    ByteKey lookup;
    ServerMember members[2];  // 0: host, 1: joiner
    uint8_t hostNonce[8] = {}, joinNonce[8] = {};
    uint64_t createdAt = 0, activeAt = 0;
    uint64_t bytes = 0;
    uint64_t network = 0, serial = 0;  // the network of the player who made it
};

// One player of a pair the server no longer knows (it restarted), waiting
// for the other to ask for the same pair.
struct ServerHalf {
    int member = 0;  // 0: host, 1: joiner
    NetAddress address;
    uint8_t token[RELAY_TOKEN_BYTES] = {};
    uint8_t nonce[8] = {};
    uint64_t at = 0;
    uint64_t source = 0, network = 0, serial = 0;
};

struct ServerSource {
    TokenBucket lookups;
    size_t registrations = 0, halves = 0;
    uint64_t touchedAt = 0;
};

using ServerOut = LinkDatagram;

struct Server {
    ServerLimits limits;
    uint8_t secret[32] = {}, oldSecret[32] = {};
    uint64_t secretAt = 0;
    TokenBucket cookieBucket;
    std::unordered_map<ByteKey, ServerRegistration, KeyedHash> registrations;  // by lookup id
    std::unordered_map<ByteKey, ServerPair, KeyedHash> pairs;                  // by the host's token
    std::unordered_map<ByteKey, ByteKey, KeyedHash> tokens;                    // any token -> host's token
    std::unordered_map<ByteKey, ServerHalf, KeyedHash> halves;                 // by pair id
    std::unordered_map<uint64_t, ServerSource, KeyedHash> sources;
    ServerShares registrationShares, pairShares, halfShares;
    uint64_t nextSerial = 1;
    uint64_t lastSweep = 0;
    std::vector<ServerOut> out;
    ServerStats stats;
    WatchHall watch;  // races fanned out to their watchers
};

void serverStart(Server& server, uint64_t nowMs, const ServerLimits& limits);
void serverReceive(Server& server, uint64_t nowMs, const NetAddress& from, const uint8_t* data, size_t size);
// Expiry every second, and the watchers' frames as they come out of their
// delay; call it when serverNextTick says (serverReceive calls it too).
void serverTick(Server& server, uint64_t nowMs);
// When serverTick is next due: the program waits in the kernel until then.
uint64_t serverNextTick(const Server& server);
