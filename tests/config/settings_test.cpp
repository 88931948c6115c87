// Settings lines: every kind of bad line gives its one warning and leaves
// only that entry at its default; key names as SDL spells them, and the one
// the game writes; two controls on one key; every setting's value written
// and read back; the keys a control refuses; and a changed setting written
// back with every other line kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/key_names.h"
#include "config/settings.h"

namespace {

// Settings text is parsed in memory, with no file involved, and each test looks at both the
// resulting Settings and the warnings as a player would see them. read() joins parseSettings and
// settingsWarningText under one made-up path, so the expected messages can be written out in full.
// The remaining tests call scancodeForKeyName, which turns key names into numbers, and
// withSetting, which edits one value inside the text.
struct Read {
    Settings settings;
    std::vector<std::string> warnings;  // as printed for /c/settings.ini
};

Read read(const std::string& text) {
    std::vector<SettingsWarning> warnings;
    Read r{parseSettings(text, warnings), {}};
    for (const SettingsWarning& w : warnings) r.warnings.push_back(settingsWarningText("/c/settings.ini", w));
    return r;
}

bool sameKeys(const DrivingKeys& a, const DrivingKeys& b) {
    return a.throttle == b.throttle && a.brake == b.brake && a.left == b.left && a.right == b.right;
}

TEST(Settings, AGoodFileSetsEveryEntry) {
    const Read r = read(
        "# my settings\n"
        "\n"
        "fullscreen = no\n"
        "  window_scale=3  \r\n"
        "picture_shape = 4:3\n"
        "volume = 40\n"
        "mute = YES\n"
        "online_server = [2001:db8::5]:4000\n"
        "board_server = https://laps.example.org:8443/boards\n"
        "pad_dead_zone = 20\n"
        "player1_throttle = Keypad 8\n"
        "player1_brake = keypad 2\n"
        "player1_left = Left Ctrl\n"
        "player1_right = Space\n"
        "player2_throttle = I\n"
        "player2_brake = K\n"
        "player2_left = J\n"
        "player2_right = L");  // no newline at the end
    EXPECT_TRUE(r.warnings.empty()) << r.warnings[0];
    EXPECT_FALSE(r.settings.fullScreen);
    EXPECT_EQ(r.settings.windowScale, 3);
    EXPECT_TRUE(r.settings.classicShape);
    EXPECT_EQ(r.settings.volume, 40);
    EXPECT_TRUE(r.settings.mute);
    EXPECT_EQ(r.settings.onlineServer, "[2001:db8::5]:4000");
    EXPECT_EQ(r.settings.boardServer, "https://laps.example.org:8443/boards");
    EXPECT_EQ(r.settings.padDeadZone, 20);
    EXPECT_TRUE(sameKeys(r.settings.keys[0], DrivingKeys{72, 80, 29, 57}));
    EXPECT_TRUE(sameKeys(r.settings.keys[1], DrivingKeys{23, 37, 36, 38}));
}

TEST(Settings, EachBadLineWarnsOnceAndKeepsThatDefault) {
    const Settings defaults;
    const struct {
        const char* text;
        const char* warning;
    } cases[] = {
        {"volume = 50\nvolumee = 3\n", "/c/settings.ini:2: unknown key 'volumee'"},
        {"volume = loud\n", "/c/settings.ini:1: bad value 'loud' for 'volume' (expected a number from 0 to 100)"},
        {"volume = 101\n", "/c/settings.ini:1: bad value '101' for 'volume' (expected a number from 0 to 100)"},
        {"volume = -1\n", "/c/settings.ini:1: bad value '-1' for 'volume' (expected a number from 0 to 100)"},
        {"volume = 99999999999999\n",
         "/c/settings.ini:1: bad value '99999999999999' for 'volume' (expected a number from 0 to 100)"},
        {"volume =\n", "/c/settings.ini:1: bad value '' for 'volume' (expected a number from 0 to 100)"},
        {"window_scale = 9\n", "/c/settings.ini:1: bad value '9' for 'window_scale' (expected a number from 0 to 8)"},
        {"fullscreen = maybe\n", "/c/settings.ini:1: bad value 'maybe' for 'fullscreen' (expected yes or no)"},
        {"picture_shape = round\n", "/c/settings.ini:1: bad value 'round' for 'picture_shape' (expected square or 4:3)"},
        {"mute = yes\nmute = no\n", "/c/settings.ini:2: duplicate key 'mute' (first on line 1)"},
        {"full screen = no\n", "/c/settings.ini:1: bad key name 'full screen'"},
        {"= no\n", "/c/settings.ini:1: bad key name ''"},
        {"fullscreen no\n", "/c/settings.ini:1: expected 'key = value', not 'fullscreen no'"},
        {"player1_left = Lefty\n", "/c/settings.ini:1: bad value 'Lefty' for 'player1_left' (expected a key name)"},
        {"player1_left = W\n", "/c/settings.ini:1: 'W' is already player2_throttle's key"},
        {"player2_brake = Keypad 8\n", "/c/settings.ini:1: 'Keypad 8' is already player1_throttle's key"},
        {"player1_left = P\n", "/c/settings.ini:1: 'P' is the key that pauses a race"},
        {"player2_right = Escape\n", "/c/settings.ini:1: 'Escape' is the key that ends a race"},
        {"player1_brake = F12\n", "/c/settings.ini:1: 'F12' is the screenshot key"},
        {"online_server = example.org:0\n",
         "/c/settings.ini:1: bad value 'example.org:0' for 'online_server' (expected HOST or HOST:PORT, or nothing)"},
        {"online_server = [::1\n",
         "/c/settings.ini:1: bad value '[::1' for 'online_server' (expected HOST or HOST:PORT, or nothing)"},
        {"board_server = ftp://laps.example.org\n",
         "/c/settings.ini:1: bad value 'ftp://laps.example.org' for 'board_server' (expected an http:// or https:// "
         "URL, or nothing)"},
        {"board_server = https://\n",
         "/c/settings.ini:1: bad value 'https://' for 'board_server' (expected an http:// or https:// URL, or nothing)"},
        {"board_server = http://a b\n",
         "/c/settings.ini:1: bad value 'http://a b' for 'board_server' (expected an http:// or https:// URL, or "
         "nothing)"},
        {"pad_dead_zone = 91\n",
         "/c/settings.ini:1: bad value '91' for 'pad_dead_zone' (expected a number from 0 to 90)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Read r = read(c.text);
        ASSERT_EQ(r.warnings.size(), 1u);
        EXPECT_EQ(r.warnings[0], std::string("ravolta: ") + c.warning);
        for (int p = 0; p < 2; ++p) EXPECT_TRUE(sameKeys(r.settings.keys[p], defaults.keys[p]));
        EXPECT_EQ(r.settings.onlineServer, "");  // no server is built in
        EXPECT_EQ(r.settings.boardServer, "");
        EXPECT_EQ(r.settings.padDeadZone, defaults.padDeadZone);
    }
    // Only the bad entry falls back: the good lines around it still count.
    const Read mixed = read("volume = 30\nmute = perhaps\nwindow_scale = 2\nvolume = 70\n");
    EXPECT_EQ(mixed.settings.volume, 30);
    EXPECT_FALSE(mixed.settings.mute);
    EXPECT_EQ(mixed.settings.windowScale, 2);
    EXPECT_EQ(mixed.warnings.size(), 2u);
}

TEST(Settings, PlayersSwapKeysInAnyOrderAndTheLaterOfTwoClashingLinesGivesWay) {
    // After the first line alone both throttles would be W. Only the finished set is judged, so
    // the swap passes without a warning.
    const Read swapped = read("player1_throttle = W\nplayer2_throttle = Up\n");
    EXPECT_TRUE(swapped.warnings.empty());
    EXPECT_EQ(swapped.settings.keys[0].throttle, 17);
    EXPECT_EQ(swapped.settings.keys[1].throttle, 72);

    const Read clash = read("player1_right = E\nplayer2_left = e\n");
    ASSERT_EQ(clash.warnings.size(), 1u);
    // The key is quoted as the line spells it, 'e', although it was matched without regard to
    // case.
    EXPECT_EQ(clash.warnings[0], "ravolta: /c/settings.ini:2: 'e' is already player1_right's key");
    EXPECT_EQ(clash.settings.keys[0].right, 18);
    // The losing control returns to its own default and does not stay without a key.
    EXPECT_EQ(clash.settings.keys[1].left, 30);  // back to A
}

TEST(Settings, KeyNamesFindTheirScancodeWhateverTheCase) {
    EXPECT_EQ(scancodeForKeyName("Up"), 72);
    EXPECT_EQ(scancodeForKeyName("keypad 8"), 72);
    EXPECT_EQ(scancodeForKeyName("LEFT CTRL"), 29);
    EXPECT_EQ(scancodeForKeyName("w"), 17);
    EXPECT_EQ(scancodeForKeyName(""), 0);
    EXPECT_EQ(scancodeForKeyName("Up "), 0);
    EXPECT_EQ(scancodeForKeyName("Keypad"), 0);
    // Of the names a scancode has, the game writes the one a player looks for.
    const struct {
        int scancode;
        const char* name;
    } written[] = {{72, "Up"}, {80, "Down"}, {75, "Left"}, {77, "Right"}, {71, "Home"}, {82, "Insert"},
                   {83, "Delete"}, {28, "Return"}, {29, "Left Ctrl"}, {56, "Left Alt"}, {17, "W"}, {86, ""}, {0, ""}};
    for (const auto& w : written) EXPECT_EQ(keyNameForScancode(w.scancode), w.name) << w.scancode;
}

// What the game writes for each setting reads back as the same setting,
// for every key of the file.
TEST(Settings, EveryValueWrittenReadsBackAsItWas) {
    Settings changed;
    changed.fullScreen = false;
    changed.windowScale = 3;
    changed.classicShape = true;
    changed.volume = 35;
    changed.mute = true;
    changed.onlineServer = "rendezvous.example.org:27961";
    changed.boardServer = "https://laps.example.org/";
    changed.padDeadZone = 45;
    changed.keys[0] = DrivingKeys{73, 29, 56, 57};  // PageUp (or Keypad 9), a Ctrl, an Alt, Space
    changed.keys[1] = DrivingKeys{23, 37, 36, 38};
    Settings read;
    for (int i = 0; i < SETTING_KEY_COUNT; ++i) {
        const std::string key = SETTING_KEYS[i];
        const std::string text = settingValueText(changed, key);
        EXPECT_NE(text, settingValueText(Settings{}, key)) << key << ": every one differs from its default here";
        std::string expected;
        EXPECT_TRUE(setSettingFromText(read, key, text, expected)) << key << " = " << text << " (" << expected << ")";
        EXPECT_EQ(settingValueText(read, key), text) << key;
    }
    std::string expected;
    EXPECT_FALSE(setSettingFromText(read, "volume", "loud", expected));
    EXPECT_EQ(expected, "a number from 0 to 100");
    EXPECT_EQ(read.volume, 35) << "a refused value changes nothing";
    EXPECT_FALSE(setSettingFromText(read, "player1_left", "Lefty", expected));
    EXPECT_FALSE(setSettingFromText(read, "colour", "red", expected));
}

TEST(Settings, AControlRefusesTheGamesOwnKeysAndAnotherControlsKey) {
    const Settings s;
    const struct {
        int player, control, scancode;
        const char* refusal;
    } cases[] = {
        {0, 0, SCAN_ESCAPE, "Escape is the key that ends a race"},
        {1, 2, SCAN_P, "P is the key that pauses a race"},
        {0, 1, SCAN_F12, "F12 is the screenshot key"},
        {0, 1, SCAN_W, "W is already player 2's throttle"},
        {1, 3, SCAN_LEFT, "Left is already player 1's left"},
        {0, 0, SCAN_UP, ""},   // its own key
        {0, 0, 37, ""},        // K, free
        {0, 0, 86, "That key is not one the game can use"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(controlKeyRefusal(s, c.player, c.control, c.scancode), c.refusal)
            << c.player << " " << c.control << " " << c.scancode;
}

TEST(Settings, ChangingOneSettingKeepsEveryOtherLine) {
    const std::string text =
        "# screen\n"
        "fullscreen   =  yes\r\n"
        "volumee = 3\n"
        "# keys\n"
        "player1_left = A\n";
    // Only the value itself is exchanged: the uneven spaces around the equals sign and the \r\n
    // ending stay, as does the line with the unknown key.
    EXPECT_EQ(withSetting(text, "fullscreen", "no"),
              "# screen\nfullscreen   =  no\r\nvolumee = 3\n# keys\nplayer1_left = A\n");
    // Only the first of duplicate lines is the setting; a bad value is replaced.
    EXPECT_EQ(withSetting("fullscreen = sure\nfullscreen = no\n", "fullscreen", "yes"),
              "fullscreen = yes\nfullscreen = no\n");
    // The last line has no newline, so one is added first; otherwise the new setting would run
    // into "volume = 5".
    EXPECT_EQ(withSetting("volume = 5", "fullscreen", "no"), "volume = 5\nfullscreen = no\n");
    EXPECT_EQ(withSetting("", "fullscreen", "no"), "fullscreen = no\n");
    // With no old value to replace, the new one goes straight after the equals sign and no space
    // is added.
    EXPECT_EQ(withSetting("fullscreen =\n", "fullscreen", "no"), "fullscreen =no\n");
}

}  // namespace
