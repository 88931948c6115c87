// Watching through the server with the clock in hand: the real feed and
// watchers (net/link/watch.h) and the server's hall, datagrams carried
// between them by the test. Every watcher, joining at the start, mid-race
// or after the end, gets the whole race and its end; none ever holds a
// frame before the time it came plus the delay; the caps refuse and say
// why; watchers that stop reading, flood, forge or replay leave the server
// bounded and the others unaffected.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "net/link/watch.h"
#include "server/server_core.h"

namespace {

NetAddress at(uint8_t a, uint8_t b, uint16_t port) {
    NetAddress n;
    n.family = 4;
    n.ip[0] = 203, n.ip[1] = 0, n.ip[2] = a, n.ip[3] = b;
    n.port = port;
    return n;
}

const NetAddress SERVER = at(113, 1, 27961), PLAYER = at(1, 1, 30000);
const uint8_t LOOKUP[LOOKUP_ID_BYTES] = {0x31, 7};
const uint8_t KEY[WATCH_KEY_BYTES] = {0x5e, 0xa1};
const uint64_t FINAL_HASH = 0x0123456789abcdefull;

uint8_t frameByte(uint32_t k) { return static_cast<uint8_t>(k * 7 + 3); }

struct Watcher {
    NetAddress address;
    WatchClient client;
    bool reading = true;   // false: what the server sends it is lost
    bool asking = true;    // false: it says nothing more
};

// A race fed frame by frame at 25 a second, with watchers around it.
struct Hall {
    Server server;
    WatchFeed feed;
    uint64_t now = 10000;
    std::vector<uint64_t> fedAt;  // when each frame was handed to the feed
    std::map<int, Watcher> watchers;
    uint64_t toWatchers = 0, toWatcherBytes = 0, toPlayer = 0;

    explicit Hall(ServerLimits limits = {}) {
        serverStart(server, now, limits);
        watchFeedBegin(feed, SERVER, LOOKUP, KEY);
    }
    void open(uint8_t delay) {
        const uint8_t start[] = {'g', 'r', 'i', 'd'};
        watchFeedRace(feed, now, delay, start, sizeof start);
        carry();
    }
    Watcher& watch(int id, const NetAddress& address) {
        Watcher& w = watchers[id];
        w.address = address;
        watchClientBegin(w.client, now, SERVER, LOOKUP, KEY);
        carry();
        return w;
    }
    void toServer(const NetAddress& from, std::vector<LinkDatagram>& out) {
        for (const LinkDatagram& d : out) serverReceive(server, now, from, d.bytes.data(), d.bytes.size());
        out.clear();
    }
    // Everything sent is carried until nobody has anything more to say.
    void carry() {
        for (int round = 0; round < 64; ++round) {
            toServer(PLAYER, feed.out);
            for (auto& [id, w] : watchers) {
                if (!w.asking) w.client.out.clear();
                toServer(w.address, w.client.out);
            }
            if (server.out.empty()) return;
            std::vector<ServerOut> out = std::move(server.out);
            server.out.clear();
            for (const ServerOut& d : out) {
                if (sameAddress(d.to, PLAYER)) {
                    ++toPlayer;
                    watchFeedReceive(feed, now, SERVER, d.bytes.data(), d.bytes.size());
                }
                for (auto& [id, w] : watchers)
                    if (sameAddress(d.to, w.address)) {
                        ++toWatchers;
                        toWatcherBytes += d.bytes.size();
                        if (w.reading) watchClientReceive(w.client, now, SERVER, d.bytes.data(), d.bytes.size());
                    }
            }
        }
    }
    // One frame of time: the feed hands on a frame (while racing), everyone polls.
    void frame(bool racing = true) {
        now += 40;
        if (racing) {
            fedAt.push_back(now);
            watchFeedFrame(feed, now, frameByte(static_cast<uint32_t>(fedAt.size() - 1)));
        }
        watchFeedPoll(feed, now);
        for (auto& [id, w] : watchers) watchClientPoll(w.client, now);
        if (now >= serverNextTick(server)) serverTick(server, now);
        carry();
        checkDelay();
    }
    void end() {
        watchFeedEnd(feed, now, FINAL_HASH);
        carry();
    }
    // No watcher holds a frame sooner than the delay after it came.
    void checkDelay() {
        const uint64_t delay = feed.delaySeconds * 1000ull;
        for (auto& [id, w] : watchers) {
            const size_t held = w.client.frames.size();
            if (held == 0) continue;
            ASSERT_LE(held, fedAt.size());
            ASSERT_GE(now, fedAt[held - 1] + delay) << "watcher " << id << " holds frame " << held - 1 << " early";
        }
    }
    bool hasWholeRace(const Watcher& w) const {
        if (!w.client.ended || w.client.finalHash != FINAL_HASH || w.client.frames.size() != fedAt.size())
            return false;
        for (uint32_t k = 0; k < fedAt.size(); ++k)
            if (w.client.frames[k] != frameByte(k)) return false;
        return w.client.haveStart && w.client.start == std::vector<uint8_t>({'g', 'r', 'i', 'd'});
    }
};

}  // namespace

