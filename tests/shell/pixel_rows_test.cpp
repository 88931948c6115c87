// The row operations at the narrowest vectors and at the widest this
// processor has, against the pixel rules written out one pixel at a time:
// every length from none to a few vectors and a tail, every start offset
// within a vector.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "shell/base/pixel_rows.h"

namespace {

constexpr uint32_t MASK = 0xFFFF00FF;

// Random pixels, every fifth or so magenta under some alpha.
std::vector<uint32_t> randomRow(std::mt19937& rng, size_t n) {
    std::vector<uint32_t> row(n);
    for (uint32_t& p : row) p = rng() % 5 == 0 ? (rng() & 0xFF000000u) | 0x00FF00FFu : static_cast<uint32_t>(rng());
    return row;
}

uint32_t blended(uint32_t s, uint32_t d, int32_t weight) {
    if ((s & 0x00FFFFFF) == 0x00FF00FF) return d;
    uint32_t out = d & 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        const int sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
        out |= static_cast<uint32_t>(dc + static_cast<int>(std::floor((sc - dc) * weight / 256.0))) << shift;
    }
    return out;
}

class PixelRows : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { useWidestRows(GetParam()); }
    void TearDown() override { useWidestRows(true); }
    std::mt19937 rng{static_cast<unsigned>(GetParam() ? 21 : 12)};
};

TEST_P(PixelRows, BlitRowsFollowThePixelRules) {
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t n = 0; n <= 41; ++n) {
            // Every third row one colour, as the haze's rows are (magenta too).
            std::vector<uint32_t> src = randomRow(rng, offset + n);
            if (n > 0 && n % 3 == 0) std::fill(src.begin() + offset, src.end(), n % 2 == 0 ? src.back() : MASK);
            const std::vector<uint32_t> start = randomRow(rng, offset + n);
            std::vector<uint32_t> dst = start;
            transparentRow(dst.data() + offset, src.data() + offset, static_cast<int64_t>(n));
            for (size_t i = offset; i < offset + n; ++i) {
                const uint32_t want = (src[i] & 0x00FFFFFF) == 0x00FF00FF ? start[i] : src[i] & 0x00FFFFFF;
                ASSERT_EQ(dst[i], want) << "transparent, length " << n << " pixel " << i;
            }
            for (const int32_t weight : {0, 1, 91, 255, 256}) {
                dst = start;
                blendRow(dst.data() + offset, src.data() + offset, static_cast<int64_t>(n), weight);
                for (size_t i = offset; i < offset + n; ++i)
                    ASSERT_EQ(dst[i], blended(src[i], start[i], weight))
                        << "blend " << weight << ", length " << n << " pixel " << i;
            }
            for (size_t i = 0; i < offset; ++i) ASSERT_EQ(dst[i], start[i]) << "before the row";
        }
}

TEST_P(PixelRows, CopiesDoublesAndSearchesFollowThePixelRules) {
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t n = 0; n <= 41; ++n) {
            const std::vector<uint32_t> from = randomRow(rng, offset + n);
            std::vector<uint32_t> to(from);
            EXPECT_FALSE(copyRowNotingChange(to.data() + offset, from.data() + offset, static_cast<int64_t>(n)));
            // One pixel different anywhere, the vectors' part or the tail.
            for (size_t i = offset; i < offset + n; ++i) {
                to[i] ^= 0x00010000u;
                ASSERT_TRUE(copyRowNotingChange(to.data() + offset, from.data() + offset, static_cast<int64_t>(n)))
                    << "length " << n << " pixel " << i;
                ASSERT_EQ(to, from);
            }

            std::vector<uint32_t> first(2 * n + 2, 7), second(2 * n + 2, 7);
            uint32_t* outs[2] = {first.data() + 1, second.data() + 1};
            doubleRow(outs, n % 2 == 0 ? 2 : 1, from.data() + offset, static_cast<int64_t>(n));
            for (size_t i = 0; i < n; ++i) {
                ASSERT_EQ(first[1 + 2 * i], from[offset + i]);
                ASSERT_EQ(first[2 + 2 * i], from[offset + i]);
                ASSERT_EQ(second[1 + 2 * i], n % 2 == 0 ? from[offset + i] : 7u) << "the second row only when asked";
            }
            ASSERT_EQ(first.front(), 7u);
            ASSERT_EQ(first.back(), 7u);

            std::vector<uint32_t> plain(offset + n, 0xFF123456);
            EXPECT_FALSE(rowHolds(plain.data() + offset, static_cast<int64_t>(n), MASK));
            for (size_t i = offset; i < offset + n; ++i) {
                plain[i] = MASK;
                ASSERT_TRUE(rowHolds(plain.data() + offset, static_cast<int64_t>(n), MASK)) << "pixel " << i;
                plain[i] = 0xFF123456;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Widths, PixelRows, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Widest" : "Narrowest"; });

}  // namespace
