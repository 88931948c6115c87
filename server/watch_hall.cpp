// The watch hall: races fed, kept and released after their delay, watchers
// caught up and followed, and every table bounded.
#include "server/watch_hall.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint32_t SWEEP_MS = 1000;

using Races = std::unordered_map<ByteKey, WatchRace, KeyedHash>;
using Watchers = std::unordered_map<ByteKey, WatchWatcher, KeyedHash>;

void send(WatchHall& h, std::vector<LinkDatagram>& out, const NetAddress& to, std::vector<uint8_t> bytes) {
    if (bytes.empty()) return;
    ++h.stats.datagramsOut;
    h.stats.bytesOut += bytes.size();
    out.push_back({to, std::move(bytes)});
}

ByteKey watcherKey(const NetAddress& from, const uint8_t* nonce, const uint8_t* lookupId) {
    uint8_t in[NET_ADDRESS_BYTES + 8 + LOOKUP_ID_BYTES], key[16];
    writeAddress(from, in);
    std::memcpy(in + NET_ADDRESS_BYTES, nonce, 8);
    std::memcpy(in + NET_ADDRESS_BYTES + 8, lookupId, LOOKUP_ID_BYTES);
    crypto_generichash(key, sizeof key, in, sizeof in, nullptr, 0);
    return byteKey(key);
}

void countDown(std::unordered_map<uint64_t, size_t, KeyedHash>& counts, uint64_t source) {
    auto it = counts.find(source);
    if (it == counts.end()) return;
    if (--it->second == 0) counts.erase(it);
}

size_t countOf(const std::unordered_map<uint64_t, size_t, KeyedHash>& counts, uint64_t source) {
    auto it = counts.find(source);
    return it == counts.end() ? 0 : it->second;
}

Watchers::iterator dropWatcher(WatchHall& h, Watchers::iterator it) {
    WatchWatcher& w = it->second;
    auto race = h.races.find(w.race);
    if (race != h.races.end()) {
        std::vector<ByteKey>& list = race->second.watchers;
        if (w.slot < list.size()) {
            list[w.slot] = list.back();
            list.pop_back();
            if (w.slot < list.size()) h.watchers.at(list[w.slot]).slot = w.slot;
        }
    }
    countDown(h.watchersBySource, w.source);
    return h.watchers.erase(it);
}

void forgetHistory(WatchHall& h, WatchRace& r) {
    h.historyBytes -= std::min(h.historyBytes, r.historyBytes);
    r.historyBytes = 0;
    r.store = {};
    r.chunks = {};
}

Races::iterator dropRace(WatchHall& h, Races::iterator it) {
    WatchRace& r = it->second;
    while (!r.watchers.empty()) dropWatcher(h, h.watchers.find(r.watchers.back()));
    forgetHistory(h, r);
    countDown(h.racesBySource, r.source);
    return h.races.erase(it);
}

void fed(WatchHall& h, std::vector<LinkDatagram>& out, const NetAddress& to, const WatchRequest& q, WatchStatus status,
         const WatchRace* r) {
    WatchAnswer a;
    a.kind = WatchKind::FED;
    std::memcpy(a.nonce, q.nonce, 8);
    a.status = status;
    a.race = q.race;
    if (r != nullptr) {
        a.held = r->held;
        a.watchers = static_cast<uint32_t>(r->watchers.size());
        a.ended = r->ended;
    }
    send(h, out, to, encodeWatchAnswer(a));
}

void refuseWatcher(WatchHall& h, std::vector<LinkDatagram>& out, const NetAddress& to, const uint8_t* nonce,
                   WatchStatus status) {
    WatchAnswer a;
    a.kind = WatchKind::FRAMES;
    std::memcpy(a.nonce, nonce, 8);
    a.status = status;
    a.last = true;
    ++h.stats.watchersRefused;
    send(h, out, to, encodeWatchAnswer(a));
}

// ---- the feed ----

