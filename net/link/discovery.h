// Finding races that wait on the local network: a query broadcast to the
// discovery port, answered only by hosts that wait for a player, and never
// with more bytes than the query (so nobody can use a host to flood a
// third machine), at most DISCOVERY_ANSWERS_PER_SECOND of them. Pure
// encoding and the answer budget; udp.h has the broadcast socket calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t DISCOVERY_PORT = 27962;
constexpr uint8_t DISCOVERY_VERSION = 1;
// Kinds apart from the link's (0x01..) and the rendezvous' (0x42..).
constexpr uint8_t DISCOVERY_QUERY = 0x60, DISCOVERY_ANSWER = 0x61;
// A query is padded to this; an answer is never longer.
constexpr size_t DISCOVERY_QUERY_BYTES = 64;
constexpr size_t DISCOVERY_NAME_BYTES = 15;
constexpr int DISCOVERY_ANSWERS_PER_SECOND = 20;

struct DiscoveryAnswer {
    uint8_t nonce[16] = {};  // the query's
    uint16_t port = 0;       // where the host takes joiners (the answer comes from the discovery port)
    bool byCode = false;     // it also waits under a join code
    std::string name;        // the host's player name, printable ASCII
};

std::vector<uint8_t> encodeDiscoveryQuery(const uint8_t nonce[16]);
bool decodeDiscoveryQuery(const uint8_t* data, size_t size, uint8_t nonce[16]);
std::vector<uint8_t> encodeDiscoveryAnswer(const DiscoveryAnswer& answer);
bool decodeDiscoveryAnswer(const uint8_t* data, size_t size, DiscoveryAnswer& out);

// A host's budget of answers: a flood of queries (forged sources among
// them) gets no more than so many a second.
struct DiscoveryBudget {
    uint64_t secondStart = 0;
    int answered = 0;
};
bool discoveryMayAnswer(DiscoveryBudget& budget, uint64_t nowMs);
