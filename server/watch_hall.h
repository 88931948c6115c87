// The server's watch hall, without sockets: races that a player feeds under
// a watch code's lookup id (its sealed start, then its confirmed frames in
// sealed chunks, then its sealed end), each kept as a capped history and
// handed on to its watchers no sooner than the race's delay after it came,
// however they ask; watchers who join at any time and catch up from the
// history; and the bounds: watchers per race, per address and in all,
// races per address and in all, history per race and in all, what a
// watcher may ask for and be sent, a window past what it has said it holds,
// and watchers and races that fall silent let go. The server checks the
// cookie before a request gets here; it reads nothing sealed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "net/link/link.h"
#include "net/link/watch.h"
#include "server/server_keys.h"

struct WatchLimits {
    size_t races = 20000;  // races fed overall
    size_t racesPerSource = 8;
    size_t watchers = 50000;  // overall
    size_t watchersPerRace = 20000;
    size_t watchersPerSource = 16;
    size_t historyBytesPerRace = size_t{2} << 20;  // hours of a race
    size_t historyBytes = size_t{512} << 20;       // overall
    uint32_t raceIdleMs = 60000;                   // a feed not heard this long has gone
    uint32_t endedKeepMs = 15 * 60 * 1000;         // an ended race stays to be watched
    uint32_t watcherSilentMs = 10000;              // a watcher asks every second
    uint32_t pushEveryMs = 250;                    // what has been released goes out this often
    uint32_t windowFrames = 750;                   // sent beyond what a watcher says it has (30 s)
    double asksPerSecond = 20, askBurst = 40;      // per watcher
    double bytesPerSecond = 4000;                  // per watcher, after its catching up
    double byteBurst = 1 << 20;                    // a late joiner's catching up
    double feedsPerSecond = 60, feedBurst = 120;   // per race, from its feed
    size_t answerDatagrams = 32;                   // the most one ask is answered with
};

struct WatchStats {
    uint64_t requests = 0, opened = 0, chunks = 0, feedsRefused = 0, forgedFeeds = 0, feedsLimited = 0;
    uint64_t asks = 0, asksLimited = 0, watchersRefused = 0, watchersDropped = 0, watchersLeft = 0;
    uint64_t datagramsOut = 0, bytesOut = 0, pushes = 0, bytesLimited = 0;
    uint64_t historyFull = 0, racesExpired = 0;
};

struct WatchStoredChunk {
    uint32_t first = 0;
    uint8_t count = 0;
    uint64_t at = 0;      // when it came: released at + the delay
    size_t offset = 0;    // of its sealed bytes in the race's store
};

struct WatchRace {
    uint8_t feedToken[RELAY_TOKEN_BYTES] = {};
    uint8_t feedNonce[8] = {};
    NetAddress feeder;
    uint64_t source = 0;
    uint16_t race = 0;
    uint32_t delayMs = 0;
    std::vector<uint8_t> start;  // sealed
    uint64_t heardAt = 0;
    std::vector<WatchStoredChunk> chunks;
    std::vector<uint8_t> store;  // the chunks' sealed bytes, one after the other
    uint32_t held = 0;           // frames held
    size_t historyBytes = 0;     // what they cost (the store may hold up to twice as much)
    bool historyFull = false;
    bool ended = false;
    uint32_t frameCount = 0;
    std::vector<uint8_t> end;  // sealed
    uint64_t endAt = 0;
    size_t releasedChunks = 0;  // chunks out of their delay
    uint32_t released = 0;      // frames out of their delay
    bool endReleased = false;
    bool pushDue = false;
    TokenBucket feeds;
    std::vector<ByteKey> watchers;
};

struct WatchWatcher {
    NetAddress address;
    uint8_t nonce[8] = {};
    ByteKey race;  // its lookup id
    uint64_t source = 0;
    uint32_t cursor = 0;     // what it said it has
    uint32_t sentUntil = 0;  // what it has been sent
    bool endSent = false;
    uint64_t heardAt = 0;
    TokenBucket asks, bytes;
    size_t slot = 0;  // in its race's list
};

struct WatchHall {
    WatchLimits limits;
    KeyedHash hash;
    std::unordered_map<ByteKey, WatchRace, KeyedHash> races;  // by lookup id
    std::unordered_map<ByteKey, WatchWatcher, KeyedHash> watchers;  // by address, nonce and lookup id
    std::unordered_map<uint64_t, size_t, KeyedHash> racesBySource, watchersBySource;
    size_t historyBytes = 0;
    uint64_t lastPush = 0, lastSweep = 0;
    WatchStats stats;
};

void watchHallStart(WatchHall& hall, uint64_t nowMs, const WatchLimits& limits, const KeyedHash& hash);
// A watch request whose cookie the server has checked.
void watchHallReceive(WatchHall& hall, uint64_t nowMs, const NetAddress& from, const WatchRequest& q,
                      std::vector<LinkDatagram>& out);
// Releases what is out of its delay, sends it on to the watchers at the
// live point, and lets go of the silent.
void watchHallTick(WatchHall& hall, uint64_t nowMs, std::vector<LinkDatagram>& out);
// When watchHallTick is next due.
uint64_t watchHallNextTick(const WatchHall& hall);
