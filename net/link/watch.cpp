// Watch codes, the watch datagrams' encoding and sealing, and the feed's and
// the watcher's sides of watching through the server.
#include "net/link/watch.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "net/link/wire.h"

namespace {

const char WATCH_SALT[crypto_pwhash_SALTBYTES + 1] = "ravolta watch v1";
constexpr size_t ANSWER_HEAD = 2 + 8 + 1 + 2;
constexpr size_t FED_BYTES = ANSWER_HEAD + 4 + 4 + 1;
constexpr size_t NONCE_BYTES = crypto_aead_chacha20poly1305_ietf_NPUBBYTES;
static_assert(FED_BYTES < WATCH_REQUEST_MIN_BYTES, "the feed's acknowledgement is smaller than what it answers");
static_assert(WATCH_TAG_BYTES == crypto_aead_chacha20poly1305_ietf_ABYTES, "the tag is the AEAD's");
constexpr uint8_t FRAMES_ENDED = 1, FRAMES_LAST = 2;
constexpr uint32_t FEED_REFRESH_MS = 5000;
constexpr uint32_t UNKNOWN_ASK_MS = 1000;
constexpr size_t RESEND_CHUNKS = 8;

void pieceNonce(uint8_t what, uint16_t race, uint32_t first, uint8_t count, uint8_t nonce[NONCE_BYTES]) {
    std::memset(nonce, 0, NONCE_BYTES);
    WireWriter w{nonce, NONCE_BYTES};
    w.u8(what);
    w.u16(race);
    w.u32(first);
    w.u8(count);
}

void seal(const uint8_t* key, const uint8_t* lookupId, const uint8_t* nonce, const uint8_t* plain, size_t size,
          std::vector<uint8_t>& out) {
    out.resize(size + WATCH_TAG_BYTES);
    unsigned long long n = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &n, plain, size, lookupId, LOOKUP_ID_BYTES, nullptr, nonce,
                                              key);
}

bool open(const uint8_t* key, const uint8_t* lookupId, const uint8_t* nonce, const std::vector<uint8_t>& sealed,
          uint8_t* plain) {
    if (sealed.size() < WATCH_TAG_BYTES) return false;
    unsigned long long n = 0;
    return crypto_aead_chacha20poly1305_ietf_decrypt(plain, &n, nullptr, sealed.data(), sealed.size(), lookupId,
                                                     LOOKUP_ID_BYTES, nonce, key) == 0;
}

bool feedKind(WatchKind k) { return k == WatchKind::OPEN || k == WatchKind::FEED || k == WatchKind::END; }

void writeBlob(WireWriter& w, const std::vector<uint8_t>& blob) {
    w.u16(static_cast<uint16_t>(blob.size()));
    w.bytes(blob.data(), blob.size());
}

bool readBlob(WireReader& r, size_t most, std::vector<uint8_t>& out) {
    const size_t n = r.u16();
    if (n > most) return false;
    const uint8_t* p = r.take(n);
    if (p == nullptr) return false;
    out.assign(p, p + n);
    return true;
}

bool fromServer(const NetAddress& server, const NetAddress& from) { return sameAddress(server, from); }

// ---- the feed ----

void feedRequest(WatchFeed& f, WatchKind kind, WatchRequest& q) {
    q.kind = kind;
    if (f.haveCookie) std::memcpy(q.cookie, f.cookie, sizeof q.cookie);
    std::memcpy(q.nonce, f.nonce, 8);
    std::memcpy(q.lookupId, f.lookupId, LOOKUP_ID_BYTES);
    std::memcpy(q.feedToken, f.feedToken, RELAY_TOKEN_BYTES);
    q.race = f.race;
}

void sendOpen(WatchFeed& f, uint64_t nowMs) {
    WatchRequest q;
    feedRequest(f, WatchKind::OPEN, q);
    q.delaySeconds = f.delaySeconds;
    q.sealed = f.start;
    f.out.push_back({f.server, encodeWatchRequest(q)});
    f.lastResend = nowMs;
}

void sendChunk(WatchFeed& f, const WatchChunk& chunk) {
    WatchRequest q;
    feedRequest(f, WatchKind::FEED, q);
    q.chunk = chunk;
    f.out.push_back({f.server, encodeWatchRequest(q)});
}