void newRace(WatchRace& r, const WatchRequest& q, uint64_t nowMs) {
    r.race = q.race;
    r.delayMs = q.delaySeconds * 1000u;
    r.start = q.sealed;
    r.chunks.clear();
    r.held = 0;
    r.historyFull = r.ended = r.endReleased = r.pushDue = false;
    r.frameCount = 0;
    r.end.clear();
    r.releasedChunks = 0;
    r.released = 0;
    r.heardAt = nowMs;
}

void doOpen(WatchHall& h, uint64_t nowMs, const NetAddress& from, const WatchRequest& q,
            std::vector<LinkDatagram>& out) {
    const ByteKey id = byteKey(q.lookupId);
    auto it = h.races.find(id);
    if (it != h.races.end()) {
        WatchRace& r = it->second;
        if (sodium_memcmp(r.feedToken, q.feedToken, RELAY_TOKEN_BYTES) != 0) {
            ++h.stats.feedsRefused;
            fed(h, out, from, q, WatchStatus::TAKEN, nullptr);
            return;
        }
        if (q.race != r.race) {
            // The players' next race under the same code: its watchers ask
            // again and hear of it.
            while (!r.watchers.empty()) dropWatcher(h, h.watchers.find(r.watchers.back()));
            forgetHistory(h, r);
            newRace(r, q, nowMs);
            ++h.stats.opened;
        }
        r.feeder = from;
        std::memcpy(r.feedNonce, q.nonce, 8);
        r.heardAt = nowMs;
        fed(h, out, from, q, WatchStatus::OK, &r);
        return;
    }
    const uint64_t source = addressSourceKey(from);
    if (countOf(h.racesBySource, source) >= h.limits.racesPerSource) {
        ++h.stats.feedsRefused;
        fed(h, out, from, q, WatchStatus::LIMITED, nullptr);
        return;
    }
    if (h.races.size() >= h.limits.races) {
        ++h.stats.feedsRefused;
        fed(h, out, from, q, WatchStatus::FULL, nullptr);
        return;
    }
    WatchRace r;
    std::memcpy(r.feedToken, q.feedToken, RELAY_TOKEN_BYTES);
    std::memcpy(r.feedNonce, q.nonce, 8);
    r.feeder = from;
    r.source = source;
    r.feeds = {h.limits.feedBurst, nowMs};
    newRace(r, q, nowMs);
    ++h.racesBySource[source];
    ++h.stats.opened;
    auto made = h.races.emplace(id, std::move(r)).first;
    fed(h, out, from, q, WatchStatus::OK, &made->second);
}

// The race a feed's FEED or END is for, when its token and race are right.
WatchRace* feedsRace(WatchHall& h, uint64_t nowMs, const NetAddress& from, const WatchRequest& q) {
    auto it = h.races.find(byteKey(q.lookupId));
    if (it == h.races.end() || sodium_memcmp(it->second.feedToken, q.feedToken, RELAY_TOKEN_BYTES) != 0 ||
        it->second.race != q.race) {
        ++h.stats.forgedFeeds;
        return nullptr;
    }
    WatchRace& r = it->second;
    if (!bucketTake(r.feeds, nowMs, h.limits.feedsPerSecond, h.limits.feedBurst, 1)) {
        ++h.stats.feedsLimited;
        return nullptr;
    }
    r.feeder = from;
    r.heardAt = nowMs;
    return &r;
}

