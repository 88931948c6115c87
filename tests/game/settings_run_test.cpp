// The Settings and Controls screens in the whole game, with the player's
// files in a home of the test's own: the replay scripts that change each
// setting and each key through the screens (settings.ini checked after,
// every other line kept; each volume step heard), the refusals said on the
// screen with nothing changed, a file the game cannot write, a race driven
// by the new key, a pad mapped on the screen that drives a race and is
// kept across a restart, and every screen worked by a pad alone.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>

#include "config/paths.h"
#include "config/player_files.h"
#include "config/saved_file.h"
#include "menu/list_screen.h"
#include "shell/base/graphics.h"
#include "shell/base/platform_scripted.h"
#include "support/test_support.h"
#include "tools/replay/replay_runner.h"

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& path) { return readFileText(path.string()); }
void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    writeFileText(path.string(), text);
}

// The game with the player's files in `home`, as its entry starts it.
class SettingsRun : public ::testing::Test {
protected:
    ReplayOutcome play(const std::string& name, ReplayOptions options = {}) {
        out = (fs::path(::testing::TempDir()) / ("ravolta-settings-" + std::to_string(::getpid()) + "-" + name)).string();
        options.playerFiles = true;
        testing::internal::CaptureStderr();
        ReplayOutcome o = runReplay(readFileText(std::string(RAVOLTA_SOURCE_DIR) + "/tests/replays/" + name + ".script"),
                                    out, options);
        said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(o.error, "");
        EXPECT_EQ(o.status, 0);
        return o;
    }
    void TearDown() override {
        if (!out.empty()) fs::remove_all(out);
    }
    // Whether the shot shows `text` on a line of its own, as the screens
    // draw their text (on the 8 x 8 grid of the canvas, shown twice as
    // large), in either colours.
    bool shotShows(const std::string& shot, const std::string& text) const {
        int w = 0, h = 0, channels = 0;
        uint8_t* pixels = stbi_load((out + "/" + shot + ".png").c_str(), &w, &h, &channels, 3);
        if (pixels == nullptr || w != 640 || h != 400) return false;
        const auto lit = [&](int x, int y) { return pixels[3 * (2 * y * 640 + 2 * x)] > 128; };
        const int n = static_cast<int>(text.size());
        Image* glyphs = createImage(8 * n, 8);
        drawText(glyphs, 0, 0, text, 0xFFFFFFFF);
        const auto set = [&](int x, int y) {
            uint32_t c;
            std::memcpy(&c, glyphs->pixels + y * glyphs->pitch + 4 * x, 4);
            return c == 0xFFFFFFFF;
        };
        bool found = false;
        for (int row = 0; row < 25 && !found; ++row)
            for (int column = 0; column + n <= 40 && !found; ++column)
                for (bool inverse : {false, true}) {
                    bool same = true;
                    for (int y = 0; y < 8 && same; ++y)
                        for (int x = 0; x < 8 * n && same; ++x)
                            same = lit(8 * column + x, 8 * row + y) == (set(x, y) != inverse);
                    found = found || same;
                }
        destroyImage(glyphs);
        stbi_image_free(pixels);
        return found;
    }
    fs::path settingsFile() const { return home.root + "/config/ravolta/settings.ini"; }
    fs::path padsFile() const { return home.root + "/config/ravolta/gamepads.txt"; }

    TemporaryHome home;
    std::string out;
    std::string said;  // on standard error
};

// The loudest sample of the capture between two times of the clock.
int peakBetween(double from, double to) {
    const std::vector<int16_t>& audio = scriptedAudio();
    int peak = 0;
    for (size_t i = static_cast<size_t>(from * 44100) * 2; i < static_cast<size_t>(to * 44100) * 2 && i < audio.size(); ++i)
        peak = std::max(peak, std::abs(static_cast<int>(audio[i])));
    return peak;
}

