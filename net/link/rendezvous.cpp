// Join codes, the rendezvous datagrams' encoding, and the player's side of
// registering, looking up, punching and relaying.
#include "net/link/rendezvous.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "net/link/wire.h"

namespace {

// Polled often enough, an unanswered player asks at 0, 250 and so on up to 4750 ms: 20 requests
// before the 5000 ms limit ends it.
constexpr uint32_t ASK_AGAIN_MS = 250;
constexpr uint32_t REFRESH_MS = 2000;
constexpr uint32_t PUNCH_EVERY_MS = 100;
// Argon2id at 16 MiB and two passes: tens of milliseconds once per join,
// and as much again for every code a guesser tries.
constexpr unsigned long long STRETCH_OPS = 2;
// 16 << 20 is 16777216 bytes. Both players must use the same memory, passes and salt, or one code
// gives them different lookup ids and keys.
constexpr size_t STRETCH_MEMORY = size_t{16} << 20;
// The array has one byte more than the salt for the string's terminator. The salt is fixed because
// the two sides share nothing but the code.
const char STRETCH_SALT[crypto_pwhash_SALTBYTES + 1] = "ravolta join v1!";

// 2 + 8 + 16 = 26 bytes. decodeAnswer compares against these exact sizes, so a change to a layout
// in encodeAnswer has to be made here as well.
constexpr size_t COOKIE_ANSWER_BYTES = 2 + 8 + RENDEZVOUS_COOKIE_BYTES;
constexpr size_t REGISTERED_BYTES = 2 + 8 + 1 + 2 + NET_ADDRESS_BYTES;
// 27 bytes and two addresses: within the 72 of a request, an address may take at most 22 bytes.
constexpr size_t PEER_BYTES = 2 + 8 + 1 + RELAY_TOKEN_BYTES + 2 * NET_ADDRESS_BYTES;
static_assert(PEER_BYTES <= RENDEZVOUS_REQUEST_BYTES, "an answer is never bigger than its request");

// The symbol's place in the alphabet in either case, so 'd' gives 2, and -1 for any other
// character. strchr also finds the terminating zero, which is why c itself is tested.
int symbolValue(char c) {
    const char* at = std::strchr(JOIN_CODE_ALPHABET, std::toupper(static_cast<unsigned char>(c)));
    return c != 0 && at != nullptr ? static_cast<int>(at - JOIN_CODE_ALPHABET) : -1;
}

void sendRequest(Rendezvous& r, uint64_t nowMs, RendezvousKind kind) {
    RendezvousRequest q;
    q.kind = kind;
    if (r.haveCookie) std::memcpy(q.cookie, r.cookie, sizeof q.cookie);
    std::memcpy(q.nonce, r.nonce, 8);
    if (kind == RendezvousKind::PAIR_AGAIN) {
        std::memcpy(q.lookupId, r.pairId, LOOKUP_ID_BYTES);
        std::memcpy(q.token, r.pairs[r.pairAgainSlot].token, RELAY_TOKEN_BYTES);
        q.member = r.role == RendezvousRole::HOST ? 0 : 1;
    } else {
        std::memcpy(q.lookupId, r.lookupId, LOOKUP_ID_BYTES);
    }
    r.out.push_back({r.server, encodeRequest(q)});
    r.lastAsked = nowMs;
    r.lastKind = kind;
}

RendezvousKind requestKind(const Rendezvous& r) {
    return r.role == RendezvousRole::HOST ? RendezvousKind::REGISTER : RendezvousKind::LOOKUP;
}

// Final for this attempt: polling stops and later answers change nothing until rendezvousHost or
// rendezvousJoin starts over.
void fail(Rendezvous& r, RendezvousStatus status) {
    r.state = RendezvousState::FAILED;
    r.failure = status;
}

// A peer with no address (a page, behind the server's door) is reached
// only through the relay: there is no hole to punch.
void punch(Rendezvous& r, uint64_t nowMs, RendezvousPair& p) {
    if (p.peer.family == 0) return;
    const uint8_t bytes[2] = {static_cast<uint8_t>(RendezvousKind::PUNCH), RENDEZVOUS_VERSION};
    r.out.push_back({p.peer, {bytes, bytes + 2}});
    p.lastPunch = nowMs;
}

// The token identifies a pair, not the address. A known token only has its address updated, and
// `since` stays, so being told again does not extend the punching.
void hostHearsOfPeer(Rendezvous& r, uint64_t nowMs, const RendezvousAnswer& a) {
    RendezvousPair* slot = nullptr;
    for (RendezvousPair& p : r.pairs)
        if (p.used && std::memcmp(p.token, a.token, RELAY_TOKEN_BYTES) == 0) {
            p.peer = a.peer;  // told again: perhaps from a new address
            return;
        }
    for (RendezvousPair& p : r.pairs)
        if (!p.used && slot == nullptr) slot = &p;
    // All slots taken: the pair heard of first gives way. With `since` at 100, 50, 80 and 90, slot
    // 1 is reused, and its old token no longer matches relayed datagrams.
    if (slot == nullptr) {
        slot = &r.pairs[0];
        for (RendezvousPair& p : r.pairs)
            if (p.since < slot->since) slot = &p;
    }
    slot->used = true;
    std::memcpy(slot->token, a.token, RELAY_TOKEN_BYTES);
    slot->peer = a.peer;
    slot->since = nowMs;
    ++r.newPairs;
    punch(r, nowMs, *slot);
}

}  // namespace