void doFeed(WatchHall& h, uint64_t nowMs, const NetAddress& from, const WatchRequest& q,
            std::vector<LinkDatagram>& out) {
    WatchRace* r = feedsRace(h, nowMs, from, q);
    if (r == nullptr) return;
    const WatchChunk& c = q.chunk;
    if (r->ended || c.first != r->held) {
        // Had already, or a gap: the feed hears what is held and sends on from there.
        fed(h, out, from, q, r->historyFull ? WatchStatus::HISTORY_FULL : WatchStatus::OK, r);
        return;
    }
    // The history's cost: the sealed bytes and the chunk's entry.
    const size_t cost = c.sealed.size() + sizeof(WatchStoredChunk);
    if (r->historyFull || r->historyBytes + cost > h.limits.historyBytesPerRace ||
        h.historyBytes + cost > h.limits.historyBytes) {
        if (!r->historyFull) ++h.stats.historyFull;
        r->historyFull = true;
        fed(h, out, from, q, WatchStatus::HISTORY_FULL, r);
        return;
    }
    r->historyBytes += cost;
    h.historyBytes += cost;
    r->chunks.push_back({c.first, c.count, nowMs, r->store.size()});
    r->store.insert(r->store.end(), c.sealed.begin(), c.sealed.end());
    r->held += c.count;
    ++h.stats.chunks;
    fed(h, out, from, q, WatchStatus::OK, r);
}

void doEnd(WatchHall& h, uint64_t nowMs, const NetAddress& from, const WatchRequest& q,
           std::vector<LinkDatagram>& out) {
    WatchRace* r = feedsRace(h, nowMs, from, q);
    if (r == nullptr) return;
    // The end only once every frame before it is held.
    if (!r->ended && q.frame == r->held) {
        r->ended = true;
        r->frameCount = q.frame;
        r->end = q.sealed;
        r->endAt = nowMs;
    }
    fed(h, out, from, q, WatchStatus::OK, r);
}

// ---- the watchers ----

// What is out of its delay: the chunks that came at least the delay ago,
// and the end once every frame before it is.
void release(WatchRace& r, uint64_t nowMs) {
    size_t n = r.releasedChunks;
    while (n < r.chunks.size() && r.chunks[n].at + r.delayMs <= nowMs) ++n;
    if (n != r.releasedChunks) {
        r.releasedChunks = n;
        r.released = r.chunks[n - 1].first + r.chunks[n - 1].count;
        r.pushDue = true;
    }
    if (r.ended && !r.endReleased && r.endAt + r.delayMs <= nowMs && r.released == r.frameCount) {
        r.endReleased = true;
        r.pushDue = true;
    }
}


WatchChunk chunkAt(const WatchRace& r, size_t index) {
    const WatchStoredChunk& s = r.chunks[index];
    WatchChunk c;
    c.first = s.first;
    c.count = s.count;
    const auto from = r.store.begin() + static_cast<std::ptrdiff_t>(s.offset);
    c.sealed.assign(from, from + s.count + static_cast<std::ptrdiff_t>(WATCH_TAG_BYTES));
    return c;
}

// The chunk holding `frame`, or the count when none does.
size_t chunkHolding(const WatchRace& r, uint32_t frame) {
    auto it = std::upper_bound(r.chunks.begin(), r.chunks.end(), frame,
                               [](uint32_t f, const WatchStoredChunk& c) { return f < c.first; });
    if (it == r.chunks.begin()) return r.chunks.size();
    --it;
    return frame < it->first + it->count ? static_cast<size_t>(it - r.chunks.begin()) : r.chunks.size();
}

WatchAnswer framesAnswer(const WatchRace& r, const WatchWatcher& w) {
    WatchAnswer a;
    a.kind = WatchKind::FRAMES;
    std::memcpy(a.nonce, w.nonce, 8);
    a.race = r.race;
    a.delaySeconds = static_cast<uint8_t>(r.delayMs / 1000);
    a.released = r.released;
    return a;
}

