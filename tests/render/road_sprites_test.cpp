// Wrapped copy, road band and markings, scaled sprites and the doubled view;
// every fast path against its per-pixel reference on fixed and random cases.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "render/road_sprites.h"
#include "shell/base/graphics.h"

namespace {

struct ImageDeleter {
    void operator()(Image* image) const { destroyImage(image); }
};
using ImagePtr = std::unique_ptr<Image, ImageDeleter>;

// Steps rows by the pitch, which counts bytes, and only then treats the row as 32-bit pixels.
// There is no bounds check: callers keep x and y inside.
Color at(const Image* image, int32_t x, int32_t y) {
    return reinterpret_cast<const uint32_t*>(image->pixels + y * image->pitch)[x];
}

void put(Image* image, int32_t x, int32_t y, Color c) {
    reinterpret_cast<uint32_t*>(image->pixels + y * image->pitch)[x] = c;
}

// Distinct colours, a share of them MASK_COLOR.
ImagePtr randomImage(std::mt19937& rng, int32_t w, int32_t h, double maskShare) {
    ImagePtr image(createImage(w, h));
    // The draws lie in [0, 1), so a maskShare of 0.0 never picks the mask here and 0.25 masks
    // about a quarter.
    std::uniform_real_distribution<double> share(0.0, 1.0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            put(image.get(), x, y, share(rng) < maskShare ? MASK_COLOR : static_cast<Color>(rng()));
    return image;
}

// Each pixel encodes its own position, so a misplaced one tells where it came from: (7, 9) holds
// 0xFF009007. The colours are distinct while x stays below 4096.
ImagePtr numbered(int32_t w, int32_t h) {
    ImagePtr image(createImage(w, h));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) put(image.get(), x, y, 0xFF000000u | (y << 12 | x));
    return image;
}

// The sizes come first because the loops run over a's size and would read outside a smaller b. A
// failed ASSERT leaves only this helper, not the calling test.
void expectSame(const Image* a, const Image* b) {
    ASSERT_EQ(a->width, b->width);
    ASSERT_EQ(a->height, b->height);
    for (int32_t y = 0; y < a->height; ++y)
        for (int32_t x = 0; x < a->width; ++x)
            ASSERT_EQ(at(a, x, y), at(b, x, y)) << x << "," << y;
}

void fillImage(Image* image, Color c) {
    for (int32_t y = 0; y < image->height; ++y)
        for (int32_t x = 0; x < image->width; ++x) put(image, x, y, c);
}

Image* workPage() { return const_cast<Image*>(screenPage(0)); }

// Runs the same drawing on two copies of one starting picture (two images,
// or the work page twice) and compares the results.
template <typename Fast, typename Reference>
void compareOnCopies(std::mt19937& rng, int32_t w, int32_t h, bool onScreen, Fast fast,
                     Reference reference) {
    ImagePtr start = randomImage(rng, w, h, 0.0);
    ImagePtr a(createImage(w, h)), b(createImage(w, h));
    if (onScreen) {
        // Passing nullptr as the target means the work page, so the page choice has to come before
        // the first blit.
        setPages(0, 1);
        blitImage(nullptr, 0, 0, start.get(), BLIT_OPAQUE);
        fast(nullptr);
        // The page is saved before the second run overwrites it, and then reset to the start
        // picture so that the reference does not draw over the fast result.
        blitImage(a.get(), 0, 0, workPage(), BLIT_OPAQUE);
        blitImage(nullptr, 0, 0, start.get(), BLIT_OPAQUE);
        reference(nullptr);
        blitImage(b.get(), 0, 0, workPage(), BLIT_OPAQUE);
    } else {
        blitImage(a.get(), 0, 0, start.get(), BLIT_OPAQUE);
        blitImage(b.get(), 0, 0, start.get(), BLIT_OPAQUE);
        fast(a.get());
        reference(b.get());
    }
    expectSame(a.get(), b.get());
}

}  // namespace

