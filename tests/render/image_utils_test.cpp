// Image utilities: bitmaps sized from their own header, and the enlarged blit
// checked against its box-by-box form on the screen's edges and at random.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "render/image_utils.h"
#include "shell/bmp_file.h"
#include "shell/base/graphics.h"
#include "support/test_support.h"

namespace {

// Frees through destroyImage, so an image is released even when a failed ASSERT returns from a
// test early.
struct ImageDeleter {
    void operator()(Image* image) const { destroyImage(image); }
};
using ImagePtr = std::unique_ptr<Image, ImageDeleter>;

Color at(const Image* image, int x, int y) {
    return readPixel(image->pixels, 4, image->pitch, x, y);
}

// Six pixels for a 3 x 2 picture, read row by row from the top. The alpha is 0xFF throughout
// because the 24-bit files written from them store none.
const std::vector<Color> SAMPLE = {0xFFFF00FF, 0xFF102030, 0xFFFFFFFF,
                                   0xFF000000, 0xFF0A0B0C, 0xFFFE00FF};

// Takes the bytes by value, so the caller's vector stays intact and calls can be nested. The value
// goes in low byte first, as bitmap headers store it: -3 becomes FD FF FF FF.
std::vector<uint8_t> withField(std::vector<uint8_t> bytes, size_t offset, int32_t value) {
    const uint32_t u = static_cast<uint32_t>(value);
    // at(), not []: g++ 12 at -O3 cannot tell the offsets are inside and warns.
    for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<uint8_t>(u >> (8 * i));
    return bytes;
}

TEST(LoadBmpImage, SizesTheImageFromTheHeader) {
    // A positive height means rows stored bottom up, a negative one top down; the pixels must come
    // out in the same order for both.
    for (const int32_t fileHeight : {2, -2}) {
        const std::string path =
            bmpfile::writeFile("sized.bmp", bmpfile::encode(3, fileHeight, 24, SAMPLE));
        // Presets unlike the real 3 x 2, so the checks below fail unless the loader overwrites
        // them.
        int32_t width = 50, height = 20;
        ImagePtr image(loadBmpImage(path, width, height));
        ASSERT_TRUE(image) << fileHeight;
        EXPECT_EQ(width, 3);
        // The caller gets the height with the file's sign, while the image's own height is the
        // magnitude, 2 in both rounds.
        EXPECT_EQ(height, fileHeight);
        EXPECT_EQ(image->width, 3);
        EXPECT_EQ(image->height, 2);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) EXPECT_EQ(at(image.get(), x, y), SAMPLE[y * 3 + x]);
    }
}

TEST(LoadBmpImage, TheGamesBitmapsLoad) {
    const struct {
        const char* file;
        int32_t width, height;
    } files[] = {{"ravolta_tex0.bmp", 64, 64}, {"ravolta_tex1.bmp", 64, 64},
                 {"ravolta_car.bmp", 50, 20},  {"ravolta_pit.bmp", 37, 59}};
    for (const auto& f : files) {
        int32_t width = 0, height = 0;
        ImagePtr image(loadBmpImage(assetPath(f.file), width, height));
        ASSERT_TRUE(image) << f.file;
        EXPECT_EQ(image->width, f.width) << f.file;
        EXPECT_EQ(image->height, f.height) << f.file;
        EXPECT_EQ(width, f.width) << f.file;
        EXPECT_EQ(std::abs(height), f.height) << f.file;
    }
}

