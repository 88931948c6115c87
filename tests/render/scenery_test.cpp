// Generated scenery: blur, the random painter, the sky, the tiled textures,
// the haze gradient and the horizon.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "render/image_utils.h"
#include "render/scenery.h"
#include "shell/base/graphics.h"
#include "shell/base/platform_scripted.h"
#include "shell/base/random.h"
#include "sim/circuits.h"
#include "support/test_support.h"

namespace {

// Frees images through destroyImage rather than delete, so a test that an ASSERT leaves early
// still gives its images back.
struct ImageDeleter {
    void operator()(Image* image) const { destroyImage(image); }
};
using ImagePtr = std::unique_ptr<Image, ImageDeleter>;

Color at(const Image* image, int32_t x, int32_t y) {
    return readPixel(image->pixels, image->bytesPerPixel, image->pitch, x, y);
}

void put(Image* image, int32_t x, int32_t y, Color c) {
    writePixel(image->pixels, image->bytesPerPixel, image->pitch, x, y, c);
}

// Writes the w * h visible pixels only; words in the row padding keep what createImage left there.
ImagePtr filled(int32_t w, int32_t h, Color c) {
    ImagePtr image(createImage(w, h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) put(image.get(), x, y, c);
    return image;
}

// The painter takes 16-bit arguments, so coordinates and levels given here must fit an int16_t.
void grow(RandomState& random, Image* image, int32_t x, int32_t y, int32_t level) {
    growPattern(random, image->pixels, image->width, image->height, image->pitch, image->bytesPerPixel,
                static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(level));
}

// Compares red with green and green with blue and ignores alpha, so black and white count as grey
// too.
bool isGrey(Color c) {
    return ((c >> 16) & 0xFF) == ((c >> 8) & 0xFF) && ((c >> 8) & 0xFF) == (c & 0xFF);
}

// Equal seeds give equal number sequences. Tests call this again to rewind a generator and compare
// what a painter drew with what they drew themselves.
RandomState seeded(uint64_t seed) {
    RandomState random;
    seedRandom(random, seed);
    return random;
}

// Resets the scripted platform before each test, so that state left there by an earlier test does
// not carry over.
class TrackIndex : public testing::Test {
protected:
    void SetUp() override { scriptedReset(); }
};

}  // namespace

TEST(BlurImage, UniformImageKeepsColourInteriorLosesAlpha) {
    ImagePtr image = filled(7, 5, 0xFF336699);
    blurImage(image.get());
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 7; ++x) {
            const bool border = x == 0 || y == 0 || x == 6 || y == 4;
            // Nine equal values average to themselves, so the colour survives. The averaged pixel
            // is written with alpha 0, while the border, which lacks a full 3x3 neighbourhood, is
            // not written and stays opaque.
            EXPECT_EQ(at(image.get(), x, y), border ? 0xFF336699u : 0x00336699u) << x << "," << y;
        }
}

TEST(BlurImage, ImagesWithoutInteriorStayAsTheyAre) {
    // With a side of 1 or 2 no pixel has all eight neighbours. The test colours differ between
    // adjacent pixels, so any averaging would show; the largest offset, 977 * 57 = 55689, stays
    // within the low 24 bits and leaves alpha at 0xFF.
    for (const auto& [w, h] : {std::pair{1, 1}, {2, 9}, {9, 2}, {1, 5}}) {
        ImagePtr image(createImage(w, h));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) put(image.get(), x, y, 0xFF000000u + 977u * (x + 7 * y));
        blurImage(image.get());
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                EXPECT_EQ(at(image.get(), x, y), 0xFF000000u + 977u * (x + 7 * y));
    }
}

