// The secure link: cookie, handshake and key schedule, sealed framing with
// the replay window, the reliable and unreliable channels, timers. Byte
// layouts and the reasons behind them are in net/link/LINK.md.
#include "net/link/link.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "net/link/wire.h"

namespace {

constexpr uint8_t LINK_VERSION = 1;
constexpr uint8_t MODE_PLAIN = 0, MODE_PSK = 1;
constexpr size_t REQUEST_BYTES = 64;  // a cookie request is padded so that no answer is bigger
constexpr size_t COOKIE_BYTES = 16;
constexpr size_t TAG_BYTES = crypto_aead_chacha20poly1305_ietf_ABYTES;
constexpr size_t INIT_BYTES = 3 + COOKIE_BYTES + 4 + 32;  // before its tag
// Both modes send the whole INIT (zeros where a join by address has no
// tag): the RESPONSE is then never bigger than what asked for it.
constexpr size_t INIT_WHOLE_BYTES = INIT_BYTES + TAG_BYTES;
constexpr size_t RESPONSE_BYTES = 2 + 4 + 4 + 32 + TAG_BYTES;
static_assert(RESPONSE_BYTES <= INIT_WHOLE_BYTES && 2 + 16 + COOKIE_BYTES <= REQUEST_BYTES,
              "no answer is bigger than its request");
constexpr size_t DATA_HEADER = 1 + 4 + 8;
constexpr uint8_t CHUNK_RELIABLE = 1, CHUNK_UNRELIABLE = 2, CHUNK_CLOSE = 3;
constexpr uint32_t COOKIE_SECRET_MS = 60000;
constexpr uint32_t PENDING_LIMIT_MS = 5000;
constexpr uint32_t KEEPALIVE_MS = 100;
constexpr uint32_t KEEPALIVE_SILENT_MS = 250;  // while the other side is silent: enough to notice it back
constexpr uint32_t FAST_RETRY_WINDOW_MS = 2000;

// The name is the first thing hashed. Both sides need the same text, and the two modes differ from
// the first hash on.
const char NAME_PLAIN[] = "Ravolta link 1: NN 25519 ChaChaPoly BLAKE2b";
const char NAME_PSK[] = "Ravolta link 1: NNpsk0 25519 ChaChaPoly BLAKE2b";

// ---- the key schedule (Noise's, over keyed BLAKE2b) ----

struct Transcript {
    // The hash of everything fed in so far. Each handshake tag also covers it.
    uint8_t h[32];
    // The chaining key: every mixKey replaces it, and splitKeys draws the session keys from its
    // last value.
    uint8_t ck[32];
    // The key for the next handshake tag.
    uint8_t k[32];
    bool haveKey = false;
};

// The new hash covers the old one, so both sides must feed in the same pieces in the same order,
// or every later tag fails.
void mixHash(Transcript& t, const uint8_t* data, size_t n) {
    crypto_generichash_state s;
    crypto_generichash_init(&s, nullptr, 0, 32);
    crypto_generichash_update(&s, t.h, 32);
    crypto_generichash_update(&s, data, n);
    crypto_generichash_final(&s, t.h, 32);
}

// HKDF with keyed BLAKE2b as its PRF: outputs o1 .. on from (key, input).
void kdf(const uint8_t* key, const uint8_t* input, size_t n, uint8_t* o1, uint8_t* o2, uint8_t* o3) {
    uint8_t temp[32], block[33];
    // The input is first condensed into temp under the key. Each output is then a hash under temp
    // of the output before it and a number, 1, 2 or 3.
    crypto_generichash(temp, 32, input, n, key, 32);
    const uint8_t one = 1;
    crypto_generichash(o1, 32, &one, 1, temp, 32);
    std::memcpy(block, o1, 32);
    block[32] = 2;
    crypto_generichash(o2, 32, block, 33, temp, 32);
    if (o3 != nullptr) {
        std::memcpy(block, o2, 32);
        block[32] = 3;
        crypto_generichash(o3, 32, block, 33, temp, 32);
    }
    sodium_memzero(temp, sizeof temp);
    sodium_memzero(block, sizeof block);
}

// The old chaining key goes into the new one, so each key depends on all the inputs mixed before
// it.
void mixKey(Transcript& t, const uint8_t* input, size_t n) {
    uint8_t ck[32];
    kdf(t.ck, input, n, ck, t.k, nullptr);
    std::memcpy(t.ck, ck, 32);
    t.haveKey = true;
}

void startTranscript(Transcript& t, bool psk, const uint8_t* pskBytes) {
    const char* name = psk ? NAME_PSK : NAME_PLAIN;
    crypto_generichash(t.h, 32, reinterpret_cast<const uint8_t*>(name), std::strlen(name), nullptr, 0);
    std::memcpy(t.ck, t.h, 32);
    // With the version in the hash, sides of different versions cannot arrive at the same keys.
    const uint8_t prologue[] = {'r', 'a', 'v', 'o', 'l', 't', 'a', LINK_VERSION};
    mixHash(t, prologue, sizeof prologue);
    t.haveKey = false;
    // The PSK enters before any message does, which lets the tag of the very first INIT prove that
    // the joiner has it.
    if (psk) {
        uint8_t ck[32], th[32];
        kdf(t.ck, pskBytes, LINK_KEY_BYTES, ck, th, t.k);
        std::memcpy(t.ck, ck, 32);
        mixHash(t, th, 32);
        t.haveKey = true;
    }
}

void nonceFor(uint64_t counter, uint8_t* nonce) {
    std::memset(nonce, 0, 12);
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<uint8_t>(counter >> (8 * i));
}

// Seals an empty payload under the transcript's key: its tag proves the key.
void sealTag(Transcript& t, uint8_t* tag) {
    uint8_t nonce[12];
    // Nonce 0 serves every handshake tag because a mixKey gives a new key before each one. Sealing
    // two tags without a mixKey between them would use a key and nonce twice.
    nonceFor(0, nonce);
    unsigned long long n = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(tag, &n, nullptr, 0, t.h, 32, nullptr, nonce, t.k);
    mixHash(t, tag, TAG_BYTES);
}

// Succeeds only if hash and key equal the sealer's at this point. The tag then joins the hash here
// as it did in sealTag; a failed tag leaves the transcript as it was.
bool openTag(Transcript& t, const uint8_t* tag) {
    uint8_t nonce[12];
    nonceFor(0, nonce);
    unsigned long long n = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(nullptr, &n, nullptr, tag, TAG_BYTES, t.h, 32, nonce, t.k) != 0)
        return false;
    mixHash(t, tag, TAG_BYTES);
    return true;
}