// Up to `datagrams` datagrams of what `w` may have from `from` on (released
// only), the start first when asked; the end with the last frame. Returns
// where the frames sent end. No chunk from `limit` on goes.
uint32_t sendFrames(WatchHall& h, uint64_t nowMs, WatchRace& r, WatchWatcher& w, uint32_t from, bool withStart,
                    size_t datagrams, uint32_t limit, std::vector<LinkDatagram>& out) {
    size_t next = chunkHolding(r, from);
    // Chunks start where the feed cut them: a watcher's count lands on a boundary.
    if (next < r.chunks.size() && r.chunks[next].first != from) next = r.chunks.size();
    for (size_t d = 0; d < datagrams; ++d) {
        WatchAnswer a = framesAnswer(r, w);
        size_t size = WATCH_FRAMES_HEADER_BYTES;
        if (withStart && d == 0) {
            a.start = r.start;
            size += a.start.size();
        }
        uint32_t reached = from;
        while (next < r.releasedChunks && a.chunks.size() < 255 && r.chunks[next].first < limit) {
            const size_t cost = watchChunkWireBytes(r.chunks[next].count);
            if (size + cost > WATCH_DATAGRAM_MAX) break;
            a.chunks.push_back(chunkAt(r, next));
            reached = r.chunks[next].first + r.chunks[next].count;
            size += cost;
            ++next;
        }
        const bool all = next >= r.releasedChunks || r.chunks[next].first >= limit;
        if (all && r.endReleased && reached == r.frameCount) {
            a.ended = true;
            a.frameCount = r.frameCount;
            a.end = r.end;
            size += a.end.size();
        }
        a.last = all || d + 1 == datagrams;
        if (!bucketTake(w.bytes, nowMs, h.limits.bytesPerSecond, h.limits.byteBurst, static_cast<double>(size))) {
            ++h.stats.bytesLimited;
            return from;
        }
        send(h, out, w.address, encodeWatchAnswer(a));
        w.endSent = w.endSent || a.ended;
        from = reached;
        if (a.last) break;
    }
    return from;
}

void doAsk(WatchHall& h, uint64_t nowMs, const NetAddress& from, const WatchRequest& q,
           std::vector<LinkDatagram>& out) {
    ++h.stats.asks;
    const ByteKey raceId = byteKey(q.lookupId);
    auto race = h.races.find(raceId);
    const ByteKey key = watcherKey(from, q.nonce, q.lookupId);
    auto it = h.watchers.find(key);
    if (race == h.races.end()) {
        if (it != h.watchers.end()) dropWatcher(h, it);
        refuseWatcher(h, out, from, q.nonce, WatchStatus::UNKNOWN);
        return;
    }
    WatchRace& r = race->second;
    if (it == h.watchers.end()) {
        const uint64_t source = addressSourceKey(from);
        WatchStatus no = WatchStatus::OK;
        if (countOf(h.watchersBySource, source) >= h.limits.watchersPerSource)
            no = WatchStatus::ADDRESS_FULL;
        else if (r.watchers.size() >= h.limits.watchersPerRace)
            no = WatchStatus::RACE_FULL;
        else if (h.watchers.size() >= h.limits.watchers)
            no = WatchStatus::FULL;
        if (no != WatchStatus::OK) {
            refuseWatcher(h, out, from, q.nonce, no);
            return;
        }
        WatchWatcher w;
        w.address = from;
        std::memcpy(w.nonce, q.nonce, 8);
        w.race = raceId;
        w.source = source;
        w.asks = {h.limits.askBurst, nowMs};
        w.bytes = {h.limits.byteBurst, nowMs};
        w.slot = r.watchers.size();
        r.watchers.push_back(key);
        ++h.watchersBySource[source];
        it = h.watchers.emplace(key, w).first;
    }
    WatchWatcher& w = it->second;
    if (!bucketTake(w.asks, nowMs, h.limits.asksPerSecond, h.limits.askBurst, 1)) {
        ++h.stats.asksLimited;
        return;
    }
    w.heardAt = nowMs;
    w.address = from;
    release(r, nowMs);
    if (q.race != 0 && q.race != r.race) {
        // It watched the players' last race: say which one is on now.
        send(h, out, from, encodeWatchAnswer(framesAnswer(r, w)));
        return;
    }
    w.cursor = std::min(q.frame, r.held);
    w.endSent = false;
    w.sentUntil = sendFrames(h, nowMs, r, w, w.cursor, q.wantStart, h.limits.answerDatagrams, UINT32_MAX, out);
}

void doLeave(WatchHall& h, const NetAddress& from, const WatchRequest& q) {
    auto it = h.watchers.find(watcherKey(from, q.nonce, q.lookupId));
    if (it == h.watchers.end()) return;
    ++h.stats.watchersLeft;
    dropWatcher(h, it);
}