TEST(CopyWrapped, PartOffsets) {
    for (const auto& [w, h] : {std::pair{320, 200}, {370, 100}}) {
        ImagePtr source = numbered(w, h);
        ImagePtr target(createImage(w, h));
        // Offsets that are whole multiples of the size bring every pixel back to its place, also
        // when negative.
        for (const auto& [xo, yo] : {std::pair{0, 0}, {w, h}, {-w, 3 * h}}) {
            copyWrapped(source.get(), target.get(), xo, yo);
            expectSame(target.get(), source.get());
        }
        ImagePtr other(createImage(w, h));
        // The sign of the horizontal offset does not count: -5 and 5 have to give the same
        // picture.
        copyWrapped(source.get(), target.get(), -5, 0);
        copyWrapped(source.get(), other.get(), 5, 0);
        expectSame(target.get(), other.get());

        copyWrapped(source.get(), target.get(), 1, 0);
        for (int32_t y = 0; y < h; ++y) {
            ASSERT_EQ(at(target.get(), 0, y), at(source.get(), 1, y));
            ASSERT_EQ(at(target.get(), w - 1, y), at(source.get(), 0, y));
        }
        copyWrapped(source.get(), target.get(), 0, 1);
        for (int32_t x = 0; x < w; ++x) {
            ASSERT_EQ(at(target.get(), x, 0), at(source.get(), x, 1));
            ASSERT_EQ(at(target.get(), x, h - 1), at(source.get(), x, 0));
        }
    }
}

TEST(CopyWrapped, FastMatchesReferenceOnRandomOffsets) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> offset(-100000, 100000);
    for (int round = 0; round < 60; ++round) {
        const int32_t w = round % 3 == 0 ? 370 : 1 + static_cast<int32_t>(rng() % 330);
        const int32_t h = 1 + static_cast<int32_t>(rng() % 210);
        ImagePtr source = randomImage(rng, w, h, 0.1);
        int32_t xo = offset(rng), yo = offset(rng);
        // The extremes replace values already drawn, so the random sequence stays the same.
        // INT32_MIN has no positive counterpart in 32 bits, and INT32_MAX overflows as soon as a
        // row number above 0 is added.
        if (round == 1) xo = INT32_MIN;
        if (round == 2) yo = INT32_MAX;
        compareOnCopies(
            rng, w, h, false, [&](Image* t) { copyWrapped(source.get(), t, xo, yo); },
            [&](Image* t) { copyWrappedReference(source.get(), t, xo, yo); });
    }
}

TEST(CopyWrapped, SmallerTargetIsClippedNotOverrun) {
    ImagePtr source = numbered(320, 200);
    ImagePtr target(createImage(100, 50));
    copyWrapped(source.get(), target.get(), 7, 9);
    for (int32_t y = 0; y < 50; ++y)
        for (int32_t x = 0; x < 100; ++x) ASSERT_EQ(at(target.get(), x, y), at(source.get(), x + 7, y + 9));
}

namespace {

// Expected colour of a road row at bend 0 from the stripe and dash rules
// written as remainders rather than as rounded quotients.
int64_t floorMod(int64_t v, int64_t m) { return ((v % m) + m) % m; }

}  // namespace