void putU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24), p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8), p[3] = static_cast<uint8_t>(v);
}

uint32_t getU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// The first half of the handshake, as both sides compute it.
void initTranscript(Transcript& t, bool psk, const uint8_t* pskBytes, uint32_t joinerId, const uint8_t* joinerKey) {
    startTranscript(t, psk, pskBytes);
    uint8_t id[4];
    putU32(id, joinerId);
    mixHash(t, id, 4);
    mixHash(t, joinerKey, 32);
    // The PSK may be the same in many handshakes. Mixing in the fresh public key makes the tag's
    // key differ each time.
    if (psk) mixKey(t, joinerKey, 32);
}

// The second half, after the host's ephemeral key: its id, the key and the
// shared secret. False for a key that gives no secret.
bool responseTranscript(Transcript& t, bool psk, uint32_t hostId, const uint8_t* hostKey, const uint8_t* ownSecret,
                        const uint8_t* otherKey) {
    uint8_t id[4];
    putU32(id, hostId);
    mixHash(t, id, 4);
    mixHash(t, hostKey, 32);
    if (psk) mixKey(t, hostKey, 32);
    uint8_t shared[32];
    if (crypto_scalarmult(shared, ownSecret, otherKey) != 0) return false;
    mixKey(t, shared, 32);
    sodium_memzero(shared, sizeof shared);
    return true;
}

// Both sides derive the same three keys, and joiner decides which of the first two is for sending.
// The third is the rematch key, the same on both sides.
void splitKeys(const Transcript& t, bool joiner, LinkKeys& keys) {
    uint8_t joinerToHost[32], hostToJoiner[32];
    kdf(t.ck, nullptr, 0, joinerToHost, hostToJoiner, keys.rematch);
    std::memcpy(keys.send, joiner ? joinerToHost : hostToJoiner, 32);
    std::memcpy(keys.receive, joiner ? hostToJoiner : joinerToHost, 32);
    sodium_memzero(joinerToHost, 32);
    sodium_memzero(hostToJoiner, 32);
    // Counters may start at 0 because the keys are new.
    keys.sendCounter = 0;
    keys.window = ReplayWindow{};
}

uint32_t randomId() {
    uint32_t id = 0;
    while (id == 0) id = randombytes_random();
    return id;
}

uint32_t stamp(uint64_t nowMs) { return static_cast<uint32_t>(nowMs); }

// Nothing goes to a socket here: the bytes are copied into link.out.
void emit(Link& link, const NetAddress& to, const uint8_t* data, size_t n) {
    link.out.push_back({to, std::vector<uint8_t>(data, data + n)});
    ++link.stats.datagramsSent;
}

// ---- cookies ----

void makeCookie(const uint8_t* secret, const NetAddress& from, uint8_t* cookie) {
    // The cookie is a keyed hash of address, port and relay number, so it is good only for the
    // endpoint it was sent to. The relay number is added by hand because writeAddress leaves it
    // out.
    uint8_t address[NET_ADDRESS_BYTES + 1];
    writeAddress(from, address);
    address[NET_ADDRESS_BYTES] = from.relay;
    crypto_generichash(cookie, COOKIE_BYTES, address, sizeof address, secret, 32);
}