TEST_F(SettingsRun, EverySettingChangedOnTheScreenIsWrittenWithEveryOtherLineKept) {
    writeText(settingsFile(), "# my own notes\nvolume = 100\n# keys below\nplayer2_brake = K\ncolour = red\n");
    play("settings_screen");
    EXPECT_EQ(readText(settingsFile()),
              "# my own notes\nvolume = 70\n# keys below\nplayer2_brake = K\ncolour = red\n"
              "fullscreen = no\nwindow_scale = 2\npicture_shape = 4:3\nmute = yes\n"
              "online_server = example.org:4000\nboard_server = https://board.example.org/\n");
    EXPECT_EQ(said, "ravolta: " + settingsFile().string() + ":5: unknown key 'colour'\n");
    // Each step of the volume is heard at once, at the new volume: the blip
    // peaks at a quarter of full scale as it is written.
    EXPECT_EQ(peakBetween(2.9, 3.0), 0) << "silence before";
    EXPECT_EQ(peakBetween(3.0, 3.15), 8192 * 90 / 100);
    EXPECT_EQ(peakBetween(3.2, 3.35), 8192 * 80 / 100);
    EXPECT_EQ(peakBetween(3.4, 3.55), 8192 * 70 / 100);
    EXPECT_EQ(peakBetween(3.55, 8.0), 0) << "nothing once muted";
    for (const std::string& line : wrappedLines("'example.org:0' is not HOST or HOST:PORT, or nothing: kept as it was."))
        EXPECT_TRUE(shotShows("bad_server", line)) << line;
    EXPECT_TRUE(shotShows("bad_server", "Online server: none"));
    EXPECT_TRUE(shotShows("changed", "Board server: https://board.example.."));
    EXPECT_TRUE(shotShows("changed", "https://board.example.org/")) << "shown whole below";
    EXPECT_TRUE(shotShows("changed", "Window size: 2x, 1280 x 960"));
}

TEST_F(SettingsRun, AFileTheGameCannotWriteIsSaidOnTheScreenAndLeftAsItWas) {
    const std::string mine = "# mine\nvolume = 100\n";
    writeText(settingsFile(), mine);
    renameForReplace = [](const char*, const char*) {  // a read-only file system
        errno = EROFS;
        return -1;
    };
    play("settings_screen");
    renameForReplace = ::rename;
    EXPECT_EQ(readText(settingsFile()), mine);
    EXPECT_EQ(std::distance(fs::directory_iterator(settingsFile().parent_path()), fs::directory_iterator()), 1)
        << "no temporary file left";
    EXPECT_TRUE(shotShows("changed", "Not saved: Read-only file system. The"));
    EXPECT_TRUE(shotShows("changed", "change holds until the game ends."));
    EXPECT_NE(said.find("not saved: Read-only file system"), std::string::npos) << said;
}

// What settings.ini holds as the race after a change starts.
std::string settingsAtTheRace;
void readSettingsAtTheFirstFrame(const ReplayFrame&, const RaceFrameReport&) {
    if (settingsAtTheRace.empty()) settingsAtTheRace = readText(settingsFilePath());
}

float speedAt(const ReplayOutcome& o, double time) {
    float speed = -1;
    for (const ReplayFrame& f : o.frames)
        if (f.time <= time) speed = f.car1().speed;
    return speed;
}