TEST(DrawRoad, StraightRoadGeometryStripesAndDashes) {
    const Color ground = 0xFF123456;
    // Negative phases check the rounding below zero; 2147483000 + 199 still fits in 32 bits, close
    // to the limit.
    for (const int32_t phase : {0, 7, -1, -1234567, 2147483000}) {
        SCOPED_TRACE(phase);
        ImagePtr layer(createImage(320, 200));
        fillImage(layer.get(), ground);
        drawRoad(layer.get(), 0.0f, VERGE_WIDTH, phase);
        for (int32_t y = 0; y < 200; ++y) {
            const int64_t along = int64_t{phase} + y;
            // Stripes repeat every 50 rows: remainders 0 to 12 and 38 to 49 are red, 13 to 37
            // yellow, 25 rows each. floorMod matters below zero: -20 becomes 30, yellow, where a
            // plain % would leave -20 and pass for red.
            const Color stripe = floorMod(along, 50) <= 12 || floorMod(along, 50) >= 38
                                     ? KERB_RED
                                     : KERB_YELLOW;
            // Dashes repeat every 60 rows: 31 rows drawn, remainders 45 to 59 and 0 to 15, then 29
            // rows of gap.
            const bool dash = floorMod(along, 60) <= 15 || floorMod(along, 60) >= 45;
            for (int32_t x = 0; x < 320; ++x) {
                // Built up in layers, the later test winning: road, kerbs, the black lines at the
                // kerbs' edges, then the centre dash. The road itself is MASK_COLOR, not left as
                // ground.
                Color want = ground;
                if (x >= 95 && x <= 225) want = MASK_COLOR;
                if ((x >= 95 && x <= 105) || (x >= 215 && x <= 225)) want = stripe;
                if (x == 95 || x == 105 || x == 215 || x == 225) want = 0xFF000000;
                if (dash && x >= 158 && x <= 162) want = 0xFFFFFFFF;
                ASSERT_EQ(at(layer.get(), x, y), want) << x << "," << y;
            }
        }
    }
}

TEST(DrawRoad, StripeRowsAtPhaseZero) {
    ImagePtr layer(createImage(320, 200));
    drawRoad(layer.get(), 0.0f, VERGE_WIDTH, 0);
    for (int32_t y = 0; y <= 62; ++y)
        EXPECT_EQ(at(layer.get(), 100, y), (y <= 12 || y >= 38) ? KERB_RED : KERB_YELLOW) << y;
}

TEST(DrawRoad, BendMovesTheTopRowOnly) {
    const struct {
        float bend;
        // Middle column of the right kerb in row 0: 220 without a bend, plus 60 x bend, so 1 gives
        // 280 and -2 gives 100.
        int32_t rightKerb;
    } cases[] = {{1.0f, 280}, {-2.0f, 100}};
    for (const auto& c : cases) {
        ImagePtr layer(createImage(320, 200));
        fillImage(layer.get(), 0xFF123456);
        drawRoad(layer.get(), c.bend, VERGE_WIDTH, 0);
        // Bottom row: no bend yet.
        EXPECT_EQ(at(layer.get(), 95, 199), 0xFF000000u);
        EXPECT_EQ(at(layer.get(), 225, 199), 0xFF000000u);
        // Top row: off = 60 x bend.
        const int32_t m = c.rightKerb;
        EXPECT_EQ(at(layer.get(), m - 5, 0), 0xFF000000u);
        EXPECT_EQ(at(layer.get(), m, 0), KERB_RED);
        if (m + 5 < 320) {
            EXPECT_EQ(at(layer.get(), m + 5, 0), 0xFF000000u);
        }
        EXPECT_EQ(at(layer.get(), m - 60, 0), 0xFFFFFFFFu);  // dash centre
        EXPECT_EQ(at(layer.get(), m - 8, 0), MASK_COLOR);
        // The left kerb's middle lies 120 columns before the right one's. For m = 100 its outer
        // edge would be column -25, and reading that would leave the image.
        if (m - 120 - 5 >= 0) {
            EXPECT_EQ(at(layer.get(), m - 120 - 5, 0), 0xFF000000u);
        }
    }
}

// The fast road against drawLine's own: bends that push the kerbs past
// either edge, odd verges, phases near every rounding half and at the ends
// of the 32-bit range, layers shorter and taller than the road.
TEST(DrawRoad, FastMatchesReferenceOnRandomCases) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> bend(-6.0f, 6.0f), verge(-50.0f, 250.0f);
    for (int round = 0; round < 60; ++round) {
        const float b = round == 0 ? 0.0f : round == 1 ? 1e30f : bend(rng);
        const float v = round < 20 ? VERGE_WIDTH : verge(rng);
        int32_t phase = static_cast<int32_t>(rng());
        if (round % 5 == 1) phase = static_cast<int32_t>(rng() % 300) - 150;
        if (round == 2) phase = INT32_MAX;
        if (round == 3) phase = INT32_MIN;
        const int32_t w = round % 4 == 0 ? 1 + static_cast<int32_t>(rng() % 400) : 320;
        const int32_t h = round % 4 == 0 ? 1 + static_cast<int32_t>(rng() % 260) : 200;
        SCOPED_TRACE(testing::Message() << "bend " << b << " verge " << v << " phase " << phase << " " << w << "x" << h);
        compareOnCopies(
            rng, w, h, false, [&](Image* t) { drawRoad(t, b, v, phase); },
            [&](Image* t) { drawRoadReference(t, b, v, phase); });
    }
}