void renewCookieSecret(Link& link, uint64_t nowMs) {
    if (nowMs - link.cookieSecretAt < COOKIE_SECRET_MS) return;
    std::memcpy(link.oldCookieSecret, link.cookieSecret, 32);
    randombytes_buf(link.cookieSecret, 32);
    link.cookieSecretAt = nowMs;
}

bool cookieGood(const Link& link, const NetAddress& from, const uint8_t* cookie) {
    uint8_t expected[COOKIE_BYTES];
    makeCookie(link.cookieSecret, from, expected);
    // A cookie handed out shortly before the secret changed still matches the old secret below.
    if (crypto_verify_16(expected, cookie) == 0) return true;
    makeCookie(link.oldCookieSecret, from, expected);
    return crypto_verify_16(expected, cookie) == 0;
}

// ---- the host's side of the handshake ----

void hostGetsRequest(Link& link, const NetAddress& from, const uint8_t* data, size_t size) {
    // Only a full-size request is answered, and never with more bytes.
    if (size != REQUEST_BYTES || data[1] != LINK_VERSION) return;
    uint8_t reply[2 + 16 + COOKIE_BYTES];
    if (link.state == LinkState::OPEN) {
        if (sameAddress(from, link.peer)) return;
        reply[0] = static_cast<uint8_t>(LinkKind::BUSY);
        reply[1] = LINK_VERSION;
        std::memcpy(reply + 2, data + 2, 16);
        emit(link, from, reply, 18);
        ++link.stats.busySent;
        link.lastBusyTo = from;
        return;
    }
    reply[0] = static_cast<uint8_t>(LinkKind::COOKIE);
    reply[1] = LINK_VERSION;
    std::memcpy(reply + 2, data + 2, 16);
    makeCookie(link.cookieSecret, from, reply + 18);
    emit(link, from, reply, sizeof reply);
    ++link.stats.cookiesSent;
}

// Takes the slot of the same address, else a free one, else the oldest, so a new handshake always
// finds a place. Slots past the time limit are freed on the way.
LinkPending* pendingSlot(Link& link, const NetAddress& from, uint64_t nowMs) {
    LinkPending* oldest = &link.pending[0];
    for (LinkPending& p : link.pending) {
        if (p.used && nowMs - p.at > PENDING_LIMIT_MS) p.used = false;
        // One slot per source address: a new handshake from it replaces its last.
        if (p.used && sameAddress(p.from, from)) return &p;
    }
    for (LinkPending& p : link.pending) {
        if (!p.used) return &p;
        if (p.at < oldest->at) oldest = &p;
    }
    return oldest;
}

void hostGetsInit(Link& link, uint64_t nowMs, const NetAddress& from, const uint8_t* data, size_t size) {
    if (link.state != LinkState::HANDSHAKE || size != INIT_WHOLE_BYTES || data[1] != LINK_VERSION) return;
    const uint8_t mode = data[2];
    const bool psk = mode == MODE_PSK;
    if (mode > MODE_PSK) return;
    if (!psk) {
        uint8_t padding = 0;
        for (size_t i = INIT_BYTES; i < INIT_WHOLE_BYTES; ++i) padding |= data[i];
        if (padding != 0) return;
    }
    if (psk ? !link.havePsk : !link.acceptPlain) return;
    // The cookie first: a forged source address never costs a key exchange.
    if (!cookieGood(link, from, data + 3)) return;
    const uint32_t joinerId = getU32(data + 3 + COOKIE_BYTES);
    const uint8_t* joinerKey = data + 3 + COOKIE_BYTES + 4;
    for (LinkPending& p : link.pending)
        if (p.used && sameAddress(p.from, from) && std::memcmp(p.joinerKey, joinerKey, 32) == 0) {
            emit(link, from, p.response.data(), p.response.size());  // its answer was lost
            return;
        }
    Transcript t;
    initTranscript(t, psk, link.psk, joinerId, joinerKey);
    // Without the code the first message's tag fails here, before any key exchange.
    if (psk && !openTag(t, data + INIT_BYTES)) return;
    uint8_t secret[32], key[32];
    randombytes_buf(secret, 32);
    crypto_scalarmult_base(key, secret);
    const uint32_t hostId = randomId();
    const bool good = responseTranscript(t, psk, hostId, key, secret, joinerKey);
    sodium_memzero(secret, 32);
    if (!good) return;
    uint8_t reply[RESPONSE_BYTES];
    reply[0] = static_cast<uint8_t>(LinkKind::RESPONSE);
    reply[1] = LINK_VERSION;
    putU32(reply + 2, joinerId);
    putU32(reply + 6, hostId);
    std::memcpy(reply + 10, key, 32);
    sealTag(t, reply + 42);
    LinkPending& p = *pendingSlot(link, from, nowMs);
    p = LinkPending{};
    p.used = true;
    p.from = from;
    p.at = nowMs;
    std::memcpy(p.joinerKey, joinerKey, 32);
    splitKeys(t, false, p.keys);
    p.keys.localId = hostId;
    p.keys.remoteId = joinerId;
    p.response.assign(reply, reply + sizeof reply);
    sodium_memzero(&t, sizeof t);
    emit(link, from, reply, sizeof reply);
}

