// The local network's query and answer: they decode only as encoded, an
// answer is never longer than a query, and a host answers no more than its
// budget however many queries come.
#include <gtest/gtest.h>

#include <cstring>

#include "net/link/discovery.h"

// Round-trips one query and one answer through their encoders and decoders, then shows that each
// shorter prefix and each of a handful of one-field changes is refused. The budget is driven by a
// made-up millisecond clock passed in as an argument, so no real time passes.
TEST(Discovery, QueriesAndAnswersDecodeOnlyAsEncodedAndAnswersAreNeverBigger) {
    uint8_t nonce[16];
    // Gives 1, 8, 15 up to 106: all different and none zero, so a byte that is lost or misplaced
    // shows in the comparison.
    for (int i = 0; i < 16; ++i) nonce[i] = static_cast<uint8_t>(i * 7 + 1);
    const std::vector<uint8_t> query = encodeDiscoveryQuery(nonce);
    ASSERT_EQ(query.size(), DISCOVERY_QUERY_BYTES);
    uint8_t back[16];
    ASSERT_TRUE(decodeDiscoveryQuery(query.data(), query.size(), back));
    EXPECT_EQ(std::memcmp(back, nonce, 16), 0);
    for (size_t cut = 0; cut < query.size(); ++cut) EXPECT_FALSE(decodeDiscoveryQuery(query.data(), cut, back)) << cut;
    std::vector<uint8_t> padded = query;
    padded[40] = 1;  // the padding is zeros
    EXPECT_FALSE(decodeDiscoveryQuery(padded.data(), padded.size(), back));

    DiscoveryAnswer a;
    std::memcpy(a.nonce, nonce, 16);
    a.port = 27960;
    a.byCode = true;
    // 24 characters go in and the first 15 come back, so a long name is shortened by the encoder
    // and not refused.
    a.name = "Bartholomew Zed and more";  // cut to what fits
    const std::vector<uint8_t> answer = encodeDiscoveryAnswer(a);
    EXPECT_LE(answer.size(), query.size());
    DiscoveryAnswer got;
    ASSERT_TRUE(decodeDiscoveryAnswer(answer.data(), answer.size(), got));
    EXPECT_EQ(got.port, 27960);
    EXPECT_TRUE(got.byCode);
    EXPECT_EQ(got.name, "Bartholomew Zed");
    EXPECT_EQ(std::memcmp(got.nonce, nonce, 16), 0);
    for (size_t cut = 0; cut < answer.size(); ++cut) EXPECT_FALSE(decodeDiscoveryAnswer(answer.data(), cut, got)) << cut;

    const struct {
        const char* what;
        size_t at;
        uint8_t value;
    } bad[] = {{"another kind", 0, DISCOVERY_QUERY}, {"another version", 1, 9}, {"port 0", 18, 0},
               {"a flag that does not exist", 20, 2}, {"a control character in the name", 22, 0x1b},
               {"a name longer than it says", 21, 40}};
    for (const auto& b : bad) {
        std::vector<uint8_t> bytes = answer;
        bytes[b.at] = b.value;
        // The port fills bytes 18 and 19. 27960 is 0x6D38, so clearing one byte alone would leave
        // 0x6D00 or 0x0038, both valid ports.
        if (b.at == 18) bytes[19] = 0;
        EXPECT_FALSE(decodeDiscoveryAnswer(bytes.data(), bytes.size(), got)) << b.what;
    }
}

TEST(Discovery, AHostAnswersNoMoreThanItsBudgetASecond) {
    DiscoveryBudget budget;
    int answered = 0;
    // 3000 calls, one each millisecond over exactly three seconds.
    for (uint64_t t = 10000; t < 13000; t += 1) answered += discoveryMayAnswer(budget, t) ? 1 : 0;
    EXPECT_EQ(answered, 3 * DISCOVERY_ANSWERS_PER_SECOND);
}