TEST(LoadBmpImage, FailuresAndWhatTheSizesHoldAfterwards) {
    const std::vector<uint8_t> good = bmpfile::encode(3, 2, 24, SAMPLE);
    std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
    // Forty bytes reach past both size fields, which end before bytes 22 and 26. The sizes can
    // therefore be read although the signature is wrong, and the case expects them back.
    std::vector<uint8_t> notBitmap(40, 0);
    std::memcpy(notBitmap.data(), "GIF89a", 6);
    notBitmap = withField(withField(notBitmap, 18, 123), 22, -456);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t width, height;  // expected afterwards; the caller preset 37 x 59
    } cases[] = {
        {"rows cut short", truncated, 3, 2},
        {"not a bitmap", notBitmap, 123, -456},
        {"lowest height", withField(good, 22, INT_MIN), 3, INT_MIN},
        {"100000 x 100000", withField(withField(good, 18, 100000), 22, 100000), 100000, 100000},
        {"zero width", withField(good, 18, 0), 0, 2},
        {"negative width", withField(good, 18, -3), -3, 2},
        {"header larger than the pixels", withField(withField(good, 18, 64), 22, 64), 64, 64},
        {"too short for either field", std::vector<uint8_t>(good.begin(), good.begin() + 21), 37, 59},
        {"too short for the height", std::vector<uint8_t>(good.begin(), good.begin() + 25), 3, 59},
        {"empty", {}, 37, 59},
    };
    // The width takes bytes 18 to 21 and the height 22 to 25, so 21 bytes yield neither and 25
    // bytes yield the width alone.
    for (const auto& c : cases) {
        const std::string path = bmpfile::writeFile("rejected.bmp", c.bytes);
        // Set afresh for each case; otherwise sizes left by the case before could pass for
        // untouched presets.
        int32_t width = 37, height = 59;
        EXPECT_EQ(loadBmpImage(path, width, height), nullptr) << c.name;
        EXPECT_EQ(width, c.width) << c.name;
        EXPECT_EQ(height, c.height) << c.name;
    }
    int32_t width = 37, height = 59;
    EXPECT_EQ(loadBmpImage(bmpfile::tempPath("no_such_file.bmp"), width, height), nullptr);
    EXPECT_EQ(width, 37);
    EXPECT_EQ(height, 59);
}

// A distinct colour per screen pixel, so any stray or missing write shows.
void fillWorkPage(uint32_t seed) {
    // x needs 10 bits (639 < 1024) and y is shifted above them, so the two never overlap and the
    // seed's top byte survives. Pixel (639, 5) with seed 0x5A000000 becomes 0x5A00167F.
    uint8_t* page = workPagePixels();
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x)
            writePixel(page, 4, SCREEN_WIDTH * 4, x, y, seed ^ (uint32_t(y) << 10 | uint32_t(x)));
}

std::vector<uint8_t> workPageBytes() {
    const uint8_t* page = workPagePixels();
    return std::vector<uint8_t>(page, page + SCREEN_WIDTH * 4 * SCREEN_HEIGHT);
}

ImagePtr patterned(int w, int h, uint32_t seed) {
    ImagePtr image(createImage(w, h));
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) writePixel(image->pixels, 4, image->pitch, x, y, rng());
    if (w > 1) writePixel(image->pixels, 4, image->pitch, 1, 0, MASK_COLOR);
    return image;
}

// Both forms from the same starting page; returns the page after the fast one.
std::vector<uint8_t> compareWithReference(int32_t x, int32_t y, const Image* image, int32_t factor) {
    fillWorkPage(0x5A000000);
    zoomBlitReference(x, y, image, factor);
    const std::vector<uint8_t> expected = workPageBytes();
    // Without this second fill the reference's picture would still be there, and a zoomBlit that
    // drew nothing would pass.
    fillWorkPage(0x5A000000);
    zoomBlit(x, y, image, factor);
    const std::vector<uint8_t> actual = workPageBytes();
    EXPECT_TRUE(actual == expected) << "x " << x << " y " << y << " factor " << factor << " size "
                                    << image->width << " x " << image->height;
    return actual;
}

class ZoomBlit : public ::testing::Test {
protected:
    void SetUp() override { setPages(1, 0); }
    const Image* page() const { return screenPage(1); }
};

TEST_F(ZoomBlit, MenuPictureCoversTheScreenExactly) {
    // 320 x 200 doubled is 640 x 400, so every screen pixel (x, y) must show source pixel (x / 2,
    // y / 2), with nothing of the fill left.
    ImagePtr menu = patterned(320, 200, 7);
    compareWithReference(0, 0, menu.get(), 2);
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x)
            ASSERT_EQ(at(page(), x, y), at(menu.get(), x / 2, y / 2)) << x << "," << y;
}