TEST(BlurImage, RoundsEachChannelAndSkipsAMagentaResult) {
    // Red sums to 14 (14 / 9 = 1.56 -> 2), green to 40 (4.44 -> 4), blue to 9 * 200.
    ImagePtr image = filled(3, 3, 0xFF0000C8);
    put(image.get(), 0, 0, 0xFF0E28C8);
    blurImage(image.get());
    // Red is the channel that proves the rounding: cutting off 1.56 would give 1, while green is 4
    // either way.
    EXPECT_EQ(at(image.get(), 1, 1), 0x000204C8u);

    // Nine magenta pixels average to MASK_COLOR, which the copy-back skips.
    ImagePtr magenta = filled(3, 3, 0xFFFF00FF);
    // The centre begins with alpha 0, so an opaque MASK_COLOR copied over it would be noticed.
    put(magenta.get(), 1, 1, 0x00FF00FF);
    blurImage(magenta.get());
    EXPECT_EQ(at(magenta.get(), 1, 1), 0x00FF00FFu);
}

TEST(GrowPattern, LevelZeroPaintsWhiteAndDrawsNothing) {
    ImagePtr image = filled(4, 4, 0xFF0000C8);
    RandomState random = seeded(11);
    // The first number of seed 11. After rewinding and painting at level 0, the generator must
    // still have this number to give, which shows that none was drawn.
    const double expected = randomUniform(random);
    random = seeded(11);
    grow(random, image.get(), 2, 2, 0);
    EXPECT_EQ(randomUniform(random), expected);
    EXPECT_EQ(at(image.get(), 2, 2), 0xFFFFFFFFu);
    EXPECT_EQ(at(image.get(), 1, 2), 0xFF0000C8u);
}

TEST(GrowPattern, DrawsOneNumberPerDirectionEvenAtClosedEdges) {
    // Every neighbour is grey, so nothing grows; on row 0 and the last row the
    // edge closes one direction, yet all four numbers are still drawn.
    for (const int32_t row : {0, 1, 3}) {
        ImagePtr image = filled(5, 4, 0xFF808080);
        RandomState random = seeded(3);
        for (int i = 0; i < 4; ++i) randomUniform(random);
        // Four numbers are thrown away first, one per direction. If the painter skipped the draw
        // for a closed edge, the generator would return the fourth number below instead of this
        // one.
        const double fifth = randomUniform(random);
        random = seeded(3);
        grow(random, image.get(), 2, row, 200);
        EXPECT_EQ(randomUniform(random), fifth) << row;
        EXPECT_EQ(at(image.get(), 2, row), 0xFF373737u);  // grey 255 - 200
    }
}

TEST(GrowPattern, WrapsAcrossTheLeftAndRightEdges) {
    // Seeds whose first (right) and second (left) numbers are both taken.
    uint64_t seed = 0;
    // Repeats the painter's order of draws on a fresh generator, so the seed found is good only
    // for a grow call that starts from it anew. The loop has no limit, but with uniform numbers
    // about 0.9 * 0.9 = 81% of seeds qualify.
    for (;; ++seed) {
        RandomState random = seeded(seed);
        if (randomUniform(random) * 100 <= 90 && randomUniform(random) * 100 <= 90) break;
    }
    // Only the pixel across the edge is open.
    ImagePtr rightEdge = filled(6, 3, 0xFF808080);
    put(rightEdge.get(), 0, 1, 0xFF0000C8);
    RandomState random = seeded(seed);
    grow(random, rightEdge.get(), 5, 1, 10);
    // The start pixel gets 255 - 10 = 245 (0xF5). One step on, the level is 9 and the grey 246
    // (0xF6), found in column 0 of the same row.
    EXPECT_EQ(at(rightEdge.get(), 5, 1), 0xFFF5F5F5u);
    EXPECT_EQ(at(rightEdge.get(), 0, 1), 0xFFF6F6F6u);

    ImagePtr leftEdge = filled(6, 3, 0xFF808080);
    put(leftEdge.get(), 5, 1, 0xFF0000C8);
    random = seeded(seed);
    // The right neighbour is grey here but still uses up the first number, so the second one
    // decides the step to the left. That is why the seed had to satisfy both.
    grow(random, leftEdge.get(), 0, 1, 10);
    EXPECT_EQ(at(leftEdge.get(), 5, 1), 0xFFF6F6F6u);
}