// ---- the joiner's side ----

void sendHandshake(Link& link, uint64_t nowMs) {
    emit(link, link.peer, link.handshakeBytes.data(), link.handshakeBytes.size());
    link.lastHandshakeSend = nowMs;
}

// Begins again at the first step with a new nonce, so that a cookie asked of an earlier target no
// longer fits. The start time stays, and a new target does not extend the handshake limit.
void startCookieRequest(Link& link, uint64_t nowMs) {
    link.haveCookie = false;
    randombytes_buf(link.requestNonce, 16);
    link.handshakeBytes.assign(REQUEST_BYTES, 0);
    link.handshakeBytes[0] = static_cast<uint8_t>(LinkKind::COOKIE_REQUEST);
    link.handshakeBytes[1] = LINK_VERSION;
    std::memcpy(link.handshakeBytes.data() + 2, link.requestNonce, 16);
    link.targetAt = nowMs;
    sendHandshake(link, nowMs);
}

void joinerGetsCookie(Link& link, uint64_t nowMs, const NetAddress& from, const uint8_t* data, size_t size) {
    if (link.state != LinkState::HANDSHAKE || link.haveCookie || size != 2 + 16 + COOKIE_BYTES) return;
    if (!sameAddress(from, link.peer) || sodium_memcmp(data + 2, link.requestNonce, 16) != 0) return;
    link.haveCookie = true;
    std::memcpy(link.cookie, data + 18, COOKIE_BYTES);
    // A fresh ephemeral key for this target; the INIT is kept to be sent again.
    randombytes_buf(link.ephemeralSecret, 32);
    crypto_scalarmult_base(link.ephemeralPublic, link.ephemeralSecret);
    link.joinerId = randomId();
    Transcript t;
    initTranscript(t, link.havePsk, link.psk, link.joinerId, link.ephemeralPublic);
    std::vector<uint8_t> init(INIT_WHOLE_BYTES, 0);
    init[0] = static_cast<uint8_t>(LinkKind::INIT);
    init[1] = LINK_VERSION;
    init[2] = link.havePsk ? MODE_PSK : MODE_PLAIN;
    std::memcpy(init.data() + 3, link.cookie, COOKIE_BYTES);
    putU32(init.data() + 3 + COOKIE_BYTES, link.joinerId);
    std::memcpy(init.data() + 3 + COOKIE_BYTES + 4, link.ephemeralPublic, 32);
    if (link.havePsk) sealTag(t, init.data() + INIT_BYTES);
    std::memcpy(link.hash, t.h, 32);
    std::memcpy(link.chain, t.ck, 32);
    sodium_memzero(&t, sizeof t);
    link.handshakeBytes = init;
    sendHandshake(link, nowMs);
}

void flush(Link& link, uint64_t nowMs, const uint8_t* unreliable, size_t unreliableSize, bool close);

void joinerGetsResponse(Link& link, uint64_t nowMs, const NetAddress& from, const uint8_t* data, size_t size) {
    if (link.state != LinkState::HANDSHAKE || !link.haveCookie || size != RESPONSE_BYTES) return;
    if (!sameAddress(from, link.peer) || getU32(data + 2) != link.joinerId) return;
    Transcript t;
    std::memcpy(t.h, link.hash, 32);
    std::memcpy(t.ck, link.chain, 32);
    const uint32_t hostId = getU32(data + 6);
    const uint8_t* hostKey = data + 10;
    if (!responseTranscript(t, link.havePsk, hostId, hostKey, link.ephemeralSecret, hostKey) || !openTag(t, data + 42))
        return;  // forged, or another code
    splitKeys(t, true, link.keys);
    link.keys.localId = link.joinerId;
    link.keys.remoteId = hostId;
    sodium_memzero(&t, sizeof t);
    sodium_memzero(link.ephemeralSecret, 32);
    link.state = LinkState::OPEN;
    link.lastHeard = link.peerHeardAt = nowMs;
    // The first sealed datagram confirms the keys to the host.
    flush(link, nowMs, nullptr, 0, false);
}

// ---- sealed datagrams ----

uint32_t retryMs(const Link& link, uint32_t tries) {
    // With a smoothed round trip of 40 ms and a variance of 5 the first wait is 40 + 20 + 10 = 70
    // ms. Before any measurement it is 200.
    double base = link.haveRtt ? link.smoothedRtt + 4 * link.rttVariance + 10 : 200;
    base = std::clamp(base, 30.0, 1000.0);
    // Doubles for each try after the first: 200, 400, 800, then held at 1000 ms.
    for (uint32_t i = 1; i < tries && base < 1000; ++i) base *= 2;
    return static_cast<uint32_t>(std::min(base, 1000.0));
}

bool reliableDue(const Link& link, const LinkOutgoing& m, uint64_t nowMs) {
    return !m.sent || nowMs - m.sentAt >= retryMs(link, m.tries);
}