TEST(DrawScaledSprite, CarAtScaleOneCoversItsBox) {
    ImagePtr car = numbered(50, 20);
    ImagePtr view(createImage(320, 200));
    // The sprite's pixel (24, 9), half the size less one, lands on the given point, so the box's
    // top left corner is 160 - 24 = 136 and 189 - 9 = 180.
    drawScaledSprite(160, 189, 1.0f, car.get(), view.get());
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 320; ++x) {
            const bool inside = x >= 136 && x <= 185 && y >= 180 && y <= 199;
            ASSERT_EQ(at(view.get(), x, y), inside ? at(car.get(), x - 136, y - 180) : MASK_COLOR)
                << x << "," << y;
        }
}

TEST(DrawScaledSprite, ScaleOneLimitsHoldInATallerTargetAndTargetBoundsInAShorterOne) {
    ImagePtr car = numbered(50, 20);
    ImagePtr tall(createImage(400, 300));
    // The box would span columns 276 to 325 and rows 186 to 205. The target has room for that, yet
    // at scale one nothing may appear beyond column 319 or row 199.
    drawScaledSprite(300, 195, 1.0f, car.get(), tall.get());
    for (int32_t y = 0; y < 300; ++y)
        for (int32_t x = 0; x < 400; ++x)
            if (x > 319 || y > 199) {
                ASSERT_EQ(at(tall.get(), x, y), MASK_COLOR);
            }
    ImagePtr shortView(createImage(320, 100));
    // The box starts at row 95 - 9 = 86, so the target's last row, 99, shows sprite row 13, and
    // rows 14 to 19 are cut off.
    drawScaledSprite(160, 95, 1.0f, car.get(), shortView.get());
    EXPECT_EQ(at(shortView.get(), 136, 99), at(car.get(), 0, 13));
    EXPECT_EQ(at(shortView.get(), 136, 86), at(car.get(), 0, 0));
}

TEST(DrawScaledSprite, FastMatchesReferenceOnRandomCases) {
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> anyScale(0.05f, 2.6f);
    std::uniform_int_distribution<int> pos(-120, 700);
    const float wholeScales[] = {1.0f, 2.0f, 3.0f};
    for (int round = 0; round < 300; ++round) {
        const int32_t w = 1 + static_cast<int32_t>(rng() % 70);
        const int32_t h = 1 + static_cast<int32_t>(rng() % 45);
        ImagePtr sprite = randomImage(rng, w, h, 0.25);
        // Even rounds step through 1, 2 and 3; odd ones take a random scale. As kind is round % 4,
        // the fixed 320 x 100 target meets whole scales and the screen random ones.
        const float scale = round % 2 == 0 ? wholeScales[round / 2 % 3] : anyScale(rng);
        const int16_t x = static_cast<int16_t>(pos(rng)), y = static_cast<int16_t>(pos(rng) / 2);
        const int kind = round % 4;
        const int32_t tw = kind == 0 ? 320 : kind == 1 ? 640 : 1 + static_cast<int32_t>(rng() % 400);
        const int32_t th = kind == 0 ? 100 : kind == 1 ? 400 : 1 + static_cast<int32_t>(rng() % 300);
        const bool onScreen = kind == 1;
        SCOPED_TRACE(testing::Message() << w << "x" << h << " at " << x << "," << y << " scale "
                                        << scale << " target " << tw << "x" << th);
        compareOnCopies(
            rng, tw, th, onScreen,
            [&](Image* t) { drawScaledSprite(x, y, scale, sprite.get(), t); },
            [&](Image* t) { drawScaledSpriteReference(x, y, scale, sprite.get(), t); });
    }
}

