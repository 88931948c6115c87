// The local network's query and answer: kind, version, a 16-byte nonce
// that the answer echoes, then the answer's port, code flag and name.
#include "net/link/discovery.h"

#include <cstring>

#include "net/link/wire.h"

namespace {

// Writes and checks the query and answer of the local network search, and counts a host's answers
// against its limit. The answer carries the query's nonce back, but decoding only hands that nonce
// out, so the caller has to compare it with its own. Both decoders fill their output only after
// the whole datagram has passed.
constexpr size_t ANSWER_FIXED = 1 + 1 + 16 + 2 + 1 + 1;
// 22 fixed bytes and a name of 15 make 37, against the 64 of a query.
static_assert(ANSWER_FIXED + DISCOVERY_NAME_BYTES <= DISCOVERY_QUERY_BYTES, "an answer is never bigger than a query");

}  // namespace

std::vector<uint8_t> encodeDiscoveryQuery(const uint8_t nonce[16]) {
    std::vector<uint8_t> out(DISCOVERY_QUERY_BYTES, 0);
    out[0] = DISCOVERY_QUERY;
    out[1] = DISCOVERY_VERSION;
    std::memcpy(out.data() + 2, nonce, 16);
    return out;
}

bool decodeDiscoveryQuery(const uint8_t* data, size_t size, uint8_t nonce[16]) {
    if (data == nullptr || size != DISCOVERY_QUERY_BYTES || data[0] != DISCOVERY_QUERY || data[1] != DISCOVERY_VERSION)
        return false;
    // Kind, version and nonce end at byte 18. The padding after them must be zero.
    for (size_t i = 18; i < size; ++i)
        if (data[i] != 0) return false;
    std::memcpy(nonce, data + 2, 16);
    return true;
}

std::vector<uint8_t> encodeDiscoveryAnswer(const DiscoveryAnswer& a) {
    uint8_t bytes[DISCOVERY_QUERY_BYTES];
    WireWriter w{bytes, sizeof bytes};
    w.u8(DISCOVERY_ANSWER);
    w.u8(DISCOVERY_VERSION);
    w.bytes(a.nonce, 16);
    w.u16(a.port);
    w.u8(a.byCode ? 1 : 0);
    std::string name;
    // Replaced here because the decoder refuses an answer whose name has any byte outside
    // printable ASCII.
    for (char c : a.name.substr(0, DISCOVERY_NAME_BYTES)) name += c >= 0x20 && c <= 0x7E ? c : '?';
    w.u8(static_cast<uint8_t>(name.size()));
    w.bytes(name.data(), name.size());
    return std::vector<uint8_t>(bytes, bytes + w.size);
}

bool decodeDiscoveryAnswer(const uint8_t* data, size_t size, DiscoveryAnswer& out) {
    if (data == nullptr || size < ANSWER_FIXED || size > DISCOVERY_QUERY_BYTES) return false;
    WireReader r{data, size};
    if (r.u8() != DISCOVERY_ANSWER || r.u8() != DISCOVERY_VERSION) return false;
    DiscoveryAnswer a;
    r.bytes(a.nonce, 16);
    a.port = r.u16();
    const uint8_t flags = r.u8();
    const uint8_t length = r.u8();
    // The name must use up exactly what is left, so neither a cut-off answer nor one with extra
    // bytes gets through.
    if (!r.ok || flags > 1 || a.port == 0 || length > DISCOVERY_NAME_BYTES || r.left() != length) return false;
    a.byCode = flags == 1;
    const uint8_t* name = r.take(length);
    if (!r.ok) return false;
    for (size_t i = 0; i < length; ++i)
        if (name[i] < 0x20 || name[i] > 0x7E) return false;
    a.name.assign(reinterpret_cast<const char*>(name), length);
    out = a;
    return true;
}

bool discoveryMayAnswer(DiscoveryBudget& budget, uint64_t nowMs) {
    // The count starts again with the first call at least 1000 ms after the last start. Until then
    // the 21st call is refused.
    if (nowMs - budget.secondStart >= 1000) {
        budget.secondStart = nowMs;
        budget.answered = 0;
    }
    if (budget.answered >= DISCOVERY_ANSWERS_PER_SECOND) return false;
    ++budget.answered;
    return true;
}