void seal(Link& link, const NetAddress& to, const uint8_t* plain, size_t size) {
    uint8_t datagram[LINK_MAX_DATAGRAM];
    datagram[0] = static_cast<uint8_t>(LinkKind::DATA);
    putU32(datagram + 1, link.keys.remoteId);
    const uint64_t counter = link.keys.sendCounter++;
    for (int i = 0; i < 8; ++i) datagram[5 + i] = static_cast<uint8_t>(counter >> (56 - 8 * i));
    uint8_t nonce[12];
    nonceFor(counter, nonce);
    unsigned long long sealed = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(datagram + DATA_HEADER, &sealed, plain, size, datagram, DATA_HEADER,
                                              nullptr, nonce, link.keys.send);
    emit(link, to, datagram, DATA_HEADER + sealed);
}

// The payload's head: send stamp, echo, hold, acknowledgement.
void writeStamps(Link& link, uint64_t nowMs, WireWriter& w) {
    w.u32(stamp(nowMs));
    w.u32(link.peerStamp);
    w.u16(static_cast<uint16_t>(link.peerStampAt == 0 ? 0 : std::min<uint64_t>(nowMs - link.peerStampAt, 65535)));
    w.u32(link.expectSeq);
}

void flush(Link& link, uint64_t nowMs, const uint8_t* unreliable, size_t unreliableSize, bool close) {
    uint8_t plain[LINK_MAX_DATAGRAM];
    WireWriter w{plain, LINK_MAX_DATAGRAM - DATA_HEADER - TAG_BYTES};
    writeStamps(link, nowMs, w);
    if (close) w.u8(CHUNK_CLOSE);
    if (unreliable != nullptr) {
        w.u8(CHUNK_UNRELIABLE);
        w.u16(static_cast<uint16_t>(unreliableSize));
        w.bytes(unreliable, unreliableSize);
    }
    for (LinkOutgoing& m : link.unacked) {
        if (!reliableDue(link, m, nowMs)) continue;
        if (w.capacity - w.size < 7 + m.bytes.size()) break;
        w.u8(CHUNK_RELIABLE);
        w.u32(m.seq);
        w.u16(static_cast<uint16_t>(m.bytes.size()));
        w.bytes(m.bytes.data(), m.bytes.size());
        if (m.sent) ++link.stats.resent;
        m.sent = true;
        m.sentAt = nowMs;
        ++m.tries;
    }
    seal(link, link.peer, plain, w.size);
    link.lastSent = nowMs;
    link.ackOwed = false;
}

// Opens a sealed datagram with `keys`; false when it is not authentic or
// not fresh. `plain` gets the payload.
bool openData(LinkKeys& keys, const uint8_t* data, size_t size, uint8_t* plain, size_t& plainSize, uint64_t& counter,
              bool& replay) {
    // Told apart from other failures only for the caller's counts.
    replay = false;
    // The id check is cheap and comes before any decryption. It also picks out the right handshake
    // when the host tries its pending ones in turn.
    if (size < DATA_HEADER + TAG_BYTES || getU32(data + 1) != keys.localId) return false;
    counter = 0;
    for (int i = 0; i < 8; ++i) counter = counter << 8 | data[5 + i];
    // Only looked up here. The caller marks the counter after the tag has proved good, or a forged
    // datagram could move the window past genuine ones.
    if (!replayFresh(keys.window, counter)) {
        replay = true;
        return false;
    }
    uint8_t nonce[12];
    nonceFor(counter, nonce);
    unsigned long long n = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(plain, &n, nullptr, data + DATA_HEADER, size - DATA_HEADER, data,
                                                  DATA_HEADER, nonce, keys.receive) != 0)
        return false;
    plainSize = static_cast<size_t>(n);
    return true;
}

void takeAck(Link& link, uint32_t ackSeq) {
    // The difference is taken as signed so that the order survives the wrap at 32 bits. With 5, 6
    // and 7 waiting, an acknowledgement of 7 removes 5 and 6.
    while (!link.unacked.empty() && static_cast<int32_t>(ackSeq - link.unacked.front().seq) > 0)
        link.unacked.pop_front();
}

void takeRoundTrip(Link& link, uint64_t nowMs, uint32_t echo, uint16_t hold) {
    // 0 means that the other side has had no stamp from here yet.
    if (echo == 0) return;
    // A stamp of 1000 that comes back at 1060 after being held for 12 ms gives a sample of 48.
    // Unsigned subtraction stays right when the 32-bit clock wraps.
    const uint32_t elapsed = stamp(nowMs) - echo;
    if (elapsed < hold || elapsed - hold > 60000) return;
    const double sample = elapsed - hold;
    if (!link.haveRtt) {
        link.smoothedRtt = sample;
        link.rttVariance = sample / 2;
        link.haveRtt = true;
        return;
    }
    // The variance uses the old average, so it comes first. An average of 40, a variance of 20 and
    // a sample of 48 give 17 and then 41.
    link.rttVariance = 0.75 * link.rttVariance + 0.25 * std::abs(link.smoothedRtt - sample);
    link.smoothedRtt = 0.875 * link.smoothedRtt + 0.125 * sample;
}

