// Bitmap loading into existing images: the layouts the game's files may use,
// clipping to the image, and the files that must be refused.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "shell/bmp_file.h"
#include "shell/base/graphics.h"
#include "support/test_support.h"

namespace {

// Encodes small bitmaps in memory, writes them to the temporary folder, loads them into images
// made beforehand, then compares pixels or expects a refusal. SAMPLE serves as both the encoder's
// input and the expected result, and at() reads the pixels back. ImagePtr owns each image, so a
// failed assertion that leaves a test early still frees it.
struct ImageDeleter {
    void operator()(Image* image) const { destroyImage(image); }
};
using ImagePtr = std::unique_ptr<Image, ImageDeleter>;

// Pitch counts bytes per row and a pixel takes four, so with a pitch of 12 pixel (2, 1) starts at
// byte 20. Nothing checks the range: x and y must lie inside the image.
Color at(const Image* image, int x, int y) {
    Color c;
    std::memcpy(&c, image->pixels + 4 * x + image->pitch * y, 4);
    return c;
}

// 3 x 2, top row first; includes pure magenta.
const std::vector<Color> SAMPLE = {0xFFFF00FF, 0xFF102030, 0xFFFFFFFF,
                                   0xFF000000, 0xFF0A0B0C, 0xFFFE00FF};

TEST(Bitmap, LoadsEveryLayout) {
    const struct {
        const char* name;
        int32_t height;
        int bits;
    } layouts[] = {{"24 bottom-up", 2, 24}, {"24 top-down", -2, 24}, {"32 bottom-up", 2, 32},
                   {"32 top-down", -2, 32}, {"8 bottom-up", 2, 8},   {"8 top-down", -2, 8}};
    for (const auto& layout : layouts) {
        const std::string path =
            bmpfile::writeFile("layout.bmp", bmpfile::encode(3, layout.height, layout.bits, SAMPLE));
        // A new image per layout, so pixels left by an earlier load cannot satisfy the comparison.
        ImagePtr image(createImage(3, 2));
        ASSERT_TRUE(loadBitmapInto(path, image.get())) << layout.name;
        // SAMPLE is read top row first for either sign of the height, so mixing up the row order
        // fails here. The 24-bit and 8-bit files carry no alpha, so the 0xFF has to come from the
        // loader.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(at(image.get(), x, y), SAMPLE[y * 3 + x]) << layout.name << " " << x << "," << y;
        EXPECT_EQ(at(image.get(), 0, 0), MASK_COLOR) << layout.name;
    }
}

TEST(Bitmap, ThirtyTwoBitKeepsItsAlpha) {
    const std::vector<Color> pixels = {0x80112233, 0x00445566};
    const std::string path = bmpfile::writeFile("alpha.bmp", bmpfile::encode(2, 1, 32, pixels));
    ImagePtr image(createImage(2, 1));
    ASSERT_TRUE(loadBitmapInto(path, image.get()));
    EXPECT_EQ(at(image.get(), 0, 0), 0x80112233u);
    EXPECT_EQ(at(image.get(), 1, 0), 0x00445566u);
}

TEST(Bitmap, ClipsToTheImage) {
    const std::string path = bmpfile::writeFile("clip.bmp", bmpfile::encode(3, 2, 24, SAMPLE));
    // The file is bottom-up, so the row that must survive is stored last; clipping in file order
    // would give SAMPLE[3] and SAMPLE[4] instead.
    ImagePtr small(createImage(2, 1));
    ASSERT_TRUE(loadBitmapInto(path, small.get()));
    EXPECT_EQ(at(small.get(), 0, 0), SAMPLE[0]);
    EXPECT_EQ(at(small.get(), 1, 0), SAMPLE[1]);
    ImagePtr large(createImage(5, 4));
    ASSERT_TRUE(loadBitmapInto(path, large.get()));
    EXPECT_EQ(at(large.get(), 2, 1), SAMPLE[5]);
    EXPECT_EQ(at(large.get(), 3, 0), MASK_COLOR);
    EXPECT_EQ(at(large.get(), 0, 2), MASK_COLOR);
}

TEST(Bitmap, RefusesWhatIsNotAWholeBitmap) {
    const std::vector<uint8_t> good = bmpfile::encode(3, 2, 24, SAMPLE);
    // Changes bytes in a copy of the good file and keeps its length, so the patch must end within
    // it. Header fields used below: 14 header size, 18 width, 22 height, 30 compression.
    auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> b = good;
        for (size_t i = 0; i < bytes.size(); ++i) b[at + i] = bytes[i];
        return b;
    };
    // Rows are 9 colour bytes plus 3 of padding, so cutting 5 bytes loses 2 bytes of real colour,
    // not just padding.
    std::vector<uint8_t> truncated(good.begin(), good.end() - 5);
    std::vector<uint8_t> headerOnly(good.begin(), good.begin() + 30);
    std::vector<uint8_t> noise = good;
    for (size_t i = 14; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 37 + 11);
    // The lowest height is -2147483648, which has no positive counterpart in 32 bits, so it cannot
    // simply be negated.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } files[] = {
        {"empty", {}},
        {"truncated pixels", truncated},
        {"header only", headerOnly},
        {"noise after the signature", noise},
        {"wrong signature", patched(0, {'B', 'N'})},
        {"huge width", patched(18, {0xA0, 0x86, 0x01, 0x00})},            // 100000
        {"huge top-down height", patched(22, {0x60, 0x79, 0xFE, 0xFF})},  // -100000
        {"lowest height", patched(22, {0x00, 0x00, 0x00, 0x80})},
        {"zero width", patched(18, {0, 0, 0, 0})},
        {"run-length compression", patched(30, {1, 0, 0, 0})},
        {"unknown header size", patched(14, {20, 0, 0, 0})},
    };
    ImagePtr image(createImage(3, 2));
    for (const auto& f : files) {
        const std::string path = bmpfile::writeFile("bad.bmp", f.bytes);
        EXPECT_FALSE(loadBitmapInto(path, image.get())) << f.name;
    }
    EXPECT_FALSE(loadBitmapInto(bmpfile::tempPath("does_not_exist.bmp"), image.get()));
    // The file itself is good, so only the null image can cause this refusal.
    EXPECT_FALSE(loadBitmapInto(bmpfile::writeFile("good.bmp", good), nullptr));
}

TEST(Bitmap, RefusesOtherImageFormats) {
    ImagePtr picture(createImage(3, 2));
    const std::string path = bmpfile::tempPath("picture.png");
    // Asserted, so that the refusal below cannot come from a file that was never written.
    ASSERT_TRUE(writePng(path, picture.get()));
    ImagePtr image(createImage(3, 2));
    EXPECT_FALSE(loadBitmapInto(path, image.get()));
}

}  // namespace