std::string makeJoinCode() {
    std::string code;
    // strlen leaves out the terminator, giving 20; randombytes_uniform picks each symbol without
    // the bias that a plain remainder would bring.
    const uint32_t n = static_cast<uint32_t>(std::strlen(JOIN_CODE_ALPHABET));
    for (int i = 0; i < JOIN_CODE_SYMBOLS; ++i) {
        if (i == 4) code += '-';
        code += JOIN_CODE_ALPHABET[randombytes_uniform(n)];
    }
    return code;
}

// Dashes and spaces are skipped wherever they stand, so "ac-de fhjk" becomes "ACDE-FHJK". `code`
// is written only on success.
bool parseJoinCode(const std::string& text, std::string& code) {
    std::string symbols;
    for (char c : text) {
        if (c == '-' || c == ' ') continue;
        if (symbolValue(c) < 0) return false;
        symbols += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (symbols.size() != JOIN_CODE_SYMBOLS) return false;
    code = symbols.substr(0, 4) + "-" + symbols.substr(4);
    return true;
}

bool looksLikeJoinCode(const std::string& text) {
    // The length is tested first, so that text[4] exists.
    if (text.size() != JOIN_CODE_SYMBOLS + 1 || text[4] != '-') return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (i != 4 && symbolValue(text[i]) < 0) return false;
    return true;
}

void stretchCode(const std::string& symbols, const char* salt, uint8_t out[32]) {
    if (crypto_pwhash(out, 32, symbols.data(), symbols.size(), reinterpret_cast<const uint8_t*>(salt),
                      STRETCH_OPS, STRETCH_MEMORY, crypto_pwhash_ALG_ARGON2ID13) != 0)
        // Out of memory: a plain hash keeps the two sides agreeing, at less cost to a guesser.
        crypto_generichash(out, 32, reinterpret_cast<const uint8_t*>(symbols.data()), symbols.size(),
                           reinterpret_cast<const uint8_t*>(salt), crypto_pwhash_SALTBYTES);
}

void deriveJoinKeys(const std::string& code, uint8_t lookupId[LOOKUP_ID_BYTES], uint8_t psk[LINK_KEY_BYTES]) {
    std::string canonical;
    if (!parseJoinCode(code, canonical)) canonical = code;
    canonical.erase(std::remove(canonical.begin(), canonical.end(), '-'), canonical.end());
    uint8_t stretched[32];
    stretchCode(canonical, STRETCH_SALT, stretched);
    const uint8_t lookupLabel[] = {'l', 'o', 'o', 'k', 'u', 'p'};
    const uint8_t pskLabel[] = {'p', 's', 'k'};
    crypto_generichash(lookupId, LOOKUP_ID_BYTES, lookupLabel, sizeof lookupLabel, stretched, sizeof stretched);
    crypto_generichash(psk, LINK_KEY_BYTES, pskLabel, sizeof pskLabel, stretched, sizeof stretched);
    sodium_memzero(stretched, sizeof stretched);
}

const char* rendezvousStatusText(RendezvousStatus status) {
    switch (status) {
    case RendezvousStatus::OK:
        return "ok";
    case RendezvousStatus::UNKNOWN:
        return "no race waits under that code";
    case RendezvousStatus::TAKEN:
        return "that code is taken";
    case RendezvousStatus::LIMITED:
        return "the server is limiting requests from this address: try again in a minute";
    case RendezvousStatus::FULL:
        return "the server is full: try again later";
    }
    return "?";
}

std::vector<uint8_t> encodeRequest(const RendezvousRequest& q) {
    std::vector<uint8_t> out(RENDEZVOUS_REQUEST_BYTES, 0);
    WireWriter w{out.data(), out.size()};
    w.u8(static_cast<uint8_t>(q.kind));
    w.u8(RENDEZVOUS_VERSION);
    w.bytes(q.cookie, sizeof q.cookie);
    w.bytes(q.nonce, sizeof q.nonce);
    w.bytes(q.lookupId, sizeof q.lookupId);
    if (q.kind == RendezvousKind::PAIR_AGAIN) {
        w.bytes(q.token, sizeof q.token);
        w.u8(q.member);
    }
    return out;
}

bool decodeRequest(const uint8_t* data, size_t size, RendezvousRequest& out) {
    if (data == nullptr || size != RENDEZVOUS_REQUEST_BYTES) return false;
    WireReader r{data, size};
    const auto kind = static_cast<RendezvousKind>(r.u8());
    if (kind != RendezvousKind::REGISTER && kind != RendezvousKind::LOOKUP && kind != RendezvousKind::UNREGISTER &&
        kind != RendezvousKind::PAIR_AGAIN)
        return false;
    if (r.u8() != RENDEZVOUS_VERSION) return false;
    RendezvousRequest q;
    q.kind = kind;
    r.bytes(q.cookie, sizeof q.cookie);
    r.bytes(q.nonce, sizeof q.nonce);
    r.bytes(q.lookupId, sizeof q.lookupId);
    if (kind == RendezvousKind::PAIR_AGAIN) {
        r.bytes(q.token, sizeof q.token);
        q.member = r.u8();
        if (q.member > 1) return false;
    }
    // The padding is zeros: any other byte makes it another message.
    while (r.ok && r.left() > 0)
        if (r.u8() != 0) return false;
    if (!r.ok) return false;
    out = q;
    return true;
}

std::vector<uint8_t> encodeAnswer(const RendezvousAnswer& a) {
    uint8_t bytes[RENDEZVOUS_REQUEST_BYTES] = {};
    WireWriter w{bytes, sizeof bytes};
    w.u8(static_cast<uint8_t>(a.kind));
    w.u8(RENDEZVOUS_VERSION);
    w.bytes(a.nonce, 8);
    uint8_t address[NET_ADDRESS_BYTES];
    if (a.kind == RendezvousKind::COOKIE) {
        w.bytes(a.cookie, sizeof a.cookie);
    } else if (a.kind == RendezvousKind::REGISTERED) {
        w.u8(static_cast<uint8_t>(a.status));
        w.u16(a.ttlSeconds);
        writeAddress(a.yours, address);
        w.bytes(address, sizeof address);
    } else {
        // Any kind other than COOKIE and REGISTERED is laid out as PEER, so the caller has to set
        // the kind correctly.
        w.u8(static_cast<uint8_t>(a.status));
        w.bytes(a.token, sizeof a.token);
        writeAddress(a.peer, address);
        w.bytes(address, sizeof address);
        writeAddress(a.yours, address);
        w.bytes(address, sizeof address);
    }
    return std::vector<uint8_t>(bytes, bytes + w.size);
}

bool decodeAnswer(const uint8_t* data, size_t size, RendezvousAnswer& out) {
    if (data == nullptr || size < 2) return false;
    WireReader r{data, size};
    RendezvousAnswer a;
    a.kind = static_cast<RendezvousKind>(r.u8());
    if (r.u8() != RENDEZVOUS_VERSION) return false;
    r.bytes(a.nonce, 8);
    const uint8_t* address = nullptr;
    if (a.kind == RendezvousKind::COOKIE) {
        if (size != COOKIE_ANSWER_BYTES) return false;
        r.bytes(a.cookie, sizeof a.cookie);
    } else if (a.kind == RendezvousKind::REGISTERED || a.kind == RendezvousKind::PEER) {
        const bool peer = a.kind == RendezvousKind::PEER;
        if (size != (peer ? PEER_BYTES : REGISTERED_BYTES)) return false;
        const uint8_t status = r.u8();
        if (status > static_cast<uint8_t>(RendezvousStatus::FULL)) return false;
        a.status = static_cast<RendezvousStatus>(status);
        if (peer) {
            r.bytes(a.token, sizeof a.token);
            address = r.take(NET_ADDRESS_BYTES);
            if (address != nullptr && a.status == RendezvousStatus::OK && !noAddress(address) &&
                !readAddress(address, a.peer))
                return false;
        } else {
            a.ttlSeconds = r.u16();
        }
        address = r.take(NET_ADDRESS_BYTES);
        if (address != nullptr && a.status == RendezvousStatus::OK && !noAddress(address) &&
            !readAddress(address, a.yours))
            return false;
    } else {
        return false;
    }
    if (!r.ok || r.left() != 0) return false;
    out = a;
    return true;
}

void rendezvousHost(Rendezvous& r, uint64_t nowMs, const NetAddress& server, const uint8_t* lookupId) {
    r = Rendezvous{};
    r.role = RendezvousRole::HOST;
    r.server = server;
    std::memcpy(r.lookupId, lookupId, LOOKUP_ID_BYTES);
    // A fresh nonce for each attempt: rendezvousReceive drops answers that do not repeat it, such
    // as late ones to an earlier attempt.
    randombytes_buf(r.nonce, sizeof r.nonce);
    r.startedAt = nowMs;
    sendRequest(r, nowMs, RendezvousKind::REGISTER);
}

// Differs from the host's start in role and request. A joiner looks for one host only, so of the
// pairs it uses just slot 0.
void rendezvousJoin(Rendezvous& r, uint64_t nowMs, const NetAddress& server, const uint8_t* lookupId) {
    r = Rendezvous{};
    r.role = RendezvousRole::JOIN;
    r.server = server;
    std::memcpy(r.lookupId, lookupId, LOOKUP_ID_BYTES);
    randombytes_buf(r.nonce, sizeof r.nonce);
    r.startedAt = nowMs;
    sendRequest(r, nowMs, RendezvousKind::LOOKUP);
}

// UNREGISTER is queued once, and only when there is a registration and a cookie to prove the
// address. The caller must still flush r.out.
void rendezvousStop(Rendezvous& r, uint64_t nowMs) {
    if (r.role == RendezvousRole::HOST && r.state == RendezvousState::WAITING && r.haveCookie)
        sendRequest(r, nowMs, RendezvousKind::UNREGISTER);
    // FAILED here only means stopped. The pairs stay, and wrapping, keep-alives and relayed
    // datagrams do not look at the state, so a link on the relay goes on working.
    r.state = RendezvousState::FAILED;
}

void rendezvousPoll(Rendezvous& r, uint64_t nowMs) {
    if (r.state == RendezvousState::FAILED) return;
    if (r.state == RendezvousState::ASKING) {
        if (nowMs - r.startedAt >= RENDEZVOUS_ANSWER_LIMIT_MS) {
            r.noAnswer = true;
            // No status from the server explains this, so `failure` is OK and noAnswer has to be
            // read first.
            fail(r, RendezvousStatus::OK);
            return;
        }
        if (nowMs - r.lastAsked >= ASK_AGAIN_MS) sendRequest(r, nowMs, requestKind(r));
        return;
    }
    // A paired joiner has nothing left to ask; its link's handshake does the punching.
    if (r.role != RendezvousRole::HOST) return;
    // Kept fresh, and the router's mapping towards the server kept open.
    if (nowMs - r.lastAsked >= REFRESH_MS) sendRequest(r, nowMs, RendezvousKind::REGISTER);
    // Each new pair gets a punch every 100 ms for its first 2000 ms, about 20 in all, if polled
    // that often.
    for (RendezvousPair& p : r.pairs)
        if (p.used && nowMs - p.since < PUNCH_MS && nowMs - p.lastPunch >= PUNCH_EVERY_MS) punch(r, nowMs, p);
}

void rendezvousKeepPairs(Rendezvous& r, uint64_t nowMs) {
    const uint8_t keep[2] = {static_cast<uint8_t>(RendezvousKind::PUNCH), RENDEZVOUS_VERSION};
    for (int i = 0; i < RENDEZVOUS_PAIRS; ++i) {
        RendezvousPair& p = r.pairs[i];
        if (!p.used || nowMs - p.lastKept < RELAY_KEEPALIVE_MS) continue;
        // Zero means not yet timed. If the first call comes at 60000, it only notes the time, and
        // the first keep-alive goes out at 75000.
        if (p.lastKept == 0) {
            p.lastKept = nowMs;  // the race just began: its own traffic counts for now
            continue;
        }
        LinkDatagram d;
        d.to = relayAddress(r, i);
        d.bytes.assign(keep, keep + 2);
        // Wrapped, the two bytes become 2 + 17 = 19 for the server. The other side's
        // rendezvousReceive takes them as a relayed PUNCH, so they never reach its link.
        rendezvousWrap(r, d, false, r.out);
        p.lastKept = nowMs;
    }
}

RendezvousTake rendezvousReceive(Rendezvous& r, uint64_t nowMs, const NetAddress& from, const uint8_t* data,
                                 size_t size, NetAddress& linkFrom, const uint8_t*& linkData, size_t& linkSize) {
    if (data == nullptr || size == 0) return RendezvousTake::NOT_MINE;
    const uint8_t kind = data[0];
    if (kind >= LINK_KIND_FIRST && kind <= LINK_KIND_LAST) {
        linkFrom = from;
        linkData = data;
        linkSize = size;
        return RendezvousTake::FOR_LINK;
    }
    if (kind == static_cast<uint8_t>(RendezvousKind::PUNCH)) return RendezvousTake::TAKEN;
    if (!sameAddress(from, r.server)) return RendezvousTake::NOT_MINE;
    if (kind == static_cast<uint8_t>(RendezvousKind::RELAYED)) {
        if (size <= RELAYED_HEADER_BYTES) return RendezvousTake::NOT_MINE;
        for (int i = 0; i < RENDEZVOUS_PAIRS; ++i) {
            if (!r.pairs[i].used || std::memcmp(r.pairs[i].token, data + 1, 4) != 0) continue;
            if (data[RELAYED_HEADER_BYTES] == static_cast<uint8_t>(RendezvousKind::PUNCH)) return RendezvousTake::TAKEN;
            linkFrom = relayAddress(r, i);
            linkData = data + RELAYED_HEADER_BYTES;
            linkSize = size - RELAYED_HEADER_BYTES;
            return RendezvousTake::FOR_LINK;
        }
        return RendezvousTake::NOT_MINE;
    }
    RendezvousAnswer a;
    if (!decodeAnswer(data, size, a) || sodium_memcmp(a.nonce, r.nonce, 8) != 0) return RendezvousTake::NOT_MINE;
    r.lastAnswer = nowMs;
    if (a.kind == RendezvousKind::COOKIE) {
        std::memcpy(r.cookie, a.cookie, sizeof r.cookie);
        r.haveCookie = true;
        if (r.lastKind == RendezvousKind::PAIR_AGAIN)
            sendRequest(r, nowMs, RendezvousKind::PAIR_AGAIN);
        else if (r.state != RendezvousState::FAILED)
            sendRequest(r, nowMs, requestKind(r));
        return RendezvousTake::TAKEN;
    }
    if (r.state == RendezvousState::FAILED) return RendezvousTake::TAKEN;
    if (a.kind == RendezvousKind::REGISTERED && r.role == RendezvousRole::HOST) {
        if (a.status != RendezvousStatus::OK) {
            fail(r, a.status);
        } else {
            r.state = RendezvousState::WAITING;
            r.yours = a.yours;
        }
    } else if (a.kind == RendezvousKind::PEER) {
        if (a.status != RendezvousStatus::OK) {
            if (r.role == RendezvousRole::JOIN) fail(r, a.status);
        } else if (r.role == RendezvousRole::HOST) {
            hostHearsOfPeer(r, nowMs, a);
        } else if (r.state == RendezvousState::ASKING) {
            r.state = RendezvousState::PAIRED;
            r.pairedAt = nowMs;
            r.yours = a.yours;
            r.pairs[0].used = true;
            std::memcpy(r.pairs[0].token, a.token, RELAY_TOKEN_BYTES);
            r.pairs[0].peer = a.peer;
            r.pairs[0].since = nowMs;
        }
    }
    return RendezvousTake::TAKEN;
}

NetAddress relayAddress(const Rendezvous& r, int slot) {
    NetAddress a = r.server;
    // One more than the slot, because 0 means a direct address: slot 0 becomes relay 1, and
    // rendezvousWrap subtracts it again.
    a.relay = static_cast<uint8_t>(slot + 1);
    return a;
}

int rendezvousSlotFor(const Rendezvous& r, const NetAddress& to) {
    if (to.relay != 0) return to.relay <= RENDEZVOUS_PAIRS && r.pairs[to.relay - 1].used ? to.relay - 1 : -1;
    for (int i = 0; i < RENDEZVOUS_PAIRS; ++i)
        if (r.pairs[i].used && sameAddress(r.pairs[i].peer, to)) return i;
    return r.role == RendezvousRole::JOIN && r.pairs[0].used ? 0 : -1;
}

void derivePairId(const uint8_t rematch[LINK_KEY_BYTES], uint8_t pairId[LOOKUP_ID_BYTES]) {
    const uint8_t label[] = {'r', 'e', 'l', 'a', 'y', ' ', 'p', 'a', 'i', 'r'};
    crypto_generichash(pairId, LOOKUP_ID_BYTES, label, sizeof label, rematch, LINK_KEY_BYTES);
}

void rendezvousPairAgain(Rendezvous& r, uint64_t nowMs, int slot, const uint8_t* pairId) {
    if (slot < 0 || slot >= RENDEZVOUS_PAIRS || !r.pairs[slot].used) return;
    r.pairAgainSlot = slot;
    std::memcpy(r.pairId, pairId, LOOKUP_ID_BYTES);
    sendRequest(r, nowMs, RendezvousKind::PAIR_AGAIN);
}

void rendezvousWrap(const Rendezvous& r, const LinkDatagram& d, bool mirror, std::vector<LinkDatagram>& wire) {
    if (d.to.relay == 0) {
        wire.push_back(d);
        if (!mirror) return;
    }
    const int slot = rendezvousSlotFor(r, d.to);
    if (slot < 0) return;
    LinkDatagram relayed;
    relayed.to = r.server;
    relayed.bytes.reserve(RELAY_HEADER_BYTES + d.bytes.size());
    relayed.bytes.push_back(static_cast<uint8_t>(RendezvousKind::RELAY));
    relayed.bytes.insert(relayed.bytes.end(), r.pairs[slot].token, r.pairs[slot].token + RELAY_TOKEN_BYTES);
    relayed.bytes.insert(relayed.bytes.end(), d.bytes.begin(), d.bytes.end());
    wire.push_back(std::move(relayed));
}