void takeReliable(Link& link, uint32_t seq, const uint8_t* data, size_t n) {
    link.ackOwed = true;
    const int32_t ahead = static_cast<int32_t>(seq - link.expectSeq);
    if (ahead < 0 || ahead >= static_cast<int32_t>(LINK_RELIABLE_QUEUE)) return;
    LinkEarly& slot = link.early[seq % LINK_RELIABLE_QUEUE];
    if (!slot.here || slot.seq != seq) {
        slot.here = true;
        slot.seq = seq;
        slot.bytes.assign(data, data + n);
    }
    // In order, as far as the caller has room: the rest waits here, and is
    // not acknowledged until it is handed over.
    while (link.received.size() < LINK_RECEIVED_LIMIT) {
        LinkEarly& next = link.early[link.expectSeq % LINK_RELIABLE_QUEUE];
        if (!next.here || next.seq != link.expectSeq) break;
        link.received.push_back({true, std::move(next.bytes)});
        next.here = false;
        next.bytes.clear();
        ++link.expectSeq;
    }
    if (link.received.size() >= LINK_RECEIVED_LIMIT) ++link.stats.heldBack;
}

// The payload of an authentic datagram: false when it is malformed (it is
// then taken no further, though its counter is spent).
bool takePayload(Link& link, uint64_t nowMs, const uint8_t* plain, size_t n, bool newest) {
    WireReader r{plain, n};
    const uint32_t sent = r.u32();
    const uint32_t echo = r.u32();
    const uint16_t hold = r.u16();
    const uint32_t ackSeq = r.u32();
    if (!r.ok) return false;
    if (static_cast<int32_t>(ackSeq - link.nextSeq) > 0) return false;  // acknowledges what was never sent
    if (newest) {
        link.peerStamp = sent;
        link.peerStampAt = nowMs;
    }
    takeRoundTrip(link, nowMs, echo, hold);
    takeAck(link, ackSeq);
    bool closed = false;
    while (r.left() > 0) {
        const uint8_t kind = r.u8();
        if (kind == CHUNK_CLOSE) {
            closed = true;
        } else if (kind == CHUNK_UNRELIABLE) {
            const uint16_t len = r.u16();
            const uint8_t* bytes = r.take(len);
            if (!r.ok || len > LINK_MAX_MESSAGE) return false;
            if (link.received.size() >= LINK_RECEIVED_LIMIT) {
                ++link.stats.heldBack;
                continue;
            }
            link.received.push_back({false, std::vector<uint8_t>(bytes, bytes + len)});
        } else if (kind == CHUNK_RELIABLE) {
            const uint32_t seq = r.u32();
            const uint16_t len = r.u16();
            const uint8_t* bytes = r.take(len);
            if (!r.ok || len > LINK_MAX_MESSAGE) return false;
            takeReliable(link, seq, bytes, len);
        } else {
            return false;
        }
    }
    if (closed) {
        link.state = LinkState::CLOSED;
        link.end = LinkEnd::PEER_CLOSED;
    }
    return true;
}

void getData(Link& link, uint64_t nowMs, const NetAddress& from, const uint8_t* data, size_t size) {
    uint8_t plain[LINK_MAX_DATAGRAM];
    size_t plainSize = 0;
    uint64_t counter = 0;
    bool replay = false;
    if (link.state == LinkState::HANDSHAKE && link.role == LinkRole::HOST) {
        // A joiner's first sealed datagram confirms its keys: it becomes the player.
        for (LinkPending& p : link.pending) {
            if (!p.used || !openData(p.keys, data, size, plain, plainSize, counter, replay)) continue;
            link.keys = p.keys;
            link.peer = from;
            for (LinkPending& q : link.pending) {
                sodium_memzero(q.keys.send, 32);
                sodium_memzero(q.keys.receive, 32);
                q.used = false;
            }
            link.state = LinkState::OPEN;
            replayTake(link.keys.window, counter);
            link.lastHeard = link.peerHeardAt = nowMs;
            ++link.stats.datagramsReceived;
            takePayload(link, nowMs, plain, plainSize, true);
            return;
        }
        ++link.stats.dropped;
        return;
    }
    if (link.state != LinkState::OPEN) return;
    if (!openData(link.keys, data, size, plain, plainSize, counter, replay)) {
        ++(replay ? link.stats.replays : link.stats.dropped);
        return;
    }
    const bool newest = counter >= link.keys.window.top;
    replayTake(link.keys.window, counter);
    ++link.stats.datagramsReceived;
    link.lastHeard = nowMs;
    // Known by its keys: the newest authentic datagram says where it is
    // now; but a direct way still heard from is not left for the relay.
    const bool keepDirect = from.relay != 0 && link.peer.relay == 0 && nowMs - link.peerHeardAt < LINK_KEEP_DIRECT_MS;
    if (newest && !sameAddress(from, link.peer) && !keepDirect) {
        link.peer = from;
        ++link.stats.addressChanges;
    }
    if (sameAddress(from, link.peer)) link.peerHeardAt = nowMs;
    if (!takePayload(link, nowMs, plain, plainSize, newest)) ++link.stats.dropped;
}

}  // namespace