void sendEnd(WatchFeed& f, uint64_t nowMs) {
    WatchRequest q;
    feedRequest(f, WatchKind::END, q);
    q.frame = f.handed;
    sealWatchEnd(f.sealKey, f.lookupId, f.race, f.handed, f.endHash, q.sealed);
    f.out.push_back({f.server, encodeWatchRequest(q)});
    f.lastResend = nowMs;
}

uint32_t unackedFrames(const WatchFeed& f) {
    return f.unacked.empty() ? 0 : f.handed - static_cast<uint32_t>(f.pending.size()) - f.unacked.front().first;
}

void flushPending(WatchFeed& f) {
    if (f.pending.empty()) return;
    WatchChunk chunk;
    const uint32_t first = f.handed - static_cast<uint32_t>(f.pending.size());
    sealWatchChunk(f.sealKey, f.lookupId, f.race, first, f.pending.data(), static_cast<uint8_t>(f.pending.size()),
                   chunk);
    f.pending.clear();
    sendChunk(f, chunk);
    f.unacked.push_back(std::move(chunk));
    // The server has been away for longer than the feed keeps: what it
    // lacks is gone, and no watcher could follow the race past it.
    if (unackedFrames(f) > WATCH_FEED_KEEP_FRAMES) {
        f.broken = true;
        f.unacked.clear();
    }
}

// ---- the watcher ----

void ask(WatchClient& c, uint64_t nowMs) {
    WatchRequest q;
    q.kind = WatchKind::ASK;
    if (c.haveCookie) std::memcpy(q.cookie, c.cookie, sizeof q.cookie);
    std::memcpy(q.nonce, c.nonce, 8);
    std::memcpy(q.lookupId, c.lookupId, LOOKUP_ID_BYTES);
    q.race = c.race;
    q.wantStart = !c.haveStart;
    q.frame = static_cast<uint32_t>(c.frames.size());
    c.out.push_back({c.server, encodeWatchRequest(q)});
    c.lastAsked = nowMs;
    c.askSoon = false;
}

bool watchedAll(const WatchClient& c) { return c.ended && c.haveStart && c.frames.size() >= c.frameCount; }

void takeChunks(WatchClient& c, const WatchAnswer& a) {
    uint8_t plain[WATCH_CHUNK_MAX_FRAMES];
    for (const WatchChunk& chunk : a.chunks) {
        const uint64_t have = c.frames.size();
        if (chunk.first != have) {
            ++c.stale;
            // A gap: something was lost on the way; ask from where we stand.
            if (chunk.first > have) c.askSoon = true;
            continue;
        }
        if (!openWatchChunk(c.sealKey, c.lookupId, c.race, chunk, plain)) {
            ++c.forged;
            c.askSoon = true;
            continue;
        }
        c.frames.insert(c.frames.end(), plain, plain + chunk.count);
    }
}

}  // namespace

// ---- codes ----

std::string makeWatchCode() {
    std::string code;
    const uint32_t n = static_cast<uint32_t>(std::strlen(JOIN_CODE_ALPHABET));
    for (int i = 0; i < WATCH_CODE_SYMBOLS; ++i) {
        if (i == WATCH_CODE_SYMBOLS / 2) code += '-';
        code += JOIN_CODE_ALPHABET[randombytes_uniform(n)];
    }
    return code;
}

bool parseWatchCode(const std::string& text, std::string& code) {
    std::string symbols;
    for (char c : text) {
        if (c == '-' || c == ' ') continue;
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (upper == 0 || std::strchr(JOIN_CODE_ALPHABET, upper) == nullptr) return false;
        symbols += upper;
    }
    if (symbols.size() != WATCH_CODE_SYMBOLS) return false;
    code = symbols.substr(0, WATCH_CODE_SYMBOLS / 2) + "-" + symbols.substr(WATCH_CODE_SYMBOLS / 2);
    return true;
}

void deriveWatchKeys(const std::string& code, uint8_t lookupId[LOOKUP_ID_BYTES], uint8_t sealKey[WATCH_KEY_BYTES]) {
    std::string canonical;
    if (!parseWatchCode(code, canonical)) canonical = code;
    canonical.erase(std::remove(canonical.begin(), canonical.end(), '-'), canonical.end());
    uint8_t stretched[32];
    stretchCode(canonical, WATCH_SALT, stretched);
    const uint8_t idLabel[] = {'w', 'a', 't', 'c', 'h', '-', 'i', 'd'};
    const uint8_t sealLabel[] = {'w', 'a', 't', 'c', 'h', '-', 's', 'e', 'a', 'l'};
    crypto_generichash(lookupId, LOOKUP_ID_BYTES, idLabel, sizeof idLabel, stretched, sizeof stretched);
    crypto_generichash(sealKey, WATCH_KEY_BYTES, sealLabel, sizeof sealLabel, stretched, sizeof stretched);
    sodium_memzero(stretched, sizeof stretched);
}

