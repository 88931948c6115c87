// The picture's place in a window (whole multiples, fit, the 4:3 shape,
// centring) and its enlargement into window pixels of several formats,
// against a pixel-by-pixel nearest-neighbour reference.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "shell/base/enlarge.h"

namespace {

constexpr int W = 640;
constexpr int H = 400;

TEST(PicturePlacement, WholeMultiplesCentredWhereTheyFitElseAsLargeAsFits) {
    struct Case {
        int outW, outH;
        bool classic;
        int x, y, w, h;
    };
    const Case cases[] = {
        {1280, 800, false, 0, 0, 1280, 800},     // 2x, the whole screen
        {1920, 1080, false, 320, 140, 1280, 800}, // 2x: 3x would not fit the height
        {3840, 2160, false, 320, 80, 3200, 2000}, // 5x
        {640, 400, false, 0, 0, 640, 400},
        {1000, 700, false, 0, 37, 1000, 625},     // under 2x: fitted, not a 1x stamp
        {1279, 799, false, 0, 0, 1278, 799},
        {1280, 960, true, 0, 0, 1280, 960},       // the 4:3 shape at 2x
        {1920, 1080, true, 320, 60, 1280, 960},   // 4:3 at 2x, bars on all sides
        {1280, 800, true, 107, 0, 1066, 800},     // 4:3 fitted to the height
        {0, 0, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const Placement p = placePicture(c.outW, c.outH, W, H, c.classic);
        SCOPED_TRACE(testing::Message() << c.outW << "x" << c.outH << (c.classic ? " 4:3" : ""));
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
        EXPECT_EQ(p.width, c.w);
        EXPECT_EQ(p.height, c.h);
        EXPECT_EQ(p.firstRow.front(), 0);
        EXPECT_EQ(p.firstRow.back(), c.h);
    }
}

TEST(PicturePlacement, ClassicShapeRowsAreTwoOrThreeTallEvenlySpread) {
    const Placement p = placePicture(1280, 960, W, H, true);
    EXPECT_EQ(p.columnFactor, 2);
    int tall = 0, previous = 0;
    for (int y = 0; y < H; ++y) {
        const int rows = p.firstRow[y + 1] - p.firstRow[y];
        ASSERT_TRUE(rows == 2 || rows == 3) << "row " << y;
        if (rows == 3) {
            ++tall;
            EXPECT_NE(previous, 3) << "two tall rows together at " << y;
        }
        previous = rows;
    }
    EXPECT_EQ(tall, 160);  // 400 rows in 960: 240 of 2 and 160 of 3
}

PixelLayout layout(int bytes, uint32_t rs, uint32_t gs, uint32_t bs, uint32_t rl, uint32_t gl,
                   uint32_t bl, uint32_t fixed) {
    return PixelLayout{bytes, rs, gs, bs, rl, gl, bl, fixed};
}

uint32_t expected(uint32_t p, const PixelLayout& l) {
    const uint32_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    return ((r >> l.redLoss) << l.redShift) | ((g >> l.greenLoss) << l.greenShift) |
           ((b >> l.blueLoss) << l.blueShift) | l.fixedBits;
}

uint32_t readOut(const std::vector<uint8_t>& out, int pitch, int bytes, int x, int y) {
    uint32_t v = 0;
    std::memcpy(&v, &out[static_cast<size_t>(y) * pitch + static_cast<size_t>(x) * bytes], bytes);
    return v;
}

// Every output pixel against the picture pixel under its centre; nothing
// outside the picture's rectangle or outside the rows asked for is touched.
TEST(PictureEnlargement, MatchesNearestNeighbourInEveryFormat) {
    const PixelLayout layouts[] = {
        layout(4, 16, 8, 0, 0, 0, 0, 0),           // 32-bit, no alpha
        layout(4, 16, 8, 0, 0, 0, 0, 0xFF000000),  // 32-bit with alpha set
        layout(4, 0, 8, 16, 0, 0, 0, 0),           // blue and red swapped
        layout(2, 11, 5, 0, 3, 2, 3, 0),           // 16-bit 5-6-5
        layout(2, 10, 5, 0, 3, 3, 3, 0x8000),      // 15-bit with its top bit
    };
    struct Out {
        int w, h;
        bool classic;
    };
    const Out outs[] = {{1280, 800, false}, {1922, 1081, false}, {1920, 1200, false},
                        {3840, 2160, false}, {1000, 700, false}, {1280, 960, true},
                        {1280, 800, true}, {500, 300, false}};
    std::mt19937 rng(3);
    std::vector<uint32_t> picture(W * H);
    for (uint32_t& p : picture) p = rng();
    constexpr uint8_t UNTOUCHED = 0xA5;
    for (const PixelLayout& l : layouts)
        for (const Out& o : outs) {
            SCOPED_TRACE(testing::Message() << o.w << "x" << o.h << (o.classic ? " 4:3" : "")
                                            << ", " << 8 * l.bytes << " bits, red at " << l.redShift);
            const Placement p = placePicture(o.w, o.h, W, H, o.classic);
            // Rows in 16-byte multiples (the streamed paths) and rows that are not.
            for (const int pitch : {(o.w * l.bytes + 15) / 16 * 16, o.w * l.bytes + 12}) {
            std::vector<uint8_t> out(static_cast<size_t>(pitch) * o.h, UNTOUCHED);
            const int rowBegin = 37, rowEnd = 311;
            enlargeRows(p, l, reinterpret_cast<const uint8_t*>(picture.data()), 4 * W, rowBegin,
                        rowEnd, out.data(), pitch);
            int wrong = 0, strays = 0;
            for (int y = 0; y < o.h; ++y)
                for (int x = 0; x < o.w; ++x) {
                    const int r = y - p.y, c = x - p.x;
                    const bool inside = r >= 0 && r < p.height && c >= 0 && c < p.width;
                    const int row = inside ? static_cast<int>((2LL * r + 1) * H / (2LL * p.height)) : -1;
                    const uint32_t got = readOut(out, pitch, l.bytes, x, y);
                    if (inside && row >= rowBegin && row < rowEnd) {
                        const int column = static_cast<int>((2LL * c + 1) * W / (2LL * p.width));
                        wrong += got != expected(picture[row * W + column], l);
                    } else {
                        strays += got != (l.bytes == 4 ? 0xA5A5A5A5u : 0xA5A5u);
                    }
                }
            EXPECT_EQ(wrong, 0) << "pitch " << pitch;
            EXPECT_EQ(strays, 0) << "pitch " << pitch;
            }
        }
}

}  // namespace