bool replayFresh(const ReplayWindow& w, uint64_t counter) {
    // Taking this value would wrap the top round to 0.
    if (counter == UINT64_MAX) return false;
    // The top is one past the highest counter taken, so from there on nothing can have been seen.
    if (counter >= w.top) return true;
    // The bit ring is a word longer than what it vouches for: the word the
    // top moves into is cleared, and must not be one still in the window.
    if (w.top - counter > static_cast<uint64_t>(LINK_REPLAY_WINDOW - 64)) return false;
    return (w.seen[(counter / 64) % (LINK_REPLAY_WINDOW / 64)] >> (counter % 64) & 1) == 0;
}

void replayTake(ReplayWindow& w, uint64_t counter) {
    constexpr uint64_t words = LINK_REPLAY_WINDOW / 64;
    if (counter >= w.top) {
        // Clear the words the window slides over: those after the word of
        // the highest counter taken, up to the new one's (the word of the
        // next counter may be a whole ring old when top sits on a boundary).
        const uint64_t fromWord = w.top == 0 ? 0 : (w.top - 1) / 64, toWord = counter / 64;
        if (w.top == 0 || toWord - fromWord >= words) {
            std::memset(w.seen, 0, sizeof w.seen);
        } else {
            for (uint64_t word = fromWord + 1; word <= toWord; ++word) w.seen[word % words] = 0;
        }
        w.top = counter + 1;
    }
    w.seen[(counter / 64) % words] |= uint64_t{1} << (counter % 64);
}

// sodium_init gives 1 when it has run before, which is as good as 0; only a negative result is a
// failure. It must succeed before any other call here.
bool linkLibraryReady() { return sodium_init() >= 0; }

void linkHost(Link& link, uint64_t nowMs, const uint8_t* psk, bool acceptPlain) {
    // Clears the whole link, old keys and queues included. The psk pointer must therefore not
    // point into this link, as with its own rematch key: the bytes would be gone before the copy.
    link = Link{};
    link.role = LinkRole::HOST;
    link.havePsk = psk != nullptr;
    if (psk != nullptr) std::memcpy(link.psk, psk, LINK_KEY_BYTES);
    // Without a PSK plain joiners are the only kind there can be, so they are accepted whatever
    // the caller passed.
    link.acceptPlain = acceptPlain || psk == nullptr;
    link.startedAt = nowMs;
    randombytes_buf(link.cookieSecret, 32);
    // The old secret is random from the start, because cookieGood already tests against it.
    randombytes_buf(link.oldCookieSecret, 32);
    link.cookieSecretAt = nowMs;
}

void linkJoin(Link& link, uint64_t nowMs, const NetAddress& host, const uint8_t* psk) {
    link = Link{};
    link.role = LinkRole::JOIN;
    link.havePsk = psk != nullptr;
    if (psk != nullptr) std::memcpy(link.psk, psk, LINK_KEY_BYTES);
    link.acceptPlain = false;
    link.peer = host;
    link.startedAt = nowMs;
    startCookieRequest(link, nowMs);
}

// Does nothing for a host or once the handshake is over, so a late call cannot disturb an open
// link.
void linkRetarget(Link& link, uint64_t nowMs, const NetAddress& host) {
    if (link.role != LinkRole::JOIN || link.state != LinkState::HANDSHAKE) return;
    link.peer = host;
    startCookieRequest(link, nowMs);
}

void linkReceive(Link& link, uint64_t nowMs, const NetAddress& from, const uint8_t* data, size_t size) {
    // The handlers rely on these bounds: they read the second byte without a test of their own,
    // and getData decrypts into a buffer of LINK_MAX_DATAGRAM bytes.
    if (data == nullptr || size < 2 || size > LINK_MAX_DATAGRAM || link.state == LinkState::CLOSED) {
        ++link.stats.dropped;
        return;
    }
    const auto kind = static_cast<LinkKind>(data[0]);
    if (link.role == LinkRole::HOST) {
        renewCookieSecret(link, nowMs);
        if (kind == LinkKind::COOKIE_REQUEST)
            hostGetsRequest(link, from, data, size);
        else if (kind == LinkKind::INIT)
            hostGetsInit(link, nowMs, from, data, size);
        else if (kind == LinkKind::DATA)
            getData(link, nowMs, from, data, size);
        else
            ++link.stats.dropped;
        return;
    }
    if (kind == LinkKind::COOKIE) {
        joinerGetsCookie(link, nowMs, from, data, size);
    } else if (kind == LinkKind::RESPONSE) {
        joinerGetsResponse(link, nowMs, from, data, size);
    } else if (kind == LinkKind::DATA) {
        getData(link, nowMs, from, data, size);
    } else if (kind == LinkKind::BUSY) {
        // Only a flag is set. The handshake keeps trying until its limit, in case the host becomes
        // free.
        if (size == 18 && sodium_memcmp(data + 2, link.requestNonce, 16) == 0) link.busySeen = true;
    } else {
        ++link.stats.dropped;
    }
}