bool isWatchKind(uint8_t firstByte) { return firstByte >= WATCH_KIND_FIRST && firstByte <= WATCH_KIND_LAST; }

const char* watchStatusText(WatchStatus status) {
    switch (status) {
    case WatchStatus::OK:
        return "ok";
    case WatchStatus::UNKNOWN:
        return "no race is watched under that code (yet)";
    case WatchStatus::TAKEN:
        return "another player's race is watched under that code";
    case WatchStatus::LIMITED:
        return "the server is limiting requests from this address: try again in a minute";
    case WatchStatus::FULL:
        return "the server has as many races and watchers as it takes: try again later";
    case WatchStatus::RACE_FULL:
        return "as many watch this race as the server lets watch one race";
    case WatchStatus::ADDRESS_FULL:
        return "as many watch from this address as the server lets";
    case WatchStatus::DROPPED:
        return "the server stopped sending: this watcher was silent too long";
    case WatchStatus::HISTORY_FULL:
        return "the race is longer than the server keeps for watchers";
    }
    return "?";
}

// ---- encoding ----

std::vector<uint8_t> encodeWatchRequest(const WatchRequest& q) {
    uint8_t bytes[WATCH_DATAGRAM_MAX] = {};
    WireWriter w{bytes, sizeof bytes};
    w.u8(static_cast<uint8_t>(q.kind));
    w.u8(WATCH_VERSION);
    w.bytes(q.cookie, sizeof q.cookie);
    w.bytes(q.nonce, sizeof q.nonce);
    w.bytes(q.lookupId, sizeof q.lookupId);
    if (feedKind(q.kind)) {
        w.bytes(q.feedToken, sizeof q.feedToken);
        w.u16(q.race);
    }
    switch (q.kind) {
    case WatchKind::OPEN:
        w.u8(q.delaySeconds);
        writeBlob(w, q.sealed);
        break;
    case WatchKind::FEED:
        w.u32(q.chunk.first);
        w.u8(q.chunk.count);
        w.bytes(q.chunk.sealed.data(), q.chunk.sealed.size());
        break;
    case WatchKind::END:
        w.u32(q.frame);
        w.bytes(q.sealed.data(), q.sealed.size());
        break;
    case WatchKind::ASK:
        w.u16(q.race);
        w.u8(q.wantStart ? 1 : 0);
        w.u32(q.frame);
        break;
    default:
        break;
    }
    const size_t size = std::max(w.size, WATCH_REQUEST_MIN_BYTES);
    return std::vector<uint8_t>(bytes, bytes + (w.ok ? size : 0));
}