TEST(GrowPattern, NeverEntersRowZeroAndStopsAtTheLevel) {
    for (uint64_t seed = 1; seed <= 5; ++seed) {
        ImagePtr image = filled(40, 30, 0xFF0000C8);
        RandomState random = seeded(seed);
        // Starting directly below row 0 at the highest level gives the growth the best chance to
        // enter that row.
        grow(random, image.get(), 20, 1, 255);
        for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(at(image.get(), x, 0), 0xFF0000C8u);
        int32_t painted = 0;
        for (int32_t y = 1; y < 30; ++y)
            for (int32_t x = 0; x < 40; ++x) {
                const Color c = at(image.get(), x, y);
                if (c == 0xFF0000C8) continue;
                ++painted;
                ASSERT_TRUE(isGrey(c));
            }
        // Guards against row 0 staying untouched merely because the growth died out at once.
        EXPECT_GT(painted, 100);

        // Level 3: at most the pixels within three steps, lightest at the rim.
        ImagePtr small = filled(40, 30, 0xFF0000C8);
        random = seeded(seed);
        grow(random, small.get(), 20, 15, 3);
        for (int32_t y = 0; y < 30; ++y)
            for (int32_t x = 0; x < 40; ++x) {
                const Color c = at(small.get(), x, y);
                if (c == 0xFF0000C8) continue;
                const int32_t steps = std::abs(x - 20) + std::abs(y - 15);
                ASSERT_LE(steps, 3);
                // The centre is 255 - 3 = 252 and each step adds 1. A pixel may be reached by a
                // detour but never by a path shorter than its distance, so this is a lower bound:
                // two steps away means at least 254.
                ASSERT_GE(c & 0xFF, static_cast<uint32_t>(252 + steps));
            }
    }
}

TEST_F(TrackIndex, NoiseSkyColoursPerCircuit) {
    // Indexed by track, so a further circuit needs a row of its own. The bounds fit a green of
    // blue * track / 3: with blue from 150 to 250, track 1 gives 50 to 83 and track 2 gives 100 to
    // 166.
    const struct {
        int32_t greenLow, greenHigh;
    } ranges[] = {{0, 0}, {50, 83}, {100, 166}, {150, 249}};
    ReseedingRandom random;
    for (int16_t track = 0; track < CIRCUIT_COUNT; ++track) {
        ImagePtr image(createImage(370, 100));
        makeNoiseImage(image.get(), 10, track, random);
        int32_t sky = 0;
        for (int32_t y = 0; y < 100; ++y)
            for (int32_t x = 0; x < 370; ++x) {
                const Color c = at(image.get(), x, y);
                ASSERT_EQ(c >> 24, 0xFFu);
                // Grey pixels belong to the grown patterns. Sky has red 0 and blue of at least
                // 150, so it cannot be mistaken for grey.
                if (isGrey(c)) continue;
                ++sky;
                const int32_t green = (c >> 8) & 0xFF, blue = c & 0xFF;
                ASSERT_EQ((c >> 16) & 0xFF, 0u);
                ASSERT_GE(green, ranges[track].greenLow);
                ASSERT_LE(green, ranges[track].greenHigh);
                ASSERT_GE(blue, 150);
                ASSERT_LE(blue, 250);
            }
        // Without any sky pixel the colour checks above would pass unseen.
        EXPECT_GT(sky, 0) << track;
    }
}

TEST_F(TrackIndex, NoiseStartsElevenSeeds) {
    for (uint64_t seed = 1; seed <= 3; ++seed) {
        ImagePtr image(createImage(370, 100));
        RandomState random = seeded(seed);
        fillNoiseImage(image.get(), 10, 0, random);
        int32_t black = 0;
        for (int32_t y = 0; y < 100; ++y)
            for (int32_t x = 0; x < 370; ++x) black += at(image.get(), x, y) == 0xFF000000;
        // Only level 255 paints black (255 - 255), and growth gets lighter with each step, so
        // black pixels mark the starting points. The argument 10 yields eleven of them; two starts
        // on one pixel would count once, so a changed seed list could fail here by coincidence.
        EXPECT_EQ(black, 11) << seed;
    }
}

