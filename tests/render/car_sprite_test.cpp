// The cars' sprites: the tinted, numbered copy of the car bitmap made for
// every race, and the tyre patches and rolling treads drawn on it from the
// wear and the tread phase the car's last update left.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "render/race_scene.h"
#include "shell/base/graphics.h"
#include "shell/base/platform_scripted.h"
#include "sim/car.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr Color BODY = 0xFF1EF064;  // (30, 240, 100)
constexpr Color BLACK = 0xFF000000;
constexpr Color WHITE = 0xFFFFFFFF;
constexpr Color NUMBER = 0xFF0000FF;
constexpr Color GREY = 0xFF808080;
constexpr Color NEW_TYRE = 0xFF000100;

// A 24-bit bottom-up .bmp, rows padded to four bytes.
void writeBmp(const fs::path& path, int width, int height, const std::function<Color(int, int)>& pixel) {
    const int rowBytes = (width * 3 + 3) & ~3;
    const uint32_t dataSize = static_cast<uint32_t>(rowBytes * height);
    std::vector<uint8_t> file(54 + dataSize, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, 54 + dataSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    file[26] = 1;
    file[28] = 24;
    put32(34, dataSize);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Color c = pixel(x, y);
            uint8_t* p = &file[54 + static_cast<size_t>(height - 1 - y) * rowBytes + 3 * x];
            p[0] = c & 0xFF;
            p[1] = (c >> 8) & 0xFF;
            p[2] = (c >> 16) & 0xFF;
        }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
}

// A car body of one colour with an outline pixel, a highlight and a
// transparent corner away from where the number goes.
Color testBody(int x, int y) {
    if (x == 0 && y == 0) return 0xFF00FF;
    if (x == 3 && y == 2) return 0x000000;
    if (x == 45 && y == 3) return 0xFFFFFF;
    return BODY;
}

// Runs the test inside a scratch directory holding its own ravolta_car.bmp.
class CarSprite : public ::testing::Test {
protected:
    fs::path previous, scratch;
    Image* sprite = nullptr;
    Image* other = nullptr;
    void SetUp() override {
        scriptedReset();
        previous = fs::current_path();
        scratch = fs::temp_directory_path() / ("ravolta_sprite_" + std::to_string(::getpid()));
        fs::create_directories(scratch);
        fs::current_path(scratch);
    }
    void TearDown() override {
        releaseImage(sprite);
        releaseImage(other);
        fs::current_path(previous);
        fs::remove_all(scratch);
    }
    static Color at(const Image* image, int x, int y) {
        return getPixel(image, static_cast<float>(x), static_cast<float>(y));
    }
    // Whether (x, y) is a set pixel of the digit drawn at (22, 7).
    static bool digitPixel(char digit, int x, int y) {
        const int gx = x - 22, gy = y - 7;
        if (gx < 0 || gx > 7 || gy < 0 || gy > 7) return false;
        return (fontGlyph(static_cast<uint8_t>(digit))[gy] >> (7 - gx)) & 1;
    }
};

}  // namespace

TEST_F(CarSprite, TintClampsEachChannelAndSparesBlackWhiteAndMask) {
    writeBmp("ravolta_car.bmp", 50, 20, testBody);
    struct Case {
        int16_t player, red, green, blue;
        Color body;
    };
    const Case cases[] = {{1, 50, -50, -50, 0xFF50BE32}, {2, -50, 50, -50, 0xFF00FF32}};
    for (const Case& c : cases) {
        initCarSprite(sprite, c.player, c.red, c.green, c.blue);
        ASSERT_NE(sprite, nullptr);
        const char digit = static_cast<char>('0' + c.player);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 50; ++x) {
                Color expected = c.body;
                if (digitPixel(digit, x, y)) expected = NUMBER;
                else if (x == 0 && y == 0) expected = MASK_COLOR;
                else if (x == 3 && y == 2) expected = BLACK;
                else if (x == 45 && y == 3) expected = WHITE;
                ASSERT_EQ(at(sprite, x, y), expected) << "player " << c.player << " at " << x << "," << y;
            }
    }
}