bool decodeWatchRequest(const uint8_t* data, size_t size, WatchRequest& out) {
    if (data == nullptr || size < WATCH_REQUEST_MIN_BYTES || size > WATCH_DATAGRAM_MAX) return false;
    WireReader r{data, size};
    WatchRequest q;
    q.kind = static_cast<WatchKind>(r.u8());
    if (q.kind != WatchKind::OPEN && q.kind != WatchKind::FEED && q.kind != WatchKind::END &&
        q.kind != WatchKind::ASK && q.kind != WatchKind::LEAVE)
        return false;
    if (r.u8() != WATCH_VERSION) return false;
    r.bytes(q.cookie, sizeof q.cookie);
    r.bytes(q.nonce, sizeof q.nonce);
    r.bytes(q.lookupId, sizeof q.lookupId);
    if (feedKind(q.kind)) {
        r.bytes(q.feedToken, sizeof q.feedToken);
        q.race = r.u16();
        if (q.race == 0) return false;
    }
    bool padded = true;
    if (q.kind == WatchKind::OPEN) {
        q.delaySeconds = r.u8();
        if (q.delaySeconds > WATCH_DELAY_MAX_SECONDS) return false;
        if (!readBlob(r, WATCH_START_MAX_BYTES + WATCH_TAG_BYTES, q.sealed) || q.sealed.size() < WATCH_TAG_BYTES)
            return false;
        padded = false;
    } else if (q.kind == WatchKind::FEED) {
        q.chunk.first = r.u32();
        q.chunk.count = r.u8();
        if (q.chunk.count == 0 || q.chunk.count > WATCH_CHUNK_MAX_FRAMES) return false;
        const uint8_t* p = r.take(q.chunk.count + WATCH_TAG_BYTES);
        if (p == nullptr) return false;
        q.chunk.sealed.assign(p, p + q.chunk.count + WATCH_TAG_BYTES);
        padded = false;
    } else if (q.kind == WatchKind::END) {
        q.frame = r.u32();
        const uint8_t* p = r.take(WATCH_END_BYTES + WATCH_TAG_BYTES);
        if (p == nullptr) return false;
        q.sealed.assign(p, p + WATCH_END_BYTES + WATCH_TAG_BYTES);
        padded = false;
    } else if (q.kind == WatchKind::ASK) {
        q.race = r.u16();
        const uint8_t flags = r.u8();
        if (flags > 1) return false;
        q.wantStart = flags == 1;
        q.frame = r.u32();
    }
    // A watcher's short requests are padded with zeros; a feed's end where
    // their content does.
    if (padded) {
        while (r.ok && r.left() > 0)
            if (r.u8() != 0) return false;
    } else if (r.left() != 0) {
        return false;
    }
    if (!r.ok) return false;
    out = std::move(q);
    return true;
}

size_t watchChunkWireBytes(uint8_t count) { return 4 + 1 + count + WATCH_TAG_BYTES; }

std::vector<uint8_t> encodeWatchAnswer(const WatchAnswer& a) {
    uint8_t bytes[WATCH_DATAGRAM_MAX];
    WireWriter w{bytes, sizeof bytes};
    w.u8(static_cast<uint8_t>(a.kind));
    w.u8(WATCH_VERSION);
    w.bytes(a.nonce, 8);
    w.u8(static_cast<uint8_t>(a.status));
    w.u16(a.race);
    if (a.kind == WatchKind::FED) {
        w.u32(a.held);
        w.u32(a.watchers);
        w.u8(a.ended ? 1 : 0);
    } else {
        w.u8(a.delaySeconds);
        w.u8(static_cast<uint8_t>((a.ended ? FRAMES_ENDED : 0) | (a.last ? FRAMES_LAST : 0)));
        w.u32(a.released);
        w.u32(a.frameCount);
        writeBlob(w, a.start);
        writeBlob(w, a.end);
        w.u8(static_cast<uint8_t>(a.chunks.size()));
        for (const WatchChunk& c : a.chunks) {
            w.u32(c.first);
            w.u8(c.count);
            w.bytes(c.sealed.data(), c.sealed.size());
        }
    }
    return w.ok ? std::vector<uint8_t>(bytes, bytes + w.size) : std::vector<uint8_t>();
}

bool decodeWatchAnswer(const uint8_t* data, size_t size, WatchAnswer& out) {
    if (data == nullptr || size < ANSWER_HEAD || size > WATCH_DATAGRAM_MAX) return false;
    WireReader r{data, size};
    WatchAnswer a;
    a.kind = static_cast<WatchKind>(r.u8());
    if (a.kind != WatchKind::FED && a.kind != WatchKind::FRAMES) return false;
    if (r.u8() != WATCH_VERSION) return false;
    r.bytes(a.nonce, 8);
    const uint8_t status = r.u8();
    if (status > WATCH_STATUS_LAST) return false;
    a.status = static_cast<WatchStatus>(status);
    a.race = r.u16();
    if (a.kind == WatchKind::FED) {
        if (size != FED_BYTES) return false;
        a.held = r.u32();
        a.watchers = r.u32();
        const uint8_t ended = r.u8();
        if (ended > 1) return false;
        a.ended = ended == 1;
    } else {
        a.delaySeconds = r.u8();
        const uint8_t flags = r.u8();
        if (a.delaySeconds > WATCH_DELAY_MAX_SECONDS || (flags & ~(FRAMES_ENDED | FRAMES_LAST)) != 0) return false;
        a.ended = (flags & FRAMES_ENDED) != 0;
        a.last = (flags & FRAMES_LAST) != 0;
        a.released = r.u32();
        a.frameCount = r.u32();
        if (!readBlob(r, WATCH_START_MAX_BYTES + WATCH_TAG_BYTES, a.start)) return false;
        if (!readBlob(r, WATCH_END_BYTES + WATCH_TAG_BYTES, a.end)) return false;
        const int chunks = r.u8();
        for (int i = 0; i < chunks && r.ok; ++i) {
            WatchChunk c;
            c.first = r.u32();
            c.count = r.u8();
            if (c.count == 0 || c.count > WATCH_CHUNK_MAX_FRAMES) return false;
            const uint8_t* p = r.take(c.count + WATCH_TAG_BYTES);
            if (p == nullptr) return false;
            c.sealed.assign(p, p + c.count + WATCH_TAG_BYTES);
            a.chunks.push_back(std::move(c));
        }
    }
    if (!r.ok || r.left() != 0) return false;
    out = std::move(a);
    return true;
}