// Seeds that round up to the width or height land inside (x wraps to 0,
// y stays on the last row), never in the row padding or past the block.
TEST_F(TrackIndex, NoiseSeedsStayInsideTinyImages) {
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        ImagePtr image(createImage(1, 2));
        RandomState random = seeded(seed);
        fillNoiseImage(image.get(), 10, 1, random);
        // Padding has no x inside the image, so the raw words are read. At width 1 each row's
        // pixel is word 0 and the words after it must still hold the mask colour.
        const uint32_t* words = reinterpret_cast<const uint32_t*>(image->pixels);
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t pad = 1; pad < image->pitch / 4; ++pad)
                ASSERT_EQ(words[y * image->pitch / 4 + pad], MASK_COLOR);
    }
}

TEST(MakeGradient, HazeRows) {
    // White falls to the bottom in equal steps, rounded to nearest. Over 100 rows the step is
    // 2.55: row 101 is 252.45 -> 252, row 198 is 5.1 -> 5 and row 199 is 2.55 -> 3. Over 50 rows
    // it is 5.1, so row 51 is 249.9 -> 250.
    const struct {
        int16_t ramp, height;
        int32_t whiteUpTo;
        std::initializer_list<std::pair<int32_t, uint32_t>> rows;
    } cases[] = {{100, 200, 100, {{101, 252}, {198, 5}, {199, 3}}},
                 {50, 100, 50, {{51, 250}, {98, 10}, {99, 5}}}};
    for (const auto& c : cases) {
        ImagePtr gradient(makeGradient(c.ramp, c.height, 255));
        ASSERT_EQ(gradient->width, 320);
        ASSERT_EQ(gradient->height, c.height);
        for (int32_t y = 0; y < c.height; ++y) {
            // 0 means that no exact value is listed for this row; it is then checked only for
            // being opaque, grey and in falling order.
            uint32_t grey = 0;
            if (y <= c.whiteUpTo) grey = 255;
            for (const auto& [row, g] : c.rows)
                if (row == y) grey = g;
            for (int32_t x = 0; x < 320; ++x) {
                const Color got = at(gradient.get(), x, y);
                ASSERT_EQ(got >> 24, 0xFFu);
                ASSERT_TRUE(isGrey(got)) << x << "," << y;
                if (grey != 0) {
                    ASSERT_EQ(got & 0xFF, grey) << y;
                }
            }
        }
        // Every row from the bottom up is at least as light as the one below.
        for (int32_t y = 0; y + 1 < c.height; ++y)
            EXPECT_GE(at(gradient.get(), 0, y) & 0xFF, at(gradient.get(), 0, y + 1) & 0xFF);
    }
}

TEST(MakeTiledTexture, MissingFileGivesAllMask) {
    ImagePtr texture(makeTiledTexture("no_such_tile.bmp"));
    // A file that cannot be loaded still yields a full-size image, not null.
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(texture->width, 320);
    ASSERT_EQ(texture->height, 200);
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 320; ++x) ASSERT_EQ(at(texture.get(), x, y), MASK_COLOR);
}

TEST(MakeTiledTexture, TilesInStepsOf64ThenBlurs) {
    const std::string file = assetPath("ravolta_tex0.bmp");
    int32_t w = 64, h = 64;
    ImagePtr tile(loadBmpImage(file, w, h));
    ASSERT_NE(tile, nullptr);
    ASSERT_EQ(tile->width, 64);
    ImagePtr texture(makeTiledTexture(file));
    // The expected picture before blurring. 320 is five whole tiles, but 200 is three tiles and 8
    // rows, so the last row of tiles is cut off.
    auto tiled = [&](int32_t x, int32_t y) { return at(tile.get(), x % 64, y % 64); };
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 320; ++x) {
            const bool border = x == 0 || y == 0 || x == 319 || y == 199;
            Color want = tiled(x, y);
            // Off the border x - 1 and y - 1 are at least 0, so the modulo in tiled never sees a
            // negative number. The sums use unblurred pixels throughout, so a blur that read back
            // its own results would fail.
            if (!border) {
                int32_t sum[3] = {0, 0, 0};
                for (int32_t dy = -1; dy <= 1; ++dy)
                    for (int32_t dx = -1; dx <= 1; ++dx)
                        for (int k = 0; k < 3; ++k) sum[k] += (tiled(x + dx, y + dy) >> (8 * k)) & 0xFF;
                want = 0;
                // A whole number divided by 9 never ends in .5, so how lrint treats ties does not
                // matter. Alpha is left at 0, as the blur writes it.
                for (int k = 0; k < 3; ++k)
                    want |= static_cast<uint32_t>(std::lrint(sum[k] / 9.0)) << (8 * k);
                // The average has alpha 0 and must be made opaque before it can equal MASK_COLOR.
                // Such a pixel keeps its tiled colour, alpha included.
                if ((want | 0xFF000000u) == MASK_COLOR) want = tiled(x, y);
            }
            ASSERT_EQ(at(texture.get(), x, y), want) << x << "," << y;
        }
}

