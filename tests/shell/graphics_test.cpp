// Raster service: coordinates, images, lines and boxes with style masks,
// pixels, blits, region grabs, text, the console and the pages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "shell/base/graphics.h"
#include "shell/base/platform_scripted.h"

namespace {

// The four bytes of PAPER all differ, and INK has another alpha, so a swapped channel or a lost
// alpha byte shows up when whole 32-bit values are compared.
constexpr Color INK = 0xFF00FF00;
constexpr Color PAPER = 0x12345678;

// unique_ptr does not run its deleter on an empty pointer, so the null case of destroyImage is
// tried by hand in the Images tests.
struct ImageDeleter {
    void operator()(Image* image) const { destroyImage(image); }
};
using ImagePtr = std::unique_ptr<Image, ImageDeleter>;

// The corners of a filled box are inclusive, hence w - 1 and h - 1. The fill goes through drawLine
// and replaces the MASK_COLOR that a new image starts with; a failed creation comes back as an
// empty pointer.
ImagePtr canvas(int w, int h, Color fill = PAPER) {
    ImagePtr image(createImage(w, h));
    if (image) drawLine(image.get(), 0, 0, w - 1, h - 1, fill, SHAPE_FILLED_BOX);
    return image;
}

// Reads the bytes directly instead of through getPixel, so a check does not depend on the rounding
// and clipping under test. There is no bounds check: x and y must lie inside the image. The pitch
// counts bytes, so only x is scaled by 4.
Color at(const Image* image, int x, int y) {
    Color c;
    std::memcpy(&c, image->pixels + 4 * x + image->pitch * y, 4);
    return c;
}

// '#' for INK, '.' for PAPER, '?' for anything else.
std::vector<std::string> picture(const Image* image) {
    std::vector<std::string> rows;
    for (int y = 0; y < image->height; ++y) {
        std::string row;
        for (int x = 0; x < image->width; ++x) {
            const Color c = at(image, x, y);
            // The whole value is compared, alpha included: a pixel with INK's green but another
            // alpha prints as '?'.
            row += c == INK ? '#' : c == PAPER ? '.' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

// Starts every page test from a known state: work 0, visible 1, both black.
void resetPages() {
    // The memset leaves pixels of 0x00000000, black with alpha 0, unlike the 0xFF000000 the pages
    // hold at program start. Asking for screenPage also counts as a possible change to the visible
    // page, which matters to the row-flag test below.
    setPages(0, 1);
    for (int p = 0; p < PAGE_COUNT; ++p)
        std::memset(screenPage(p)->pixels, 0, static_cast<size_t>(screenPage(p)->pitch) * SCREEN_HEIGHT);
}

// Must run before anything changes the console colours or the pages.
TEST(Console, StartsWhiteOnBlackWithPageZeroAsWorkPage) {
    EXPECT_EQ(foregroundColor(), 0xFFFFFFFFu);
    EXPECT_EQ(backgroundColor(), 0xFF000000u);
    EXPECT_EQ(workPagePixels(), screenPage(0)->pixels);
    // A null image stands for the current work page, here and in the drawing calls below.
    EXPECT_EQ(getPixel(nullptr, 123, 45), 0xFF000000u);
    EXPECT_EQ(getPixel(screenPage(1), 639, 399), 0xFF000000u);
    EXPECT_EQ(screenPage(2), nullptr);
}

// The table fits one rule: from 0 upwards the fraction is dropped, and below 0 the value is
// truncated after subtracting 0.5. So -0.49 becomes -0.99 and gives 0, -0.5 becomes -1.0 and gives
// -1, and -1.4 becomes -1.9 and gives -1.
TEST(PixelCoord, TruncatesPositivesAndShiftsTheRestByHalf) {
    const struct {
        float v;
        int32_t pixel;
    } cases[] = {
        {0.0f, 0},     {-0.0f, 0},   {0.4f, 0},     {0.999f, 0},   {1.0f, 1},
        {1.5f, 1},     {639.9f, 639}, {-0.4f, 0},   {-0.49f, 0},   {-0.5f, -1},
        {-1.0f, -1},   {-1.4f, -1},  {-1.5f, -2},   {-2.5f, -3},   {-3.0f, -3},
    };
    for (const auto& c : cases) EXPECT_EQ(pixelCoord(c.v), c.pixel) << "v = " << c.v;
    // Anything far away stays far away, with no overflow in the conversion.
    EXPECT_GT(pixelCoord(1e30f), 100000000);
    EXPECT_LT(pixelCoord(-1e30f), -100000000);
    // Converting a float beyond the integer's range is undefined in C++, so infinity has to be
    // limited before the conversion. NaN fails every ordered comparison and must still end at a
    // definite place, the far negative side.
    EXPECT_GT(pixelCoord(std::numeric_limits<float>::infinity()), 100000000);
    EXPECT_LT(pixelCoord(std::numeric_limits<float>::quiet_NaN()), -100000000);
}

TEST(Images, PitchFillAndInfo) {
    // A row is 4 bytes a pixel rounded up to a multiple of 16: 5 pixels need 20 bytes and get 32,
    // 370 need 1480 and get 1488, while 640 need 2560 and get no padding.
    const struct {
        int width, pitch;
    } pitches[] = {{1, 16}, {3, 16}, {4, 16}, {5, 32}, {370, 1488}, {640, 2560}};
    for (const auto& p : pitches) {
        ImagePtr image(createImage(p.width, 3));
        ASSERT_TRUE(image);
        const ImageInfo info = imageInfo(image.get());
        EXPECT_EQ(info.width, p.width);
        EXPECT_EQ(info.height, 3);
        EXPECT_EQ(info.bytesPerPixel, 4);
        EXPECT_EQ(info.pitch, p.pitch);
        EXPECT_EQ(info.pixels, image->pixels);
        // A new image is filled with the mask colour, so a transparent blit of an untouched image
        // draws nothing.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < p.width; ++x) ASSERT_EQ(at(image.get(), x, y), MASK_COLOR);
    }
    const ImageInfo none = imageInfo(nullptr);
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.height, 0);
    EXPECT_EQ(none.bytesPerPixel, 0);
    EXPECT_EQ(none.pitch, 0);
    EXPECT_EQ(none.pixels, nullptr);
    // There is no result to compare; the call just has to return.
    destroyImage(nullptr);
}

TEST(Images, ImpossibleSizesGiveNoImage) {
    // These sizes catch arithmetic done in 32 bits. 65536 x 65536 pixels is 2^32, which would wrap
    // to 0 and look harmless, and a width of big times 4 bytes overflows already. 2^24 x 5 needs
    // 320 MiB, which fits in an int32_t, yet it must be refused as well.
    const int32_t big = std::numeric_limits<int32_t>::max();
    const struct {
        int32_t w, h;
    } cases[] = {{0, 1},         {1, 0},    {-1, 5},       {5, -1},      {big, 1},
                 {1, big},       {big, big}, {1 << 24, 5}, {65536, 65536}, {-big - 1, -big - 1}};
    for (const auto& c : cases) EXPECT_EQ(createImage(c.w, c.h), nullptr) << c.w << " x " << c.h;
}

// The coordinates are floats because drawLine applies the pixel rule itself. Each string in
// expected is one row of an 8 x 4 canvas, top row first.
struct RasterCase {
    const char* name;
    float x1, y1, x2, y2;
    LineShape shape;
    uint16_t style;
    std::vector<std::string> expected;
};

TEST(Drawing, LinesAndBoxesWithStyleMasks) {
    // Bit 15 of the style belongs to the first pixel of the path and the mask repeats after 16
    // pixels, counting pixels that fall outside the image. For the clipped line from x = -3 with
    // 0xC30C, path pixels 0, 1, 6, 7, 12 and 13 are on; 6 and 7 land at x = 3 and 4, and the
    // others fall off the canvas.
    const RasterCase cases[] = {
        {"solid row, both ends", 1, 1, 6, 1, SHAPE_LINE, STYLE_SOLID,
         {"........", ".######.", "........", "........"}},
        {"style starts at bit 15 of the first end", 6, 1, 1, 1, SHAPE_LINE, 0xC000,
         {"........", ".....##.", "........", "........"}},
        {"vertical line with style", 0, 0, 0, 3, SHAPE_LINE, 0x5555,
         {"........", "#.......", "........", "#......."}},
        {"single point", 3, 2, 3, 2, SHAPE_LINE, STYLE_SOLID,
         {"........", "........", "...#....", "........"}},
        {"diagonal", 0, 0, 3, 3, SHAPE_LINE, STYLE_SOLID,
         {"#.......", ".#......", "..#.....", "...#...."}},
        {"shallow slope", 0, 0, 6, 2, SHAPE_LINE, STYLE_SOLID,
         {"##......", "..###...", ".....##.", "........"}},
        {"steep slope, reversed", 1, 3, 0, 0, SHAPE_LINE, STYLE_SOLID,
         {"#.......", "#.......", ".#......", ".#......"}},
        {"tread mask 0xC30C on a one-row box", 1, 1, 6, 1, SHAPE_BOX, 0xC30C,
         {"........", ".##.....", "........", "........"}},
        {"tread mask 0x3CF3 on a one-row box", 1, 1, 6, 1, SHAPE_BOX, 0x3CF3,
         {"........", "...####.", "........", "........"}},
        {"box outline, corners swapped", 5, 3, 1, 0, SHAPE_BOX, STYLE_SOLID,
         {".#####..", ".#...#..", ".#...#..", ".#####.."}},
        // Order: top left to right, right column down, bottom right to left,
        // left column up; every other pixel in that order.
        {"box outline visiting order", 0, 0, 3, 2, SHAPE_BOX, 0xAAAA,
         {"#.#.....", "...#....", "#.#.....", "........"}},
        {"box outline continues the mask past 16", 0, 0, 7, 3, SHAPE_BOX, 0xFFFE,
         {"########", "#......#", "#......#", "##.#####"}},
        {"one-column box visits each pixel once", 2, 0, 2, 3, SHAPE_BOX, 0xA000,
         {"..#.....", "........", "..#.....", "........"}},
        {"one-pixel box", 4, 2, 4, 2, SHAPE_BOX, STYLE_SOLID,
         {"........", "........", "....#...", "........"}},
        {"filled box ignores the style", 6, 2, 2, 1, SHAPE_FILLED_BOX, 0x0000,
         {"........", "..#####.", "..#####.", "........"}},
        {"fractions and negatives round per pixel rule", -0.4f, 0.9f, 1.99f, -0.5f,
         SHAPE_FILLED_BOX, STYLE_SOLID, {"##......", "........", "........", "........"}},
        {"clipped line keeps its style phase", -3, 2, 10, 2, SHAPE_LINE, 0xC30C,
         {"........", "........", "...##...", "........"}},
        {"clipped box outline keeps its style phase", 0, -2, 9, 5, SHAPE_BOX, 0x5555,
         {"........", "#.......", "........", "#......."}},
        {"filled box clipped on every side", -5, -5, 20, 20, SHAPE_FILLED_BOX, STYLE_SOLID,
         {"########", "########", "########", "########"}},
        {"entirely outside", 8, 0, 12, 3, SHAPE_FILLED_BOX, STYLE_SOLID,
         {"........", "........", "........", "........"}},
    };
    for (const RasterCase& c : cases) {
        // A fresh canvas for each case keeps one drawing from hiding a mistake in the next, and
        // EXPECT lets the remaining cases run after a failure.
        ImagePtr image = canvas(8, 4);
        drawLine(image.get(), c.x1, c.y1, c.x2, c.y2, INK, c.shape, c.style);
        EXPECT_EQ(picture(image.get()), c.expected) << c.name;
    }
}

// The same unclipped path plotted pixel by pixel, to check the arithmetic
// clipping of lines and outlines against.
void referenceLine(std::vector<std::string>& out, int x1, int y1, int x2, int y2,
                   uint16_t style, long& index) {
    // Steps along the longer axis one pixel at a time and derives the other coordinate from the
    // step number. The caller owns index and passes it on from side to side, so an outline
    // continues one mask around its corners.
    const int dx = std::abs(x2 - x1), dy = std::abs(y2 - y1);
    const int sx = x2 >= x1 ? 1 : -1, sy = y2 >= y1 ? 1 : -1;
    const int major = std::max(dx, dy), minor = std::min(dx, dy);
    for (int i = 0; i <= major; ++i) {
        // Rounds i * minor / major to the nearest whole number, halves upwards. For (0,0) to
        // (6,2), step 1 gives 10 / 12 = 0, step 2 gives 14 / 12 = 1 and step 5 gives 26 / 12 = 2.
        // A single point has major 0 and must skip the division.
        const int k = major == 0 ? 0 : static_cast<int>((2L * i * minor + major) / (2L * major));
        const int x = dx >= dy ? x1 + sx * i : x1 + sx * k;
        const int y = dx >= dy ? y1 + sy * k : y1 + sy * i;
        // The index advances before the bounds test, so pixels outside the picture still use up
        // their mask bits. Moving the increment behind that test would shift the pattern on
        // clipped lines.
        const bool on = (style >> (15 - (index++ & 15))) & 1;
        if (on && y >= 0 && y < static_cast<int>(out.size()) && x >= 0 &&
            x < static_cast<int>(out[0].size()))
            out[y][x] = '#';
    }
}

TEST(Drawing, ClippingMatchesPixelByPixelPlotting) {
    std::mt19937 rng(1234);
    // The range reaches well past all four sides of the 23 x 17 canvas, so paths enter, leave and
    // miss it. The fixed seed repeats the same trials on each run.
    std::uniform_int_distribution<int> coord(-40, 60);
    std::uniform_int_distribution<int> mask(0, 0xFFFF);
    for (int trial = 0; trial < 3000; ++trial) {
        const int x1 = coord(rng), y1 = coord(rng), x2 = coord(rng), y2 = coord(rng);
        const uint16_t style = static_cast<uint16_t>(mask(rng));
        const bool box = trial % 2 == 1;
        ImagePtr image = canvas(23, 17);
        drawLine(image.get(), x1, y1, x2, y2, INK, box ? SHAPE_BOX : SHAPE_LINE, style);
        std::vector<std::string> expected(17, std::string(23, '.'));
        long index = 0;
        if (!box) {
            referenceLine(expected, x1, y1, x2, y2, style, index);
        } else {
            // A box is walked from its top left whichever corners are given, so they are sorted
            // first. A line keeps its direction, because the mask starts at its first end.
            const int l = std::min(x1, x2), r = std::max(x1, x2);
            const int t = std::min(y1, y2), b = std::max(y1, y2);
            referenceLine(expected, l, t, r, t, style, index);
            // Each side leaves out the corner already drawn by the side before it, so no pixel
            // takes two mask bits. A box from (0,0) to (3,2) has sides of 4, 2, 3 and 1 pixels, 10
            // in all. A box one row high ends after its top side.
            if (b > t) {
                referenceLine(expected, r, t + 1, r, b, style, index);
                // In a box one column wide the top pixel and the right side already cover
                // everything.
                if (r > l) {
                    referenceLine(expected, r - 1, b, l, b, style, index);
                    // With b equal to t + 1 there is no pixel between the corners; the call would
                    // then run from t down to t + 1 and draw both left corners a second time.
                    if (b > t + 1) referenceLine(expected, l, b - 1, l, t + 1, style, index);
                }
            }
        }
        ASSERT_EQ(picture(image.get()), expected)
            << (box ? "box " : "line ") << x1 << "," << y1 << " " << x2 << "," << y2 << " style "
            << style;
    }
}

TEST(Drawing, FarAwayEndsAreClippedWithoutWalkingThePath) {
    ImagePtr image = canvas(8, 4);
    // This path is about 200 million pixels long, of which 8 are on the canvas, so the visible
    // part has to be computed and not searched for step by step.
    drawLine(image.get(), -1e8f, 2, 1e8f, 2, INK, SHAPE_LINE, STYLE_SOLID);
    drawLine(image.get(), 1e9f, -1e9f, -1e9f, 1e9f, INK, SHAPE_BOX, 0x8000);
    // This box paints the whole canvas, so the picture at the end confirms the fill. The other
    // calls are here to show that huge and NaN coordinates return promptly.
    drawLine(image.get(), -1e30f, -1e30f, 1e30f, 1e30f, INK, SHAPE_FILLED_BOX);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    drawLine(image.get(), nan, 0, 3, nan, INK, SHAPE_LINE, STYLE_SOLID);
    EXPECT_EQ(picture(image.get()),
              (std::vector<std::string>{"########", "########", "########", "########"}));
}

TEST(Pixels, SetAndGetAreClipped) {
    ImagePtr image = canvas(4, 3);
    setPixel(image.get(), 3.7f, 2.2f, INK);
    setPixel(image.get(), -0.4f, 0, INK);  // pixel 0
    // Writing 0 instead of INK makes a wrong rounding visible: if -0.5 landed on pixel 0, the INK
    // written there just before would be gone.
    setPixel(image.get(), -0.5f, 0, 0);   // pixel -1: outside
    setPixel(image.get(), 4, 0, 0);
    EXPECT_EQ(getPixel(image.get(), 3, 2), INK);
    EXPECT_EQ(getPixel(image.get(), 0, 0), INK);
    EXPECT_EQ(getPixel(image.get(), 1, 0), PAPER);
    // Reads outside the image answer 0xFFFFFFFF, a value different from both INK and PAPER. The
    // points lie just beyond the left, right, bottom and top edges.
    for (auto [x, y] : {std::pair{-0.5f, 0.0f}, {4.0f, 0.0f}, {0.0f, 3.0f}, {0.0f, -1.0f}})
        EXPECT_EQ(getPixel(image.get(), x, y), 0xFFFFFFFFu) << x << "," << y;
}

TEST(Blit, OpaqueTransparentAndClipped) {
    ImagePtr source(createImage(3, 2));
    // The mix holds magenta with two different alphas, a near miss (FF00FE) that must still be
    // drawn, and black with an alpha. None equals PAPER, which the count of changed pixels below
    // relies on.
    const Color pixels[2][3] = {{0x80112233, MASK_COLOR, 0x00FF00FF}, {0x7FFF00FE, 0xFF445566, 0x01000000}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) setPixel(source.get(), x, y, pixels[y][x]);

    ImagePtr opaque = canvas(5, 4);
    // An opaque blit is a plain copy: magenta and the alpha bytes arrive unchanged.
    blitImage(opaque.get(), 1, 1, source.get(), BLIT_OPAQUE);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(at(opaque.get(), 1 + x, 1 + y), pixels[y][x]);
    EXPECT_EQ(at(opaque.get(), 0, 1), PAPER);
    EXPECT_EQ(at(opaque.get(), 4, 2), PAPER);

    ImagePtr transparent = canvas(5, 4);
    // A transparent blit compares the colour without its alpha and writes what it keeps with alpha
    // 0, so 0x80112233 arrives as 0x00112233.
    blitImage(transparent.get(), 1, 1, source.get(), BLIT_TRANSPARENT);
    EXPECT_EQ(at(transparent.get(), 1, 1), 0x00112233u);
    EXPECT_EQ(at(transparent.get(), 2, 1), PAPER);  // magenta, any alpha, is skipped
    EXPECT_EQ(at(transparent.get(), 3, 1), PAPER);
    EXPECT_EQ(at(transparent.get(), 1, 2), 0x00FF00FEu);
    EXPECT_EQ(at(transparent.get(), 2, 2), 0x00445566u);
    EXPECT_EQ(at(transparent.get(), 3, 2), 0x00000000u);

    // Partly off each side: only the overlapping pixels land.
    const struct {
        float x, y;
        int sx, sy, tx, ty;  // a source pixel and where it must land
    } clips[] = {{-2, 0, 2, 0, 0, 0}, {3, -1, 1, 1, 4, 0}, {-0.5f, 3, 1, 0, 0, 3}};
    for (const auto& c : clips) {
        ImagePtr target = canvas(5, 4);
        blitImage(target.get(), c.x, c.y, source.get(), BLIT_OPAQUE);
        EXPECT_EQ(at(target.get(), c.tx, c.ty), pixels[c.sy][c.sx]) << c.x << "," << c.y;
        int changed = 0;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) changed += at(target.get(), x, y) != PAPER;
        // The overlap is the nearer right edge minus the farther left edge. At x = -2 that is
        // min(1, 5) - max(-2, 0) = 1 column, and at y = 0 there are 2 rows, so exactly 2 pixels
        // may change. Any further change would be a stray write.
        const int w = std::min<int>(pixelCoord(c.x) + 3, 5) - std::max(pixelCoord(c.x), 0);
        const int h = std::min<int>(pixelCoord(c.y) + 2, 4) - std::max(pixelCoord(c.y), 0);
        EXPECT_EQ(changed, w * h) << c.x << "," << c.y;
    }
    // A null source, positions that just miss the target on the right and at the top left, and one
    // far away must all leave the target as it was.
    ImagePtr untouched = canvas(5, 4);
    blitImage(untouched.get(), 0, 0, nullptr, BLIT_OPAQUE);
    blitImage(untouched.get(), 5, 0, source.get(), BLIT_OPAQUE);
    blitImage(untouched.get(), -3, -2, source.get(), BLIT_OPAQUE);
    blitImage(untouched.get(), 1e30f, -1e30f, source.get(), BLIT_BLEND, 90);
    EXPECT_EQ(picture(untouched.get()), std::vector<std::string>(4, "....."));
}

TEST(Blit, BlendFloorsEachChannelAndKeepsTargetAlpha) {
    // The weight is alpha + 1 out of 256, which is why alpha 255 gives the source exactly and -1
    // leaves the target alone. Flooring differs from C++ integer division, which rounds towards
    // zero and would give -67 for the first case instead of -68.
    const struct {
        Color source, target;
        int32_t alpha;
        Color result;
    } cases[] = {
        // d + floor((s - d) * 91 / 256): -190 * 91 / 256 = -67.54 floors to -68.
        {0xFF0A0A0A, 0x40C8C8C8, 90, 0x40848484},
        {0x00C8C8C8, 0x400A0A0A, 90, 0x404D4D4D},  // +67.54 -> +67
        {0xFF000000, 0x00010101, 90, 0x00000000},  // -0.36 floors to -1
        {0xFF123456, 0xAA123456, 90, 0xAA123456},
        {0xFF102030, 0x00C08040, 90, 0x00815D3A},  // mixed signs per channel
        {0xFFFFFFFF, 0x00000000, 255, 0x00FFFFFF},  // weight 256: the source exactly
        {0xFF000000, 0x00FFFFFF, 0, 0x00FEFEFE},   // weight 1: -255/256 floors to -1
        {0xFF000000, 0x00FFFFFF, -1, 0x00FFFFFF},  // weight 0: target unchanged
        {0x00FF00FF, 0x00102030, 90, 0x00102030},  // magenta skipped
        {0x7FFF00FF, 0x00102030, 255, 0x00102030},
    };
    // A row of 9 takes both the 4-pixel path and the single-pixel tail.
    for (const auto& c : cases) {
        ImagePtr source = canvas(9, 1, c.source);
        ImagePtr target = canvas(9, 1, c.target);
        blitImage(target.get(), 0, 0, source.get(), BLIT_BLEND, c.alpha);
        // All nine pixels must agree, so a difference in rounding between the two paths shows up
        // as a failure in part of the row.
        for (int x = 0; x < 9; ++x)
            EXPECT_EQ(at(target.get(), x, 0), c.result)
                << std::hex << c.source << " over " << c.target << " alpha " << std::dec << c.alpha
                << " pixel " << x;
    }
}

// The target value d runs along x and the source value s down y, so one blit covers all 65536
// pairs. Greys put the same pair in the three channels and can't match the magenta that is
// skipped.
TEST(Blit, BlendOfEveryChannelPairMatchesTheFormula) {
    ImagePtr source(createImage(256, 256));
    ImagePtr target(createImage(256, 256));
    for (int s = 0; s < 256; ++s)
        for (int d = 0; d < 256; ++d) {
            setPixel(source.get(), d, s, 0xFF000000u | (s << 16) | (s << 8) | s);
            setPixel(target.get(), d, s, 0x33000000u | (d << 16) | (d << 8) | d);
        }
    blitImage(target.get(), 0, 0, source.get(), BLIT_BLEND, 90);
    for (int s = 0; s < 256; ++s)
        for (int d = 0; d < 256; ++d) {
            // Dividing by 256.0 is exact in a double, so floor sees the true quotient, also for
            // negative differences.
            const int expected = d + static_cast<int>(std::floor((s - d) * 91 / 256.0));
            const Color c = at(target.get(), d, s);
            ASSERT_EQ(c, 0x33000000u | (expected << 16) | (expected << 8) | expected)
                << "s " << s << " d " << d;
        }
}

// Source and target overlap here. Copying in place from left to right would read pixels already
// overwritten and spread pixel 0 over the row; the expected result is 0, 0, 1, 2, with the last
// source pixel cut off at the edge.
TEST(Blit, OntoItselfReadsTheOriginal) {
    ImagePtr image = canvas(4, 1);
    for (int x = 0; x < 4; ++x) setPixel(image.get(), x, 0, 0xFF000000u + x);
    blitImage(image.get(), 1, 0, image.get(), BLIT_OPAQUE);
    EXPECT_EQ(at(image.get(), 0, 0), 0xFF000000u);
    EXPECT_EQ(at(image.get(), 1, 0), 0xFF000000u);
    EXPECT_EQ(at(image.get(), 2, 0), 0xFF000001u);
    EXPECT_EQ(at(image.get(), 3, 0), 0xFF000002u);
}

TEST(GrabRegion, CopiesInclusiveCornersClippedToPageAndDest) {
    resetPages();
    // Each page pixel holds its own position, y in the second byte and x in the lowest, so a wrong
    // offset can be read from the failing value. The null image is page 0, made the work page by
    // resetPages.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) setPixel(nullptr, x, y, 0xFF000000u | (y << 8) | x);
    ImagePtr dest(createImage(8, 8));
    grabRegion(10, 20, 13, 22, dest.get());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // Columns 10 to 13 and rows 20 to 22 include both corners, which makes 4 x 3 pixels.
            // The rest of dest must keep the mask colour from its creation.
            const Color expected = x < 4 && y < 3 ? 0xFF000000u | ((20 + y) << 8) | (10 + x) : MASK_COLOR;
            ASSERT_EQ(at(dest.get(), x, y), expected) << x << "," << y;
        }
    // Off the page's top-left: page (0, 0) lands at dest (2, 1).
    ImagePtr corner(createImage(8, 8));
    grabRegion(-2, -1, 1, 1, corner.get());
    EXPECT_EQ(at(corner.get(), 2, 1), 0xFF000000u);
    EXPECT_EQ(at(corner.get(), 3, 2), 0xFF000101u);
    // Dest column 1 corresponds to page column -1, which doesn't exist, and column 4 is past the
    // right corner of the region. Neither may be written.
    EXPECT_EQ(at(corner.get(), 1, 1), MASK_COLOR);
    EXPECT_EQ(at(corner.get(), 4, 1), MASK_COLOR);
    // Larger than dest: cut at dest's edge.
    ImagePtr small(createImage(2, 2));
    grabRegion(0, 0, 319, 199, small.get());
    EXPECT_EQ(at(small.get(), 1, 1), 0xFF000101u);
    grabRegion(0, 0, 5, 5, nullptr);
}

TEST(Text, DrawsOnlyGlyphPixelsClipped) {
    // The two characters are 16 pixels wide on a canvas of 10. At x = -4 the canvas shows text
    // columns 4 to 13, so the first glyph is cut on the left and the second on the right.
    for (const float x : {1.0f, -4.0f, 5.0f}) {
        ImagePtr image = canvas(10, 9);
        drawText(image.get(), x, 1, "A\xDC", INK);
        for (int y = 0; y < 9; ++y)
            for (int px = 0; px < 10; ++px) {
                const int cx = px - static_cast<int>(x), cy = y - 1;
                bool set = false;
                if (cx >= 0 && cx < 16 && cy >= 0 && cy < 8) {
                    const uint8_t* glyph = fontGlyph(cx < 8 ? 'A' : 220);
                    // Each glyph is 8 bytes, one per row from the top, with bit 7 as the leftmost
                    // pixel. Unset bits must leave PAPER showing, unlike the console cells below.
                    set = (glyph[cy] >> (7 - cx % 8)) & 1;
                }
                ASSERT_EQ(at(image.get(), px, y), set ? INK : PAPER) << "x " << x << " at " << px << "," << y;
            }
    }
}

TEST(Font, CursorGlyphsAndCoverage) {
    const uint8_t underscore[8] = {0, 0, 0, 0, 0, 0, 0, 0xFF};
    const uint8_t lowerHalf[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(fontGlyph('_'), underscore, 8), 0);
    EXPECT_EQ(std::memcmp(fontGlyph(220), lowerHalf, 8), 0);
    EXPECT_EQ(std::memcmp(fontGlyph(219), "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8), 0);
    for (int code = 0; code < 256; ++code) {
        int bits = 0;
        for (int row = 0; row < 8; ++row) bits += __builtin_popcount(fontGlyph(code)[row]);
        // The blank codes are exactly these three; any other code without a set pixel would be
        // invisible on screen.
        const bool blank = code == 0 || code == 32 || code == 255;
        EXPECT_EQ(bits == 0, blank) << "code " << code;
    }
    // Letters are told apart.
    for (int a = 'A'; a <= 'z'; ++a)
        for (int b = a + 1; b <= 'z'; ++b) EXPECT_NE(std::memcmp(fontGlyph(a), fontGlyph(b), 8), 0);
}

TEST(Console, CellsAreOpaqueAndTheCursorMovesDown) {
    resetPages();
    setColors(INK, PAPER);
    EXPECT_EQ(foregroundColor(), INK);
    EXPECT_EQ(backgroundColor(), PAPER);
    clearScreen();
    const Image* page = screenPage(0);
    EXPECT_EQ(at(page, 0, 0), PAPER);
    EXPECT_EQ(at(page, 639, 399), PAPER);

    // Changing the background after the clear separates the two uses of it: cells printed from
    // here on are blue behind the letter, while the rest of the page stays PAPER.
    setBackground(0xFF0000FF);
    printLine("H");  // row 1, column 1 after clearScreen
    locateCursor(3, 5);
    printLine("Hi");
    printLine("H");  // row 4, column 1
    // Rows and columns count from 1, so cell (3, 5) has its top left pixel at x = 32, y = 16. Both
    // set and unset pixels are checked, because a cell overwrites what was under it.
    auto checkCell = [&](int row, int column, uint8_t code) {
        const uint8_t* glyph = fontGlyph(code);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                const bool set = (glyph[y] >> (7 - x)) & 1;
                ASSERT_EQ(at(page, 8 * column - 8 + x, 8 * row - 8 + y), set ? INK : 0xFF0000FF)
                    << "cell " << row << "," << column;
            }
    };
    checkCell(1, 1, 'H');
    checkCell(3, 5, 'H');
    checkCell(3, 6, 'i');
    checkCell(4, 1, 'H');
    EXPECT_EQ(at(page, 8 * 7 - 8, 16), PAPER);  // past the text
    EXPECT_EQ(at(page, 0, 8), PAPER);         // row 2 untouched

    setForeground(0xFFFFFF00);
    EXPECT_EQ(foregroundColor(), 0xFFFFFF00u);
    // The page holds 400 / 8 = 50 rows and 640 / 8 = 80 columns. The first full block must reach
    // the bottom right pixel; the second has no column left and must not write beyond the page.
    locateCursor(50, 80);  // the last cell
    printLine("\xDB\xDB");
    EXPECT_EQ(at(page, 639, 399), 0xFFFFFF00u);
    // Positions outside the grid and a text longer than a row have no expected picture here; the
    // calls must simply survive them.
    locateCursor(-1, -1000);
    printLine(std::string(300, 'x'));
    locateCursor(std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min());
    printLine("x");
    printLine("x");
    // Puts back the starting colours, since the console state is shared by all tests in the
    // program.
    setColors(0xFFFFFFFF, 0xFF000000);
}

TEST(Pages, ModeFlipsAndPresentation) {
    const ScreenMode mode = queryScreenMode();
    EXPECT_EQ(mode.width, 640);
    EXPECT_EQ(mode.height, 400);
    EXPECT_EQ(mode.depth, 32);
    EXPECT_EQ(mode.bytesPerPixel, 4);
    EXPECT_EQ(mode.pitch, 2560);
    EXPECT_EQ(mode.refreshRate, 60);
    EXPECT_EQ(screenPage(0)->pitch, 2560);

    scriptedReset();
    // A lambda without captures can use a static local but not an ordinary one, hence the static
    // pointer.
    static const uint8_t* presented;
    ScriptedHooks hooks;
    hooks.onPresent = [](const uint8_t* pixels, int32_t pitch) {
        presented = pixels;
        EXPECT_EQ(pitch, 2560);
    };
    scriptedSetHooks(hooks);
    EXPECT_TRUE(openScreen(640, 400, 32, 2, true));
    EXPECT_TRUE(scriptedScreenOpen());

    resetPages();
    // Counted after the set-up, so presents caused by opening the screen or resetting the pages
    // don't disturb the differences below.
    const int presents = scriptedPresentCount();
    // Drawing straight onto the visible page, as the menu does.
    setPages(0, 0);
    EXPECT_EQ(scriptedPresentCount(), presents);
    EXPECT_EQ(workPagePixels(), screenPage(0)->pixels);
    drawLine(nullptr, 0, 0, 9, 9, INK, SHAPE_FILLED_BOX);
    // Drawing on the visible page is not presented by itself. Moving the work page away from it is
    // the moment the window gets the result, so the count goes up by one here and not at the
    // setPages(0, 0) above.
    setPages(1, 0);
    EXPECT_EQ(scriptedPresentCount(), presents + 1);
    EXPECT_EQ(presented, screenPage(0)->pixels);
    EXPECT_EQ(workPagePixels(), screenPage(1)->pixels);

    // Drawing on a hidden work page shows nothing until it is copied over.
    drawLine(nullptr, 0, 0, 639, 399, 0xFF00FFFF, SHAPE_FILLED_BOX);
    setPages(1, 0);
    EXPECT_EQ(scriptedPresentCount(), presents + 1);
    EXPECT_EQ(at(screenPage(0), 5, 5), INK);
    showWorkPage();
    EXPECT_EQ(scriptedPresentCount(), presents + 2);
    // The presented address is still page 0 after showWorkPage: the work page is copied into the
    // visible page, and the two don't trade places.
    EXPECT_EQ(presented, screenPage(0)->pixels);
    EXPECT_EQ(at(screenPage(0), 5, 5), 0xFF00FFFFu);
    EXPECT_EQ(at(screenPage(0), 639, 399), 0xFF00FFFFu);

    // Out-of-range page numbers change nothing.
    setPages(2, 0);
    setPages(0, -1);
    EXPECT_EQ(workPagePixels(), screenPage(1)->pixels);
    scriptedReset();
    resetPages();
}

// showWorkPage tells the window which rows changed, and says every row
// whenever the visible page may have changed some other way.
TEST(Pages, ShowWorkPageFlagsTheRowsThatChanged) {
    scriptedReset();
    ASSERT_TRUE(openScreen(640, 400, 32, 2, true));
    resetPages();
    setPages(1, 0);
    // An empty list of changed rows means that every row counts as changed. This first call also
    // makes the two pages equal, which lets the later comparisons start from a known state.
    showWorkPage();
    EXPECT_TRUE(scriptedChangedRows().empty()) << "the pages were just chosen";
    // This gives an empty result both when no row is flagged and when the list itself is empty,
    // meaning every row. The size is therefore asserted before the first use.
    const auto flaggedRows = [] {
        std::vector<int> rows;
        for (int y = 0; y < static_cast<int>(scriptedChangedRows().size()); ++y)
            if (scriptedChangedRows()[y] != 0) rows.push_back(y);
        return rows;
    };

    drawLine(nullptr, 3, 10, 600, 12, INK, SHAPE_FILLED_BOX);
    setPixel(nullptr, 639, 399, INK);
    showWorkPage();
    ASSERT_EQ(scriptedChangedRows().size(), 400u);
    EXPECT_EQ(flaggedRows(), (std::vector<int>{10, 11, 12, 399}));
    // Flagging a few rows must not leave the others out of date: the two pages have to be equal
    // over all 2560 * 400 bytes.
    EXPECT_EQ(std::memcmp(screenPage(0)->pixels, screenPage(1)->pixels, 2560 * 400), 0);
    showWorkPage();  // screenPage above may have changed the visible page
    EXPECT_TRUE(scriptedChangedRows().empty());
    showWorkPage();
    EXPECT_EQ(flaggedRows(), std::vector<int>{}) << "nothing changed";

    // Drawn straight onto the visible page (every row presented), then the
    // work page copied over it: the rows where the two pages differ.
    setPages(0, 0);
    // The line goes to page 0 alone, so row 200 is the one place where the pages differ when
    // showWorkPage later copies page 1 over it.
    drawLine(nullptr, 0, 200, 9, 200, 0xFF123456, SHAPE_LINE);
    setPages(1, 0);
    EXPECT_TRUE(scriptedChangedRows().empty());
    showWorkPage();
    EXPECT_EQ(flaggedRows(), std::vector<int>{200});
    // Read after the flags, because asking for screenPage would make the next showWorkPage report
    // every row.
    EXPECT_EQ(at(screenPage(0), 5, 200), at(screenPage(1), 5, 200));
    scriptedReset();
    resetPages();
}

}  // namespace