TEST(DrawScaledSprite, MissingSpriteDrawsNothing) {
    ImagePtr view(createImage(320, 200));
    drawScaledSprite(160, 100, 1.0f, nullptr, view.get());
    drawScaledSprite(160, 100, 0.5f, nullptr, view.get());
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 320; ++x) ASSERT_EQ(at(view.get(), x, y), MASK_COLOR);
}

TEST(DrawDoubledView, MatchesTheFourScaleTwoPasses) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> pos(-300, 800);
    for (int round = 0; round < 80; ++round) {
        int32_t w = 320, h = round % 2 == 0 ? 200 : 100;
        // The first six rounds use the fixed places checked in the next test: 200 rows at y 196,
        // or 100 rows at y 96 and 296. Later rounds are random.
        int16_t x = 315, y = round % 2 == 0 ? 196 : (round % 4 == 1 ? 96 : 296);
        if (round >= 6) {
            w = 1 + static_cast<int32_t>(rng() % 340);
            h = 1 + static_cast<int32_t>(rng() % 220);
            x = static_cast<int16_t>(pos(rng));
            y = static_cast<int16_t>(pos(rng) / 2);
        }
        ImagePtr view = randomImage(rng, w, h, round < 3 ? 0.0 : 0.2);
        const bool onScreen = round % 3 != 2;
        const int32_t tw = onScreen ? 640 : 1 + static_cast<int32_t>(rng() % 700);
        const int32_t th = onScreen ? 400 : 1 + static_cast<int32_t>(rng() % 450);
        SCOPED_TRACE(testing::Message() << w << "x" << h << " at " << x << "," << y);
        compareOnCopies(
            rng, tw, th, onScreen, [&](Image* t) { drawDoubledView(x, y, view.get(), t); },
            [&](Image* t) { drawDoubledViewReference(x, y, view.get(), t); });
    }
}

TEST(DrawDoubledView, ViewsLeaveTheLastThreeColumnsAndRowsAndMeetAtRow196) {
    std::mt19937 rng(5);
    const Color untouched = 0xFF010203;
    setPages(0, 1);
    drawLine(nullptr, 0, 0, 639, 399, untouched, SHAPE_FILLED_BOX);
    ImagePtr one = randomImage(rng, 320, 200, 0.0);
    drawDoubledView(315, 196, one.get(), nullptr);
    const Image* page = screenPage(0);
    for (int32_t y = 0; y < 400; ++y)
        for (int32_t x = 0; x < 640; ++x) {
            // Column 0 shows source column 1 and column 636 shows 319, so the first source column
            // and row never appear and three screen columns and rows stay free.
            const Color want = (x >= 637 || y >= 397) ? untouched : at(one.get(), (x + 3) / 2, (y + 3) / 2);
            ASSERT_EQ(at(page, x, y), want) << x << "," << y;
        }

    // Repainted so that remains of the first view cannot pass for the two drawn next.
    drawLine(nullptr, 0, 0, 639, 399, untouched, SHAPE_FILLED_BOX);
    ImagePtr upper = randomImage(rng, 320, 100, 0.0), lower = randomImage(rng, 320, 100, 0.0);
    drawDoubledView(315, 96, upper.get(), nullptr);
    drawDoubledView(315, 296, lower.get(), nullptr);
    for (int32_t y = 0; y < 400; ++y)
        for (int32_t x = 0; x < 640; ++x) {
            Color want = untouched;
            if (x < 637 && y <= 196) want = at(upper.get(), (x + 3) / 2, (y + 3) / 2);
            // Row 196 shows the upper view's last row, (196 + 3) / 2 = 99, and row 197 the lower
            // one's row 0. The lower view loses no row: 396 gives 99.
            if (x < 637 && y >= 197 && y < 397) want = at(lower.get(), (x + 3) / 2, (y - 197) / 2);
            ASSERT_EQ(at(page, x, y), want) << x << "," << y;
        }
}
