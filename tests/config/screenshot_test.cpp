// Screenshot files: named by the time, never over an existing file, and a
// folder that cannot be had is an error for one line, not a crash.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <filesystem>
#include <fstream>

#include "config/screenshot.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Screenshots are saved into a temporary home and read back with stb_image, so the picture is
// checked by a decoder and not just by its name. The tests pass one fixed time to every call,
// which makes the shots compete for the same name and the numbers added to it predictable.
std::tm someTime() {
    std::tm when{};
    // tm_year counts from 1900 and tm_mon from 0, so 11 is December and the name says 2026-12-22.
    when.tm_year = 2026 - 1900;
    when.tm_mon = 11;
    when.tm_mday = 22;
    when.tm_hour = 7;
    when.tm_min = 45;
    when.tm_sec = 1;
    return when;
}

TEST(Screenshot, ShotsInOneSecondGetNamesOfTheirOwnAndNothingIsOverwritten) {
    const TemporaryHome home;
    const std::string folder = home.root + "/pictures/ravolta";
    fs::create_directories(folder);
    // Takes the plain name in advance, so the first shot already has to become -2.
    std::ofstream(folder + "/ravolta-2026-12-22-074501.png") << "older";
    Image* image = createImage(640, 400);
    setPixel(image, 3, 2, 0xFF123456);
    std::string error;
    EXPECT_EQ(saveScreenshot(image, folder, someTime(), error), folder + "/ravolta-2026-12-22-074501-2.png");
    EXPECT_EQ(saveScreenshot(image, folder, someTime(), error), folder + "/ravolta-2026-12-22-074501-3.png");
    std::ifstream older(folder + "/ravolta-2026-12-22-074501.png");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "older");
    int w = 0, h = 0, n = 0;
    uint8_t* pixels = stbi_load((folder + "/ravolta-2026-12-22-074501-3.png").c_str(), &w, &h, &n, 3);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w * 10000 + h, 640 * 10000 + 400);
    // Three bytes a pixel, row 2, column 3: byte 3849.
    const uint8_t* p = pixels + 3 * (2 * 640 + 3);
    EXPECT_EQ(p[0] << 16 | p[1] << 8 | p[2], 0x123456);
    // Nothing was drawn at this pixel, so it shows the colour createImage filled in.
    EXPECT_EQ(pixels[0] << 16 | pixels[1] << 8 | pixels[2], 0xFF00FF);  // alpha dropped
    stbi_image_free(pixels);
    destroyImage(image);
}

TEST(Screenshot, AFolderThatCannotBeMadeIsAnError) {
    const TemporaryHome home;
    // A plain file where a parent folder is needed makes creating the folder fail.
    std::ofstream(home.root + "/file") << "x";
    const Image* page = screenPage(0);
    std::string error;
    EXPECT_EQ(saveScreenshot(page, home.root + "/file/ravolta", someTime(), error), "");
    EXPECT_EQ(error, "cannot make " + home.root + "/file/ravolta: Not a directory");
    EXPECT_EQ(saveScreenshot(page, "", someTime(), error), "");
    EXPECT_EQ(error, "no folder for screenshots (HOME is not set)");
    // The first try carries no number; numbering begins at 2.
    EXPECT_EQ(screenshotFileName(someTime(), 1), "ravolta-2026-12-22-074501.png");
}

}  // namespace