// Every race makes its sprites afresh: the marks of the race before are gone,
// and a car that has not been updated yet shows none.
TEST_F(CarSprite, SettingUpAgainGivesOneFreshSprite) {
    writeBmp("ravolta_car.bmp", 50, 20, testBody);
    initCarSprite(other, 2, -50, 50, -50);
    const uint64_t fresh = imageHash(other);
    initCarSprite(sprite, 2, -50, 50, -50);
    CarState car;
    initCar(car, -50, 2);
    drawTyreMarks(sprite, car);
    EXPECT_EQ(imageHash(sprite), fresh) << "no marks before the car's first update";
    car.tyreWear[1] = 200;
    car.treadPhase = 3;
    drawTyreMarks(sprite, car);
    EXPECT_NE(imageHash(sprite), fresh);
    initCarSprite(sprite, 2, -50, 50, -50);
    EXPECT_EQ(imageHash(sprite), fresh);  // retinted once, number once, marks gone
}

TEST_F(CarSprite, OversizedBitmapIsCutAndAMissingOneLeavesOnlyTheNumber) {
    writeBmp("ravolta_car.bmp", 60, 25, [](int x, int y) { return x >= 50 || y >= 20 ? 0x000000u : 0x808080u; });
    initCarSprite(sprite, 1, 0, 0, 0);
    EXPECT_EQ(at(sprite, 49, 19), 0xFF808080);
    EXPECT_EQ(imageInfo(sprite).width, 50);
    EXPECT_EQ(imageInfo(sprite).height, 20);

    fs::remove("ravolta_car.bmp");
    initCarSprite(sprite, 1, 50, -50, -50);
    ASSERT_NE(sprite, nullptr);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 50; ++x)
            ASSERT_EQ(at(sprite, x, y), digitPixel('1', x, y) ? NUMBER : MASK_COLOR) << x << "," << y;
}

TEST_F(CarSprite, TyrePatchesShowWearAndTheTreadRolls) {
    sprite = createImage(50, 20);
    CarState car;
    car.tyreWear[0] = 127.5f;  // halves go to even
    car.tyreWear[2] = 126.5f;
    car.tyreWear[3] = 255;
    car.treadPhase = 0;
    drawTyreMarks(sprite, car);
    EXPECT_EQ(at(sprite, 8, 6), 0xFF800180);
    EXPECT_EQ(at(sprite, 10, 9), 0xFF800180);
    EXPECT_EQ(at(sprite, 39, 6), 0xFF7E017E);
    EXPECT_EQ(at(sprite, 41, 9), 0xFF7E017E);
    EXPECT_EQ(at(sprite, 11, 6), MASK_COLOR);
    const Color rearRight = 0xFFFF01FF;  // worn out, yet not transparent
    // Row 10 + k at the tread phase: mask A on the left when even, B when
    // odd; the right side the other way round; bit 15 of the mask first.
    auto expectTread = [&](int32_t phase) {
        for (int k = 0; k < 9; ++k) {
            const bool even = (phase + k) % 2 == 0;
            const uint16_t leftMask = even ? TREAD_MASK_A : TREAD_MASK_B;
            const uint16_t rightMask = even ? TREAD_MASK_B : TREAD_MASK_A;
            for (int i = 0; i < 6; ++i) {
                const bool leftOn = (leftMask >> (15 - i)) & 1;
                const bool rightOn = (rightMask >> (15 - i)) & 1;
                EXPECT_EQ(at(sprite, 1 + i, 10 + k), leftOn ? GREY : NEW_TYRE) << "phase " << phase << " k " << k;
                EXPECT_EQ(at(sprite, 43 + i, 10 + k), rightOn ? GREY : rearRight) << "phase " << phase << " k " << k;
            }
        }
    };
    expectTread(0);
    car.treadPhase = 7;
    drawTyreMarks(sprite, car);
    expectTread(7);
    car.treadPhase = 0;  // standing: the car's update gives phase 0 whatever the frame
    drawTyreMarks(sprite, car);
    expectTread(0);
    // No sprite: nothing is drawn, not even onto the work page.
    setPages(1, 0);
    const uint64_t page = imageHash(screenPage(1));
    drawTyreMarks(nullptr, car);
    EXPECT_EQ(imageHash(screenPage(1)), page);
}