TEST_F(SettingsRun, KeysChangedOnTheScreenDriveTheRaceAndEveryRefusalIsSaidWithNothingChanged) {
    writeText(settingsFile(), "# mine\n");
    ReplayOptions options;
    options.playerFiles = true;
    options.frameProbe = readSettingsAtTheFirstFrame;
    settingsAtTheRace.clear();
    const ReplayOutcome o = play("controls_keys", options);
    EXPECT_EQ(settingsAtTheRace,
              "# mine\nplayer1_throttle = K\nplayer1_brake = Left Alt\nplayer1_left = Left\nplayer1_right = Right\n"
              "player2_throttle = W\nplayer2_brake = S\nplayer2_left = J\nplayer2_right = D\n");
    const struct {
        const char* shot;
        const char* line;
    } refusals[] = {
        {"refused_taken", "W is already player 2's throttle: Down stays."},
        {"refused_pause", "P is the key that pauses a race: Down stays."},
        {"refused_escape", "Escape is the key that ends a race: Down stays."},
        {"refused_alt_enter", "Alt+Enter switches full screen: Down stays."},
    };
    for (const auto& r : refusals) {
        for (const std::string& line : wrappedLines(r.line)) EXPECT_TRUE(shotShows(r.shot, line)) << r.shot << ": " << line;
        EXPECT_TRUE(shotShows(r.shot, "Player 1 brake: Down")) << r.shot << ": the old key stays";
    }
    EXPECT_TRUE(shotShows("keys_changed", "Player 1 brake: Left Alt"));
    // Up held for two seconds: no longer the throttle. Then K is.
    ASSERT_FALSE(o.frames.empty());
    EXPECT_EQ(speedAt(o, 12.95), 0.0f);
    EXPECT_GT(speedAt(o, 15.95), 2.0f);
    // "Defaults" after the race: both players' keys back.
    EXPECT_EQ(readText(settingsFile()),
              "# mine\nplayer1_throttle = Up\nplayer1_brake = Down\nplayer1_left = Left\nplayer1_right = Right\n"
              "player2_throttle = W\nplayer2_brake = S\nplayer2_left = A\nplayer2_right = D\n");
}

TEST_F(SettingsRun, APadMappedOnTheScreenDrivesARaceAndIsKeptForTheNextRun) {
    ReplayOptions options;
    options.playerFiles = true;
    const ReplayOutcome mapped = play("controls_pad", options);
    EXPECT_TRUE(shotShows("pads", "Odd Pad (not set up)"));
    EXPECT_TRUE(shotShows("refused_taken", "Button 2 is already the throttle."));
    EXPECT_TRUE(shotShows("refused_taken", "Brake: nothing"));
    EXPECT_TRUE(shotShows("pad_mapped", "This pad drives player 1."));
    EXPECT_EQ(readText(padsFile()),
              "# Ravolta's pads: one mapping a line, in SDL's own format.\n"
              "03000000341200007856000000000000,Odd Pad,a:b2,b:b3,back:b6,start:b7,dpup:h0.1,dpdown:h0.4,"
              "dpleft:h0.8,dpright:h0.2,leftx:a0,\n");
    // The race: the pad's throttle, its hat to the left, its brake.
    EXPECT_GT(speedAt(mapped, 19.95), 2.0f);
    float lateral = 0;
    for (const ReplayFrame& f : mapped.frames)
        if (f.time > 19.9 && f.time < 20.05) lateral = f.car1().lateral;
    EXPECT_LT(speedAt(mapped, 21.95), speedAt(mapped, 20.95)) << "braking";
    float steered = 0;
    for (const ReplayFrame& f : mapped.frames)
        if (f.time > 20.45 && f.time < 20.55) steered = f.car1().lateral;
    EXPECT_NE(steered, lateral) << "the hat steers";

    // The next run of the game reads the mapping before any pad is looked at.
    const ReplayOutcome again = play("pad_restart", options);
    EXPECT_GT(speedAt(again, 3.95), 2.0f);
    fs::remove(padsFile());
    const ReplayOutcome unknown = play("pad_restart", options);
    EXPECT_EQ(speedAt(unknown, 3.95), 0.0f) << "without the file the pad is not set up";
}

TEST_F(SettingsRun, EveryScreenWorksWithAPadAlone) {
    ReplayOptions options;
    options.playerFiles = true;
    const ReplayOutcome o = play("pad_only", options);
    EXPECT_EQ(readText(settingsFile()),
              "# Ravolta's settings: see the manual page ravolta(6).\nvolume = 80\npad_dead_zone = 35\n");
    EXPECT_LT(o.endTime, 60.0) << "\"Exit!\" chosen by the pad";
}

}  // namespace