TEST_F(TrackIndex, HillsAreNeverLowerThanFivePixels) {
    const Color sky = 0xFF0000FF;  // no speck of circuit 0 has this much blue
    for (const int16_t height : {int16_t{100}, int16_t{50}})
        for (uint64_t seed = 1; seed <= 10; ++seed) {
            ImagePtr image = filled(370, height, sky);
            RandomState random = seeded(seed);
            // The image was filled with a marker colour, so any pixel still holding it was not
            // covered. At height 100 this demands rows 95 to 99 in all 370 columns.
            drawHills(image.get(), height, 0, random);
            for (int32_t x = 0; x < 370; ++x)
                for (int32_t y = height - 5; y < height; ++y)
                    ASSERT_NE(at(image.get(), x, y), sky) << x << "," << y << " seed " << seed;
        }
}

TEST_F(TrackIndex, HorizonBottomRowBlackOnlyUpToColumn320) {
    ReseedingRandom random;
    for (int16_t track = 0; track < CIRCUIT_COUNT; ++track) {
        for (const int16_t height : {int16_t{100}, int16_t{50}}) {
            ImagePtr horizon(makeHorizon(height, track, random));
            ASSERT_EQ(horizon->width, 370);
            ASSERT_EQ(horizon->height, height);
            for (int32_t x = 0; x <= 320; ++x)
                ASSERT_EQ(at(horizon.get(), x, height - 1), 0xFF000000u) << x;
            int32_t coloured = 0;
            for (int32_t x = 321; x < 370; ++x)
                coloured += at(horizon.get(), x, height - 1) != 0xFF000000u;
            // Of the 49 columns from 321 to 369, up to four may be black, since the noise has
            // black pixels of its own.
            EXPECT_GE(coloured, 45);
        }
    }
}

// A given generator state gives a given sky (a played recording's), and the
// sky of a race is the one its reseeding gave: drawn again from that state
// it is the same picture.
TEST_F(TrackIndex, HorizonIsFixedByTheSeedAndReseedsFromTheTimer) {
    const RandomState seed = seeded(42);
    ImagePtr a(makeHorizonFrom(100, 2, seed));
    ImagePtr b(makeHorizonFrom(100, 2, seed));
    EXPECT_EQ(imageHash(a.get()), imageHash(b.get()));
    // The temporary image lives until the end of the full expression, so it is hashed before it is
    // destroyed.
    EXPECT_NE(imageHash(a.get()), imageHash(ImagePtr(makeHorizonFrom(100, 1, seed)).get()))
        << "the circuit colours the sky";

    ReseedingRandom random;
    random.state = seed;
    // Must be copied before the first makeHorizon call, which reseeds random. Reseeding the copy
    // by hand below then reproduces the state from which c was drawn.
    ReseedingRandom same = random;
    ImagePtr c(makeHorizon(100, 2, random));
    ImagePtr d(makeHorizon(100, 2, random));
    // Each call reseeds before drawing, so two skies in a row differ even for the same circuit and
    // height.
    EXPECT_NE(imageHash(c.get()), imageHash(d.get()));
    seedRandomFromTimer(same);
    EXPECT_EQ(imageHash(ImagePtr(makeHorizonFrom(100, 2, same.state)).get()), imageHash(c.get()));
}