// ---- sealing ----

void sealWatchStart(const uint8_t* key, const uint8_t* lookupId, uint16_t race, const uint8_t* start, size_t size,
                    std::vector<uint8_t>& out) {
    uint8_t nonce[NONCE_BYTES];
    pieceNonce('S', race, 0, 0, nonce);
    seal(key, lookupId, nonce, start, std::min(size, WATCH_START_MAX_BYTES), out);
}

bool openWatchStart(const uint8_t* key, const uint8_t* lookupId, uint16_t race, const std::vector<uint8_t>& sealed,
                    std::vector<uint8_t>& start) {
    if (sealed.size() < WATCH_TAG_BYTES || sealed.size() > WATCH_START_MAX_BYTES + WATCH_TAG_BYTES) return false;
    uint8_t nonce[NONCE_BYTES];
    pieceNonce('S', race, 0, 0, nonce);
    std::vector<uint8_t> plain(sealed.size() - WATCH_TAG_BYTES);
    if (!open(key, lookupId, nonce, sealed, plain.data())) return false;
    start = std::move(plain);
    return true;
}

void sealWatchChunk(const uint8_t* key, const uint8_t* lookupId, uint16_t race, uint32_t first, const uint8_t* frames,
                    uint8_t count, WatchChunk& out) {
    uint8_t nonce[NONCE_BYTES];
    pieceNonce('C', race, first, count, nonce);
    out.first = first;
    out.count = count;
    seal(key, lookupId, nonce, frames, count, out.sealed);
}

bool openWatchChunk(const uint8_t* key, const uint8_t* lookupId, uint16_t race, const WatchChunk& chunk,
                    uint8_t* frames) {
    if (chunk.count == 0 || chunk.count > WATCH_CHUNK_MAX_FRAMES || chunk.sealed.size() != chunk.count + WATCH_TAG_BYTES)
        return false;
    uint8_t nonce[NONCE_BYTES];
    pieceNonce('C', race, chunk.first, chunk.count, nonce);
    return open(key, lookupId, nonce, chunk.sealed, frames);
}

void sealWatchEnd(const uint8_t* key, const uint8_t* lookupId, uint16_t race, uint32_t frameCount, uint64_t hash,
                  std::vector<uint8_t>& out) {
    uint8_t nonce[NONCE_BYTES], plain[WATCH_END_BYTES];
    pieceNonce('E', race, frameCount, 0, nonce);
    WireWriter w{plain, sizeof plain};
    w.u64(hash);
    seal(key, lookupId, nonce, plain, sizeof plain, out);
}

bool openWatchEnd(const uint8_t* key, const uint8_t* lookupId, uint16_t race, uint32_t frameCount,
                  const std::vector<uint8_t>& sealed, uint64_t& hash) {
    if (sealed.size() != WATCH_END_BYTES + WATCH_TAG_BYTES) return false;
    uint8_t nonce[NONCE_BYTES], plain[WATCH_END_BYTES];
    pieceNonce('E', race, frameCount, 0, nonce);
    if (!open(key, lookupId, nonce, sealed, plain)) return false;
    WireReader r{plain, sizeof plain};
    hash = r.u64();
    return true;
}

// ---- the feed ----