void linkPoll(Link& link, uint64_t nowMs) {
    if (link.state == LinkState::CLOSED) return;
    if (link.state == LinkState::HANDSHAKE) {
        if (link.role == LinkRole::HOST) {
            renewCookieSecret(link, nowMs);
            return;
        }
        // Counted from linkJoin, not from the latest target.
        if (nowMs - link.startedAt >= LINK_HANDSHAKE_LIMIT_MS) {
            link.state = LinkState::CLOSED;
            link.end = LinkEnd::NO_ANSWER;
            return;
        }
        // Often at first, so that a hole punched through a router opens soon.
        const uint32_t every = nowMs - link.targetAt < FAST_RETRY_WINDOW_MS ? 100 : 300;
        if (nowMs - link.lastHandshakeSend >= every) sendHandshake(link, nowMs);
        return;
    }
    const uint32_t silent = linkSilenceMs(link, nowMs);
    if (silent >= LINK_GIVE_UP_MS) {
        link.state = LinkState::CLOSED;
        link.end = LinkEnd::SILENCE;
        return;
    }
    // An acknowledgement waits for this poll unless a message leaves earlier and carries it.
    bool due = link.ackOwed;
    for (const LinkOutgoing& m : link.unacked) due = due || reliableDue(link, m, nowMs);
    const uint32_t idle = silent > 1000 ? KEEPALIVE_SILENT_MS : KEEPALIVE_MS;
    if (due || nowMs - link.lastSent >= idle) flush(link, nowMs, nullptr, 0, false);
}

bool linkSendReliable(Link& link, uint64_t nowMs, const uint8_t* data, size_t size) {
    // The limit on waiting messages equals the receiver's ring, so no message sent is ever too far
    // ahead for it.
    if (link.state != LinkState::OPEN || size > LINK_MAX_MESSAGE || link.unacked.size() >= LINK_RELIABLE_QUEUE)
        return false;
    LinkOutgoing m;
    m.seq = link.nextSeq++;
    m.bytes.assign(data, data + size);
    link.unacked.push_back(std::move(m));
    // Tries to send at once. True means that the message is queued, not that it has arrived.
    flush(link, nowMs, nullptr, 0, false);
    return true;
}

bool linkSendUnreliable(Link& link, uint64_t nowMs, const uint8_t* data, size_t size) {
    if (link.state != LinkState::OPEN || size > LINK_MAX_MESSAGE) return false;
    // No copy is kept, so a lost one is not repeated. Reliable messages that are due travel along.
    flush(link, nowMs, data, size, false);
    return true;
}

void linkClose(Link& link, uint64_t nowMs) {
    // Nobody acknowledges a close, so it goes out three times; if all are lost, the other side
    // ends the link by its silence limit.
    if (link.state == LinkState::OPEN)
        for (int i = 0; i < 3; ++i) flush(link, nowMs, nullptr, 0, true);
    // A link that has already ended keeps its first reason.
    if (link.state != LinkState::CLOSED) link.end = LinkEnd::CLOSED_HERE;
    link.state = LinkState::CLOSED;
    sodium_memzero(link.keys.send, 32);
    sodium_memzero(link.keys.receive, 32);
    // The rematch key stays: the next race's handshake needs it.
}

void linkProbe(Link& link, uint64_t nowMs, const NetAddress& to) {
    if (link.state != LinkState::OPEN) return;
    uint8_t plain[32];
    WireWriter w{plain, sizeof plain};
    writeStamps(link, nowMs, w);
    seal(link, to, plain, w.size);
}

void linkSealRaw(Link& link, const uint8_t* plain, size_t size) {
    if (link.state != LinkState::OPEN) return;
    seal(link, link.peer, plain, std::min(size, LINK_MAX_DATAGRAM - DATA_HEADER - TAG_BYTES));
}

uint32_t linkSilenceMs(const Link& link, uint64_t nowMs) {
    if (link.state != LinkState::OPEN) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(nowMs - link.lastHeard, UINT32_MAX));
}

// Rounded to the nearest millisecond; 0 also stands for no measurement yet.
uint32_t linkRoundTripMs(const Link& link) { return link.haveRtt ? static_cast<uint32_t>(link.smoothedRtt + 0.5) : 0; }

const char* linkEndText(LinkEnd end) {
    switch (end) {
    case LinkEnd::NONE:
        return "open";
    case LinkEnd::SILENCE:
        return "the other player has been silent for 32 s";
    case LinkEnd::PEER_CLOSED:
        return "the other player left";
    case LinkEnd::CLOSED_HERE:
        return "closed";
    case LinkEnd::NO_ANSWER:
        return "no answer";
    }
    return "?";
}
