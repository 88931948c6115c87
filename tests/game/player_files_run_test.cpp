// The whole game with the player's files, over the scripted platform: two
// races leave their records in the records file (read back bit for bit),
// F12 in a race saves exactly the picture on the screen, and a run without
// player files (as the replay runner makes) writes nothing at all.
#include <gtest/gtest.h>
#include <stb_image.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/player_files.h"
#include "config/records.h"
#include "shell/base/graphics.h"
#include "shell/base/platform_scripted.h"
#include "sim/circuits.h"
#include "support/test_support.h"
#include "tools/replay/replay_runner.h"

namespace fs = std::filesystem;

namespace {

// Two one-lap races watched to the end (the computer's car finishes each),
// on circuit 0 and then circuit 1, then "Exit!". Player 1 parks at the
// left-hand edge, out of the computer's way: a car standing on the grid
// would hold it just short of the line.
constexpr char TWO_RACES[] =
    "0 type {Tab}{Tab}{Tab}{Tab}1{Tab}Ann{Tab}Comp{Tab}{Enter}\n"
    "1 down Up\n1 down Left\n3 up Up\n5 up Left\n"
    "90 down Escape\n"
    "90.2 up Escape\n"
    "91 type {Tab}{Enter}{Tab}{Tab}1{Tab}Ann{Tab}Comp{Tab}{Enter}\n"
    "92 down Up\n92 down Left\n94 up Up\n96 up Left\n"
    "155 down Escape\n"
    "155.2 up Escape\n"
    "156 type {Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}\n";

constexpr int SHOT_FRAME = 100;

ReplayOptions probing(void (*probe)(const ReplayFrame&, const RaceFrameReport&)) {
    ReplayOptions options;
    options.frameProbe = probe;
    return options;
}
std::vector<uint8_t> pageAtShot;  // RGB of the visible page when F12 was pressed

void pressF12AtTheShotFrame(const ReplayFrame& frame, const RaceFrameReport&) {
    if (frame.race.frameCounter != SHOT_FRAME) return;
    scriptedPressScreenshotKey();
    const Image* page = shownPage();
    pageAtShot.clear();
    for (int y = 0; y < page->height; ++y)
        for (int x = 0; x < page->width; ++x) {
            uint32_t c;
            std::memcpy(&c, page->pixels + y * page->pitch + 4 * x, 4);
            pageAtShot.insert(pageAtShot.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
        }
}

std::vector<fs::path> filesUnder(const std::string& root) {
    std::vector<fs::path> files;
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.push_back(entry.path());
    return files;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PlayerFilesRun, TwoRacesKeepTheirRecordsAndF12SavesTheVisiblePage) {
    const TemporaryHome home;
    std::string replayOut = home.root + "/replay";
    testing::internal::CaptureStdout();
    startPlayerFiles(CommandLine{});
    const ReplayOutcome run = runReplay(TWO_RACES, replayOut, probing(pressF12AtTheShotFrame));
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_EQ(run.error, "");
    ASSERT_EQ(run.status, 0);

    const std::string recordsPath = home.root + "/data/ravolta/records";
    const std::string text = readText(recordsPath);
    std::printf("records after two races:\n%s", text.c_str());
    RecordTable saved;
    int bad = 0;
    ASSERT_TRUE(parseRecords(text, saved, bad)) << text;
    // As the last race ended: circuit 0's record from the first race,
    // circuit 1's from the second.
    ASSERT_FALSE(run.frames.empty());
    const ReplayFrame& last = run.frames.back();
    for (int16_t i = 0; i < 2; ++i) {
        ASSERT_GE(last.race.bestLapTimes[i], 0.0f) << "circuit " << i << " has a record";
        EXPECT_EQ(std::memcmp(&saved.times[i], &last.race.bestLapTimes[i], sizeof(float)), 0);
        EXPECT_EQ(saved.names[i], bestLapHolder(last.race, last.names, i));
    }
    EXPECT_LT(saved.times[2], 0.0f);

    // Read back at the next start.
    startPlayerFiles(CommandLine{});
    const RecordTable read = playerRecords();
    endPlayerFiles();
    for (int i = 0; i < 2; ++i) EXPECT_EQ(std::memcmp(&saved.times[i], &read.times[i], sizeof(float)), 0);

    const std::vector<fs::path> shots = filesUnder(home.root + "/pictures/ravolta");
    ASSERT_EQ(shots.size(), 1u);
    EXPECT_EQ(said, "ravolta: screenshot saved as " + shots[0].string() + "\n");
    int w = 0, h = 0, channels = 0;
    uint8_t* pixels = stbi_load(shots[0].c_str(), &w, &h, &channels, 3);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 400);
    ASSERT_EQ(pageAtShot.size(), 640u * 400 * 3);
    EXPECT_EQ(std::memcmp(pixels, pageAtShot.data(), pageAtShot.size()), 0) << "the picture on the screen";
    stbi_image_free(pixels);
}

TEST(PlayerFilesRun, WithoutPlayerFilesNothingIsReadOrWritten) {
    const TemporaryHome home;
    fs::create_directories(home.root + "/data/ravolta");
    std::ofstream(home.root + "/data/ravolta/records") << "ravolta-records 1\n0 1 \"Fake\"\n";
    const ReplayOutcome run = runReplay(TWO_RACES, home.root + "-replay", probing(pressF12AtTheShotFrame));
    ASSERT_EQ(run.status, 0);
    ASSERT_FALSE(run.frames.empty());
    EXPECT_GT(run.frames.back().race.bestLapTimes[0], 1.0f) << "the file was not read";
    const std::vector<fs::path> files = filesUnder(home.root);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(readText(files[0]), "ravolta-records 1\n0 1 \"Fake\"\n");
    fs::remove_all(home.root + "-replay");
}

}  // namespace