TEST(Watch, EveryWatcherGetsTheWholeRaceAndNoneBeforeTheDelay) {
    for (uint8_t delay : {0, 10, 60}) {
        SCOPED_TRACE(delay);
        Hall h;
        h.watch(1, at(2, 1, 5000));  // before the race is there at all
        h.open(delay);
        const int frames = 25 * 120;
        for (int k = 0; k < frames; ++k) {
            if (k == frames / 2) h.watch(2, at(2, 2, 5000));  // mid-race
            h.frame();
        }
        h.end();
        // The last frames and the end come out only after the delay.
        EXPECT_FALSE(h.watchers[1].client.ended && delay > 0);
        for (int k = 0; k < 25 * (delay + 2); ++k) h.frame(false);
        h.watch(3, at(2, 3, 5000));  // after the end
        for (int k = 0; k < 25; ++k) h.frame(false);
        for (int id : {1, 2, 3}) EXPECT_TRUE(h.hasWholeRace(h.watchers[id])) << "watcher " << id;
        // Following live costs a watcher well under a kilobyte a second.
        const double seconds = (h.now - 10000) / 1000.0;
        EXPECT_LT(h.server.watch.stats.bytesOut / seconds / 3, 1000.0);
    }
}

TEST(Watch, TheFeedsWorkIsTheSameForAThousandWatchers) {
    uint64_t alone = 0;
    for (int watchers : {0, 1000}) {
        Hall h;
        h.open(2);
        for (int i = 0; i < watchers; ++i) h.watch(i, at(static_cast<uint8_t>(10 + i / 200), static_cast<uint8_t>(i), 5000));
        for (int k = 0; k < 25 * 20; ++k) h.frame();
        EXPECT_EQ(h.feed.watchers, static_cast<uint32_t>(watchers));  // what the player's screen shows
        h.end();
        for (int k = 0; k < 25 * 4; ++k) h.frame(false);
        if (watchers == 0) alone = h.toPlayer;
        EXPECT_EQ(h.toPlayer, alone);
        for (auto& [id, w] : h.watchers) ASSERT_TRUE(h.hasWholeRace(w)) << id;
    }
}