// ---- the clock ----

// Each watcher at the live point gets what was released since; one that
// has not said for a window's length what it holds gets nothing more until
// it does (a slow reader is not buffered for).
void push(WatchHall& h, uint64_t nowMs, WatchRace& r, std::vector<LinkDatagram>& out) {
    r.pushDue = false;
    ++h.stats.pushes;
    for (const ByteKey& key : r.watchers) {
        WatchWatcher& w = h.watchers.at(key);
        const bool framesDue = w.sentUntil < r.released && w.sentUntil - w.cursor < h.limits.windowFrames;
        const bool endDue = r.endReleased && !w.endSent && w.sentUntil == r.frameCount;
        if (!framesDue && !endDue) continue;
        w.sentUntil = sendFrames(h, nowMs, r, w, w.sentUntil, false, 1, w.cursor + h.limits.windowFrames, out);
    }
}

void sweep(WatchHall& h, uint64_t nowMs, std::vector<LinkDatagram>& out) {
    h.lastSweep = nowMs;
    for (auto it = h.watchers.begin(); it != h.watchers.end();) {
        if (nowMs - it->second.heardAt > h.limits.watcherSilentMs) {
            // It may only have lost its asks: it hears why nothing more comes.
            refuseWatcher(h, out, it->second.address, it->second.nonce, WatchStatus::DROPPED);
            ++h.stats.watchersDropped;
            it = dropWatcher(h, it);
        } else {
            ++it;
        }
    }
    for (auto it = h.races.begin(); it != h.races.end();) {
        const WatchRace& r = it->second;
        const bool gone = r.ended ? nowMs - r.endAt > h.limits.endedKeepMs + r.delayMs
                                  : nowMs - r.heardAt > h.limits.raceIdleMs;
        if (gone) {
            ++h.stats.racesExpired;
            it = dropRace(h, it);
        } else {
            ++it;
        }
    }
}

}  // namespace

void watchHallStart(WatchHall& hall, uint64_t nowMs, const WatchLimits& limits, const KeyedHash& hash) {
    hall = WatchHall{};
    hall.limits = limits;
    hall.hash = hash;
    hall.races = Races(0, hash);
    hall.watchers = Watchers(0, hash);
    hall.racesBySource = decltype(hall.racesBySource)(0, hash);
    hall.watchersBySource = decltype(hall.watchersBySource)(0, hash);
    hall.lastPush = hall.lastSweep = nowMs;
}

void watchHallReceive(WatchHall& h, uint64_t nowMs, const NetAddress& from, const WatchRequest& q,
                      std::vector<LinkDatagram>& out) {
    ++h.stats.requests;
    switch (q.kind) {
    case WatchKind::OPEN:
        doOpen(h, nowMs, from, q, out);
        break;
    case WatchKind::FEED:
        doFeed(h, nowMs, from, q, out);
        break;
    case WatchKind::END:
        doEnd(h, nowMs, from, q, out);
        break;
    case WatchKind::ASK:
        doAsk(h, nowMs, from, q, out);
        break;
    case WatchKind::LEAVE:
        doLeave(h, from, q);
        break;
    default:
        break;
    }
}

void watchHallTick(WatchHall& h, uint64_t nowMs, std::vector<LinkDatagram>& out) {
    if (nowMs - h.lastPush >= h.limits.pushEveryMs) {
        h.lastPush = nowMs;
        for (auto& [id, r] : h.races) {
            release(r, nowMs);
            if (r.pushDue) push(h, nowMs, r, out);
        }
    }
    if (nowMs - h.lastSweep >= SWEEP_MS) sweep(h, nowMs, out);
}

uint64_t watchHallNextTick(const WatchHall& h) {
    if (h.races.empty()) return h.lastSweep + SWEEP_MS;
    return std::min(h.lastPush + h.limits.pushEveryMs, h.lastSweep + SWEEP_MS);
}