void watchFeedBegin(WatchFeed& f, const NetAddress& server, const uint8_t* lookupId, const uint8_t* sealKey) {
    f = WatchFeed{};
    f.server = server;
    std::memcpy(f.lookupId, lookupId, LOOKUP_ID_BYTES);
    std::memcpy(f.sealKey, sealKey, WATCH_KEY_BYTES);
    randombytes_buf(f.feedToken, sizeof f.feedToken);
    randombytes_buf(f.nonce, sizeof f.nonce);
}

void watchFeedRace(WatchFeed& f, uint64_t nowMs, uint8_t delaySeconds, const uint8_t* start, size_t size) {
    f.race = static_cast<uint16_t>(f.race + 1 == 0 ? 1 : f.race + 1);
    f.delaySeconds = std::min(delaySeconds, WATCH_DELAY_MAX_SECONDS);
    sealWatchStart(f.sealKey, f.lookupId, f.race, start, size, f.start);
    f.opened = f.ended = f.endAcked = f.broken = false;
    f.handed = f.held = 0;
    f.pending.clear();
    f.unacked.clear();
    f.watchers = 0;
    sendOpen(f, nowMs);
}

void watchFeedFrame(WatchFeed& f, uint64_t nowMs, uint8_t frame) {
    if (f.race == 0 || f.ended || f.broken || f.refused != WatchStatus::OK) return;
    if (f.pending.empty()) f.pendingSince = nowMs;
    f.pending.push_back(frame);
    ++f.handed;
    if (f.pending.size() >= WATCH_FEED_CHUNK_FRAMES) flushPending(f);
}

void watchFeedEnd(WatchFeed& f, uint64_t nowMs, uint64_t finalHash) {
    if (f.race == 0 || f.ended) return;
    flushPending(f);
    f.ended = true;
    f.endHash = finalHash;
    if (!f.broken) sendEnd(f, nowMs);
}

void watchFeedPoll(WatchFeed& f, uint64_t nowMs) {
    if (f.race == 0 || f.broken || f.refused != WatchStatus::OK) return;
    if (!f.pending.empty() && nowMs - f.pendingSince >= WATCH_FEED_CHUNK_MS) flushPending(f);
    if (!f.opened) {
        if (nowMs - f.lastResend >= WATCH_RESEND_MS) sendOpen(f, nowMs);
        return;
    }
    const bool behind = !f.unacked.empty() || (f.ended && !f.endAcked);
    if (behind && nowMs - f.lastResend >= WATCH_RESEND_MS && nowMs - f.lastHeard >= WATCH_RESEND_MS) {
        for (size_t i = 0; i < f.unacked.size() && i < RESEND_CHUNKS; ++i) sendChunk(f, f.unacked[i]);
        if (f.ended && f.unacked.empty()) sendEnd(f, nowMs);
        f.lastResend = nowMs;
    } else if (!behind && nowMs - f.lastResend >= FEED_REFRESH_MS) {
        // A pause, or the race over: the server keeps the race for as long
        // as it hears of it, and the count of watchers stays fresh.
        sendOpen(f, nowMs);
    }
}

bool watchFeedReceive(WatchFeed& f, uint64_t nowMs, const NetAddress& from, const uint8_t* data, size_t size) {
    if (!fromServer(f.server, from) || size == 0) return false;
    if (data[0] == static_cast<uint8_t>(RendezvousKind::COOKIE)) {
        RendezvousAnswer cookie;
        if (!decodeAnswer(data, size, cookie) || std::memcmp(cookie.nonce, f.nonce, 8) != 0) return false;
        f.haveCookie = true;
        std::memcpy(f.cookie, cookie.cookie, sizeof f.cookie);
        if (f.race != 0) {
            sendOpen(f, nowMs);
            for (size_t i = 0; i < f.unacked.size() && i < RESEND_CHUNKS; ++i) sendChunk(f, f.unacked[i]);
            if (f.ended) sendEnd(f, nowMs);
        }
        return true;
    }
    WatchAnswer a;
    if (!decodeWatchAnswer(data, size, a) || a.kind != WatchKind::FED || std::memcmp(a.nonce, f.nonce, 8) != 0)
        return false;
    if (a.race != f.race) return true;  // about an earlier race
    f.lastHeard = nowMs;
    if (a.status != WatchStatus::OK) {
        f.refused = a.status;
        return true;
    }
    f.opened = true;
    f.watchers = a.watchers;
    if (a.held > f.held && a.held <= f.handed) f.held = a.held;
    while (!f.unacked.empty() && f.unacked.front().first + f.unacked.front().count <= f.held) f.unacked.pop_front();
    if (f.ended && a.ended) f.endAcked = true;
    return true;
}