TEST(Watch, CapsRefuseAndSayWhy) {
    struct Case {
        const char* what;
        ServerLimits limits;
        NetAddress second;
        WatchStatus said;
    };
    ServerLimits perAddress, perRace, overall;
    perAddress.watch.watchersPerSource = 1;
    perRace.watch.watchersPerRace = 1;
    overall.watch.watchers = 1;
    const Case cases[] = {
        {"per address", perAddress, at(3, 1, 5001), WatchStatus::ADDRESS_FULL},
        {"per race", perRace, at(3, 2, 5000), WatchStatus::RACE_FULL},
        {"overall", overall, at(3, 2, 5000), WatchStatus::FULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Hall h(c.limits);
        h.open(0);
        h.watch(1, at(3, 1, 5000));
        Watcher& refused = h.watch(2, c.second);
        EXPECT_EQ(refused.client.refused, c.said);
        EXPECT_TRUE(watchClientFailed(refused.client));
        EXPECT_EQ(h.server.watch.watchers.size(), 1u);
    }
    // A second player feeding under the same code, and a race longer than the history.
    Hall taken;
    taken.open(0);
    WatchFeed other;
    watchFeedBegin(other, SERVER, LOOKUP, KEY);
    const uint8_t start[] = {1};
    watchFeedRace(other, taken.now, 0, start, 1);
    const NetAddress elsewhere = at(4, 4, 4000);
    for (int i = 0; i < 3; ++i) {
        taken.toServer(elsewhere, other.out);
        for (const ServerOut& d : taken.server.out)
            watchFeedReceive(other, taken.now, SERVER, d.bytes.data(), d.bytes.size());
        taken.server.out.clear();
    }
    EXPECT_EQ(other.refused, WatchStatus::TAKEN);

    ServerLimits small;
    small.watch.historyBytesPerRace = 4000;
    Hall longRace(small);
    longRace.open(0);
    for (int k = 0; k < 25 * 60; ++k) longRace.frame();
    EXPECT_EQ(longRace.feed.refused, WatchStatus::HISTORY_FULL);
    EXPECT_LE(longRace.server.watch.historyBytes, 4000u);
}

TEST(Watch, MisbehavingWatchersLeaveTheServerBoundedAndTheOthersUnaffected) {
    Hall h;
    h.open(1);
    h.watch(1, at(5, 1, 5000));                       // an honest one
    Watcher& deaf = h.watch(2, at(5, 2, 5000));       // stops reading
    Watcher& mute = h.watch(3, at(5, 3, 5000));       // stops reading and asking
    const NetAddress flooder = at(5, 4, 5000);
    h.watch(4, flooder);
    std::vector<std::vector<uint8_t>> seenFeeds;
    for (int k = 0; k < 25 * 40; ++k) {
        if (k == 25 * 5) deaf.reading = false, mute.reading = false, mute.asking = false;
        // The flood: a hundred asks a frame, each for the whole race again.
        Watcher& f = h.watchers[4];
        WatchRequest ask;
        ask.kind = WatchKind::ASK;
        std::memcpy(ask.cookie, f.client.cookie, sizeof ask.cookie);
        std::memcpy(ask.nonce, f.client.nonce, 8);
        std::memcpy(ask.lookupId, LOOKUP, LOOKUP_ID_BYTES);
        ask.wantStart = true;
        for (int i = 0; i < 100; ++i) {
            const auto bytes = encodeWatchRequest(ask);
            serverReceive(h.server, h.now, flooder, bytes.data(), bytes.size());
        }
        h.server.out.clear();
        // The flooder knows the code, so it can seal; it has no feed token.
        // Someone on the path sends the player's own datagrams again.
        if (!h.feed.out.empty()) seenFeeds.push_back(h.feed.out.front().bytes);
        WatchRequest forged;
        forged.kind = WatchKind::FEED;
        std::memcpy(forged.lookupId, LOOKUP, LOOKUP_ID_BYTES);
        std::memcpy(forged.cookie, f.client.cookie, sizeof forged.cookie);
        forged.race = h.feed.race;
        const uint8_t lie[1] = {0xFF};
        sealWatchChunk(KEY, LOOKUP, forged.race, static_cast<uint32_t>(h.fedAt.size()), lie, 1, forged.chunk);
        const auto bytes = encodeWatchRequest(forged);
        serverReceive(h.server, h.now, flooder, bytes.data(), bytes.size());
        if (k % 50 == 49)
            for (const auto& old : seenFeeds) serverReceive(h.server, h.now, PLAYER, old.data(), old.size());
        h.server.out.clear();
        h.frame();
        // One that has stopped asking is sent no more than a window past
        // what it last said it holds (one that asks gets what its byte
        // bucket allows).
        for (const auto& [key, w] : h.server.watch.watchers) {
            if (!sameAddress(w.address, mute.address)) continue;
            ASSERT_LE(w.sentUntil - w.cursor, h.server.watch.limits.windowFrames + WATCH_CHUNK_MAX_FRAMES);
        }
    }
    h.end();
    for (int k = 0; k < 25 * 15; ++k) h.frame(false);
    EXPECT_TRUE(h.hasWholeRace(h.watchers[1]));
    EXPECT_TRUE(h.hasWholeRace(h.watchers[4]));
    // Nothing forged or replayed got into the race; the flood got what the
    // ask and byte buckets allow (a burst for catching up, then 4 kB/s).
    const WatchStats& stats = h.server.watch.stats;
    EXPECT_GT(stats.forgedFeeds, 0u);
    EXPECT_GT(stats.asksLimited, 0u);
    EXPECT_LT(stats.bytesOut, (2u << 20));
    const WatchRace& race = h.server.watch.races.begin()->second;
    EXPECT_EQ(race.held, h.fedAt.size());
    EXPECT_EQ(h.server.watch.historyBytes, race.historyBytes);
    // The one that said nothing more was let go, and told; the deaf one still asks.
    EXPECT_GT(stats.watchersDropped, 0u);
    EXPECT_EQ(h.server.watch.watchers.size(), 1u);
    EXPECT_FALSE(watchClientFailed(deaf.client));
}
