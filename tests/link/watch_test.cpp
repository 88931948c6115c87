// Watch codes, the watch datagrams' decoding of hostile bytes, and sealed
// pieces that open only where they were sealed.
#include <gtest/gtest.h>

#include <cstring>

#include "net/link/watch.h"

TEST(WatchCode, TypedFormsAndWhatTheyDerive) {
    const struct {
        const char* typed;
        const char* code;  // nullptr: refused
    } cases[] = {
        {"ACDEF-HJKMN", "ACDEF-HJKMN"}, {"acdefhjkmn", "ACDEF-HJKMN"}, {"acd ef hjk mn", "ACDEF-HJKMN"},
        {"ACDE-FHJK", nullptr},          // a join code
        {"ACDEF-HJKMNP", nullptr},       // too long
        {"ACDEF-HJKM0", nullptr},        // a look-alike
        {"", nullptr},
    };
    for (const auto& c : cases) {
        std::string code;
        EXPECT_EQ(parseWatchCode(c.typed, code), c.code != nullptr) << c.typed;
        if (c.code != nullptr) {
            EXPECT_EQ(code, c.code);
        }
    }
    std::string made, again;
    made = makeWatchCode();
    ASSERT_TRUE(parseWatchCode(made, again));
    EXPECT_EQ(again, made);

    uint8_t id1[LOOKUP_ID_BYTES], key1[WATCH_KEY_BYTES], id2[LOOKUP_ID_BYTES], key2[WATCH_KEY_BYTES];
    deriveWatchKeys("ACDEF-HJKMN", id1, key1);
    deriveWatchKeys("acdefhjkmn", id2, key2);
    EXPECT_EQ(std::memcmp(id1, id2, sizeof id1), 0);
    EXPECT_EQ(std::memcmp(key1, key2, sizeof key1), 0);
    EXPECT_NE(std::memcmp(id1, key1, sizeof id1), 0);  // the server's id tells nothing of the key
    deriveWatchKeys("ACDEF-HJKMP", id2, key2);
    EXPECT_NE(std::memcmp(id1, id2, sizeof id1), 0);
    EXPECT_NE(std::memcmp(key1, key2, sizeof key1), 0);
}

TEST(WatchSeal, APieceOpensOnlyWhereItWasSealed) {
    const uint8_t key[WATCH_KEY_BYTES] = {1}, otherKey[WATCH_KEY_BYTES] = {2};
    const uint8_t id[LOOKUP_ID_BYTES] = {3}, otherId[LOOKUP_ID_BYTES] = {4};
    const uint8_t frames[5] = {9, 8, 7, 6, 5};
    WatchChunk c;
    sealWatchChunk(key, id, 1, 100, frames, 5, c);
    uint8_t out[WATCH_CHUNK_MAX_FRAMES];
    ASSERT_TRUE(openWatchChunk(key, id, 1, c, out));
    EXPECT_EQ(std::memcmp(out, frames, 5), 0);
    WatchChunk moved = c;
    moved.first = 105;
    WatchChunk flipped = c;
    flipped.sealed[2] ^= 1;
    EXPECT_FALSE(openWatchChunk(key, id, 1, moved, out));
    EXPECT_FALSE(openWatchChunk(key, id, 2, c, out));  // another race
    EXPECT_FALSE(openWatchChunk(otherKey, id, 1, c, out));
    EXPECT_FALSE(openWatchChunk(key, otherId, 1, c, out));
    EXPECT_FALSE(openWatchChunk(key, id, 1, flipped, out));

    std::vector<uint8_t> end;
    uint64_t hash = 0;
    sealWatchEnd(key, id, 1, 500, 77, end);
    EXPECT_TRUE(openWatchEnd(key, id, 1, 500, end, hash));
    EXPECT_EQ(hash, 77u);
    EXPECT_FALSE(openWatchEnd(key, id, 1, 499, end, hash));  // an end moved earlier
}

TEST(WatchWire, EveryKindRoundTripsAndHostileBytesAreRefused) {
    WatchRequest ask;
    ask.kind = WatchKind::ASK;
    ask.race = 3;
    ask.frame = 12345;
    ask.wantStart = true;
    WatchRequest feed;
    feed.kind = WatchKind::FEED;
    feed.race = 3;
    const uint8_t frames[5] = {1, 2, 3, 4, 5};
    const uint8_t key[WATCH_KEY_BYTES] = {};
    sealWatchChunk(key, feed.lookupId, 3, 10, frames, 5, feed.chunk);
    WatchRequest open;
    open.kind = WatchKind::OPEN;
    open.race = 3;
    open.delaySeconds = 60;
    open.sealed.assign(40, 0xAB);
    for (const WatchRequest& q : {ask, feed, open}) {
        const auto bytes = encodeWatchRequest(q);
        ASSERT_GE(bytes.size(), WATCH_REQUEST_MIN_BYTES);
        WatchRequest back;
        ASSERT_TRUE(decodeWatchRequest(bytes.data(), bytes.size(), back));
        EXPECT_EQ(back.kind, q.kind);
        EXPECT_EQ(back.race, q.race);
        EXPECT_EQ(back.frame, q.frame);
        EXPECT_EQ(back.chunk.sealed, q.chunk.sealed);
        EXPECT_EQ(back.sealed, q.sealed);
        for (size_t cut = 0; cut < bytes.size(); ++cut)
            ASSERT_FALSE(decodeWatchRequest(bytes.data(), cut, back)) << cut;
        auto longer = bytes;
        longer.push_back(1);
        EXPECT_FALSE(decodeWatchRequest(longer.data(), longer.size(), back));
    }
    auto tooLate = open;
    tooLate.delaySeconds = 61;
    auto bytes = encodeWatchRequest(tooLate);
    WatchRequest back;
    EXPECT_FALSE(decodeWatchRequest(bytes.data(), bytes.size(), back));

    WatchAnswer a;
    a.kind = WatchKind::FRAMES;
    a.released = 15;
    a.start.assign(30, 1);
    a.chunks.push_back(feed.chunk);
    a.last = true;
    const auto answer = encodeWatchAnswer(a);
    WatchAnswer got;
    ASSERT_TRUE(decodeWatchAnswer(answer.data(), answer.size(), got));
    EXPECT_TRUE(got.last);
    EXPECT_EQ(got.released, 15u);
    ASSERT_EQ(got.chunks.size(), 1u);
    EXPECT_EQ(got.chunks[0].sealed, feed.chunk.sealed);
    for (size_t cut = 0; cut < answer.size(); ++cut) ASSERT_FALSE(decodeWatchAnswer(answer.data(), cut, got)) << cut;
    auto badCount = answer;
    badCount[WATCH_FRAMES_HEADER_BYTES + 30 + 4] = 0;  // a chunk of no frames
    EXPECT_FALSE(decodeWatchAnswer(badCount.data(), badCount.size(), got));
}