// ---- the watcher ----

void watchClientBegin(WatchClient& c, uint64_t nowMs, const NetAddress& server, const uint8_t* lookupId,
                      const uint8_t* sealKey) {
    c = WatchClient{};
    c.server = server;
    std::memcpy(c.lookupId, lookupId, LOOKUP_ID_BYTES);
    std::memcpy(c.sealKey, sealKey, WATCH_KEY_BYTES);
    randombytes_buf(c.nonce, sizeof c.nonce);
    c.startedAt = nowMs;
    ask(c, nowMs);
}

bool watchClientFailed(const WatchClient& c) {
    return c.noAnswer || (c.refused != WatchStatus::OK && c.refused != WatchStatus::UNKNOWN);
}

void watchClientPoll(WatchClient& c, uint64_t nowMs) {
    if (watchClientFailed(c) || watchedAll(c) || c.newerRace || c.left) return;
    if (c.lastHeard == 0) {
        if (nowMs - c.startedAt >= WATCH_ANSWER_LIMIT_MS) {
            c.noAnswer = true;
            return;
        }
        if (nowMs - c.lastAsked >= WATCH_RESEND_MS) ask(c, nowMs);
        return;
    }
    const uint32_t every = c.refused == WatchStatus::UNKNOWN ? UNKNOWN_ASK_MS : WATCH_ASK_EVERY_MS;
    if ((c.askSoon && nowMs - c.lastAsked >= WATCH_ASK_AGAIN_MS) || nowMs - c.lastAsked >= every) ask(c, nowMs);
}

bool watchClientReceive(WatchClient& c, uint64_t nowMs, const NetAddress& from, const uint8_t* data, size_t size) {
    if (!fromServer(c.server, from) || size == 0) return false;
    if (data[0] == static_cast<uint8_t>(RendezvousKind::COOKIE)) {
        RendezvousAnswer cookie;
        if (!decodeAnswer(data, size, cookie) || std::memcmp(cookie.nonce, c.nonce, 8) != 0) return false;
        c.haveCookie = true;
        std::memcpy(c.cookie, cookie.cookie, sizeof c.cookie);
        ask(c, nowMs);
        return true;
    }
    WatchAnswer a;
    if (!decodeWatchAnswer(data, size, a) || a.kind != WatchKind::FRAMES || std::memcmp(a.nonce, c.nonce, 8) != 0)
        return false;
    c.lastHeard = nowMs;
    c.refused = a.status;
    if (a.status != WatchStatus::OK) return true;
    if (c.race == 0) c.race = a.race;
    if (a.race != c.race) {
        c.newerRace = true;
        return true;
    }
    c.delaySeconds = a.delaySeconds;
    if (!c.haveStart && !a.start.empty()) {
        if (openWatchStart(c.sealKey, c.lookupId, c.race, a.start, c.start))
            c.haveStart = true;
        else
            ++c.forged;
    }
    takeChunks(c, a);
    c.released = std::max(c.released, a.released);
    if (a.ended && !c.ended) {
        if (openWatchEnd(c.sealKey, c.lookupId, c.race, a.frameCount, a.end, c.finalHash)) {
            c.ended = true;
            c.frameCount = a.frameCount;
        } else {
            ++c.forged;
        }
    }
    const bool more = c.released > c.frames.size() || !c.haveStart;
    // The last datagram of an answer, with more to come: ask at once (a
    // late joiner catches up at the line's pace, not the polling's).
    if (more && a.last) ask(c, nowMs);
    else if (more) c.askSoon = true;
    if (watchedAll(c)) watchClientLeave(c, nowMs);
    return true;
}

void watchClientLeave(WatchClient& c, uint64_t nowMs) {
    if (!c.haveCookie || c.left) return;
    c.left = true;
    WatchRequest q;
    q.kind = WatchKind::LEAVE;
    std::memcpy(q.cookie, c.cookie, sizeof q.cookie);
    std::memcpy(q.nonce, c.nonce, 8);
    std::memcpy(q.lookupId, c.lookupId, LOOKUP_ID_BYTES);
    c.out.push_back({c.server, encodeWatchRequest(q)});
    c.lastAsked = nowMs;
}