TEST_F(ZoomBlit, ScreenEdges) {
    ImagePtr image = patterned(10, 6, 3);
    // Same seed as in compareWithReference, so its result can be compared with this page directly
    // when a blit draws nothing.
    fillWorkPage(0x5A000000);
    const std::vector<uint8_t> untouched = workPageBytes();
    // Wholly off the screen: right, bottom, left (x + W = 0), top (y + H = 0).
    for (auto [x, y] : {std::pair{640, 0}, {0, 400}, {-20, 0}, {0, -12}, {INT_MAX, 0}, {INT_MIN, INT_MIN}})
        EXPECT_TRUE(compareWithReference(x, y, image.get(), 2) == untouched) << x << "," << y;

    compareWithReference(639, 5, image.get(), 2);  // only source column 0, in screen column 639
    // Six source rows doubled cover screen rows 5 to 16; row 17 and column 638 must keep their
    // fill.
    for (int y = 5; y < 17; ++y) EXPECT_EQ(at(page(), 639, y), at(image.get(), 0, (y - 5) / 2));
    EXPECT_EQ(at(page(), 638, 5), 0x5A000000u ^ (5u << 10 | 638u));
    EXPECT_EQ(at(page(), 639, 17), 0x5A000000u ^ (17u << 10 | 639u));

    compareWithReference(-3, 0, image.get(), 2);  // column 1's box spans -1..0
    // The source column is (x + 3) / 2: screen columns 0, 1 and 16 show 1, 2 and 9, and 17 would
    // need column 10, past the picture.
    EXPECT_EQ(at(page(), 0, 0), at(image.get(), 1, 0));
    EXPECT_EQ(at(page(), 1, 0), at(image.get(), 2, 0));
    EXPECT_EQ(at(page(), 2, 1), at(image.get(), 2, 0));
    EXPECT_EQ(at(page(), 16, 0), at(image.get(), 9, 0));
    EXPECT_EQ(at(page(), 17, 0), 0x5A000000u ^ 17u);

    compareWithReference(630, 395, image.get(), 3);
    EXPECT_EQ(at(page(), 639, 399), at(image.get(), 3, 1));
    compareWithReference(-7, -4, image.get(), 3);
    EXPECT_EQ(at(page(), 0, 0), at(image.get(), 2, 1));
    // The full width, 10 x 2^30, does not fit in 32 bits, so this also covers the size arithmetic.
    compareWithReference(-5, -7, image.get(), 1 << 30);  // one cell covers the screen
    EXPECT_EQ(at(page(), 639, 399), at(image.get(), 0, 0));
}

TEST_F(ZoomBlit, FactorBelowTwoIsAnOpaqueCopy) {
    ImagePtr image = patterned(10, 6, 5);
    for (const int32_t factor : {1, 0, -4}) {
        // At (-2, 397) the first two source columns fall off the left and only source rows 0 to 2
        // fit above the bottom edge, so (7, 399) shows (9, 2).
        compareWithReference(-2, 397, image.get(), factor);
        EXPECT_EQ(at(page(), 0, 397), at(image.get(), 2, 0));
        EXPECT_EQ(at(page(), 7, 399), at(image.get(), 9, 2));
        compareWithReference(3, 4, image.get(), factor);
        EXPECT_EQ(at(page(), 4, 4), MASK_COLOR);  // magenta source pixels are copied too
        EXPECT_EQ(at(page(), 12, 9), at(image.get(), 9, 5));
    }
}

TEST_F(ZoomBlit, MatchesTheBoxFormAtRandom) {
    std::mt19937 rng(99);
    // The order in which function arguments are evaluated is up to the compiler, so the cases
    // repeat in one build but may differ between compilers.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int trial = 0; trial < 300; ++trial) {
        ImagePtr image = patterned(pick(1, 90), pick(1, 60), static_cast<uint32_t>(trial));
        const int32_t factor = pick(-1, 9);
        compareWithReference(pick(-400, 700), pick(-300, 450), image.get(), factor);
        if (HasFailure()) break;
    }
}

}  // namespace
