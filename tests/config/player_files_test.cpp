// One run's player files over the scripted platform: where the full-screen
// choice comes from, the settings applied and their warnings, the settings
// rewritten when full screen changes (never in a race) and when the game
// changes one, a file the game cannot write left whole and tried again, the
// pads' mappings file, records read and saved, and --no-records touching
// nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "config/player_files.h"
#include "config/saved_file.h"
#include "shell/base/data_files.h"
#include "shell/base/platform.h"
#include "shell/base/platform_scripted.h"
#include "sim/circuits.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {


void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    writeFileText(path, text);
}

class PlayerFiles : public ::testing::Test {
protected:
    void SetUp() override {
        scriptedReset();
        unsetenv("RAVOLTA_WINDOWED");
    }
    void TearDown() override {
        endPlayerFiles();
        setDataFolderOption("");
        unsetenv("RAVOLTA_WINDOWED");
        scriptedReset();
    }
    // Starts the player files and "opens the window" as runGame does.
    std::string start(const CommandLine& options = {}) {
        testing::internal::CaptureStderr();
        startPlayerFiles(options);
        const std::string said = testing::internal::GetCapturedStderr();
        platformOpenScreen(640, 400, startInFullScreen());
        noteScreenOpened();
        return said;
    }
    fs::path settingsFile() const { return home.root + "/config/ravolta/settings.ini"; }
    fs::path padsFile() const { return home.root + "/config/ravolta/gamepads.txt"; }
    fs::path recordsFile() const { return home.root + "/data/ravolta/records"; }

    TemporaryHome home;
};

TEST_F(PlayerFiles, TheCommandLineThenTheEnvironmentThenTheSettingsChooseFullScreen) {
    const struct {
        ScreenChoice option;
        const char* environment;  // RAVOLTA_WINDOWED, or none
        const char* setting;      // fullscreen = ..., or no file
        bool full;
    } cases[] = {
        {ScreenChoice::SETTINGS, nullptr, nullptr, true},
        {ScreenChoice::SETTINGS, nullptr, "no", false},
        {ScreenChoice::SETTINGS, "1", "yes", false},
        {ScreenChoice::SETTINGS, "0", "yes", true},
        {ScreenChoice::SETTINGS, "", nullptr, true},
        {ScreenChoice::FULL_SCREEN, "1", "no", true},
        {ScreenChoice::WINDOWED, nullptr, "yes", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.option)) + " " +
                     (c.environment ? c.environment : "-") + " " + (c.setting ? c.setting : "-"));
        fs::remove_all(home.root + "/config");
        if (c.setting) writeText(settingsFile(), std::string("fullscreen = ") + c.setting + "\n");
        if (c.environment)
            setenv("RAVOLTA_WINDOWED", c.environment, 1);
        else
            unsetenv("RAVOLTA_WINDOWED");
        CommandLine options;
        options.screen = c.option;
        EXPECT_EQ(start(options), "");
        EXPECT_EQ(startInFullScreen(), c.full);
        EXPECT_EQ(platformFullScreen(), c.full);
        endPlayerFiles();
        if (c.setting) {
            EXPECT_EQ(readFileText(settingsFile()), std::string("fullscreen = ") + c.setting + "\n");
        }
    }
    EXPECT_TRUE(startInFullScreen()) << "no player files: full screen";
}

TEST_F(PlayerFiles, SettingsAreAppliedAndEachBadLineWarnsWithoutStoppingTheGame) {
    writeText(settingsFile(),
              "volume = 60\n"
              "player2_left = Keypad 4\n"
              "colour = red\n"
              "player1_left = J\n"
              "player1_right = keypad 6\n"
              "player2_right = Right\n");
    const std::string said = start();
    EXPECT_EQ(said, "ravolta: " + settingsFile().string() + ":3: unknown key 'colour'\n"
                    "ravolta: " + settingsFile().string() + ":6: 'Right' is already player1_right's key\n");
    EXPECT_EQ(playerDrivingKeys(1).left, 36);
    EXPECT_EQ(playerDrivingKeys(2).left, SCAN_LEFT) << "free once player 1 steers with J";
    EXPECT_EQ(playerDrivingKeys(1).right, SCAN_RIGHT);
    EXPECT_EQ(playerDrivingKeys(2).right, SCAN_D) << "the clashing line fell back to D";
    EXPECT_EQ(playerDrivingKeys(1).throttle, SCAN_UP) << "unbound keys keep their defaults";

    // A settings "file" that cannot be read: one line, defaults, never replaced.
    endPlayerFiles();
    fs::remove(settingsFile());
    // A folder under the file's name stands for settings that exist but cannot be read.
    fs::create_directories(settingsFile());
    EXPECT_EQ(start(), "ravolta: " + settingsFile().string() + ": cannot read: not a regular file\n");
    EXPECT_EQ(playerDrivingKeys(1).left, SCAN_LEFT);
    // This change would normally rewrite the settings; here the folder has to survive it.
    scriptedSetFullScreen(false);
    servicePlayerFiles(false);
    EXPECT_TRUE(fs::is_directory(settingsFile()));
}

TEST_F(PlayerFiles, OnlyAFullScreenChangeRewritesTheSettingsAndNeverInARace) {
    const std::string mine = "# mine\nvolume = 40   \n\nfullscreen = yes\n# end\n";
    writeText(settingsFile(), mine);
    start();
    RecordTable records = playerRecords();
    servicePlayerFiles(false);
    playerFilesAfterRace(records);
    EXPECT_EQ(readFileText(settingsFile()), mine) << "nothing changed, nothing written";

    scriptedSetFullScreen(false);  // Alt+Enter during a race
    servicePlayerFiles(true);
    EXPECT_EQ(readFileText(settingsFile()), mine);
    playerFilesAfterRace(records);
    EXPECT_EQ(readFileText(settingsFile()), "# mine\nvolume = 40   \n\nfullscreen = no\n# end\n");

    scriptedSetFullScreen(true);  // and back, in the menu
    servicePlayerFiles(false);
    EXPECT_EQ(readFileText(settingsFile()), mine);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(settingsFile().parent_path()))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"settings.ini"}) << "no temporary file left";
}

TEST_F(PlayerFiles, ANewSettingsFileIsMadeWhenFullScreenChangesWithoutOne) {
    start();
    EXPECT_FALSE(fs::exists(settingsFile()));
    scriptedSetFullScreen(false);
    endPlayerFiles();
    EXPECT_EQ(readFileText(settingsFile()),
              "# Ravolta's settings: see the manual page ravolta(6).\nfullscreen = no\n");
}

TEST_F(PlayerFiles, ALinkedSettingsFileIsChangedWhereItIs) {
    writeText(home.root + "/dotfiles/ravolta.ini", "mute = yes\n");
    fs::create_directories(settingsFile().parent_path());
    fs::create_symlink(home.root + "/dotfiles/ravolta.ini", settingsFile());
    start();
    scriptedSetFullScreen(false);
    servicePlayerFiles(false);
    EXPECT_TRUE(fs::is_symlink(settingsFile()));
    EXPECT_EQ(readFileText(home.root + "/dotfiles/ravolta.ini"), "mute = yes\nfullscreen = no\n");
}

TEST_F(PlayerFiles, ASettingChangedInTheGameIsAppliedAndWrittenAtOnceEveryOtherLineKept) {
    // player1_left = W gives way to player 2's throttle when read.
    writeText(settingsFile(), "# mine\nvolume = 40\ncolour = red\nplayer1_left = W\n");
    start();
    Settings s = playerSettings();
    s.volume = 70;
    s.mute = true;
    s.keys[1].throttle = 23;  // I
    EXPECT_EQ(changePlayerSettings(s), "");
    EXPECT_EQ(readFileText(settingsFile()),
              "# mine\nvolume = 70\ncolour = red\nplayer1_left = Left\nmute = yes\n"
              "player1_throttle = Up\nplayer1_brake = Down\nplayer1_right = Right\nplayer2_throttle = I\n"
              "player2_brake = S\nplayer2_left = A\nplayer2_right = D\n")
        << "the keys are written together, as the run has them";
    EXPECT_EQ(scriptedVolume(), 70);
    EXPECT_TRUE(scriptedMuted());
    EXPECT_EQ(playerDrivingKeys(2).throttle, 23);

    s.fullScreen = false;
    s.padDeadZone = 50;
    EXPECT_EQ(changePlayerSettings(s), "");
    EXPECT_FALSE(platformFullScreen()) << "full screen left at once";
    EXPECT_EQ(scriptedPadDeadZone(), 50);
    servicePlayerFiles(false);
    EXPECT_TRUE(readFileText(settingsFile()).ends_with("player2_right = D\nfullscreen = no\npad_dead_zone = 50\n"));
}

TEST_F(PlayerFiles, AFileTheGameCannotWriteIsLeftWholeAndEveryChangeIsTriedAgain) {
    const std::string mine = "# mine\nvolume = 40\n";
    writeText(settingsFile(), mine);
    start();
    Settings s = playerSettings();
    s.volume = 60;
    renameForReplace = [](const char*, const char*) {  // a read-only file system
        errno = EROFS;
        return -1;
    };
    testing::internal::CaptureStderr();
    const std::string problem = changePlayerSettings(s);
    const std::string said = testing::internal::GetCapturedStderr();
    renameForReplace = ::rename;
    EXPECT_EQ(problem, "Read-only file system");
    EXPECT_EQ(said, "ravolta: " + settingsFile().string() + ": not saved: Read-only file system\n");
    EXPECT_EQ(readFileText(settingsFile()), mine);
    EXPECT_EQ(std::distance(fs::directory_iterator(settingsFile().parent_path()), fs::directory_iterator()), 1)
        << "no temporary file left";
    EXPECT_EQ(scriptedVolume(), 60) << "the change holds for the run";
    s.mute = true;
    EXPECT_EQ(changePlayerSettings(s), "");
    EXPECT_EQ(readFileText(settingsFile()), "# mine\nvolume = 60\nmute = yes\n") << "the first change is not lost";

    // A settings file under something that is not a folder: never written.
    endPlayerFiles();
    writeText(home.root + "/not-a-folder", "x");
    setenv("XDG_CONFIG_HOME", (home.root + "/not-a-folder").c_str(), 1);
    const std::string under = "ravolta: " + home.root + "/not-a-folder/ravolta/";
    EXPECT_EQ(start(), under + "settings.ini: cannot read: Not a directory\n" + under +
                           "gamepads.txt: cannot read: Not a directory\n");
    EXPECT_EQ(changePlayerSettings(s), "it could not be read (Not a directory)");
    EXPECT_EQ(readFileText(home.root + "/not-a-folder"), "x");
    EXPECT_EQ(scriptedVolume(), 60);
}

TEST_F(PlayerFiles, PadMappingsAreGivenToThePlatformAtStartAndKeptOneLineAModel) {
    const std::string a = "03000000341200007856000000000000";
    const std::string b = "030000005e0400008e02000014010000";
    writeText(padsFile(), "# my pads\n" + a + ",Odd pad,a:b2,b:b3,\nnot a mapping\n");
    EXPECT_EQ(start(), "ravolta: " + padsFile().string() + ":3: not a pad mapping: expected 'GUID,NAME,...'\n");
    EXPECT_EQ(platformPadMapping(a), a + ",Odd pad,a:b2,b:b3,");
    const int pad = scriptedPlugPad(a, "Odd pad", false);
    scriptedSetPadButton(pad, 2, true);
    EXPECT_TRUE(isKeyHeld(SCAN_UP)) << "a pad the platform does not know drives from the start";
    scriptedSetPadButton(pad, 2, false);

    EXPECT_EQ(savePlayerPadMapping(b + ",Other pad,a:b0,"), "");
    EXPECT_EQ(savePlayerPadMapping(a + ",Odd pad,a:b5,"), "");
    EXPECT_EQ(readFileText(padsFile()), "# my pads\n" + a + ",Odd pad,a:b5,\nnot a mapping\n" + b + ",Other pad,a:b0,\n");
    EXPECT_EQ(forgetPlayerPadMapping(a), "");
    EXPECT_EQ(readFileText(padsFile()), "# my pads\nnot a mapping\n" + b + ",Other pad,a:b0,\n");
}

TEST_F(PlayerFiles, RecordsAreReadAtStartAndSavedWhenTheyChange) {
    writeText(recordsFile(), "ravolta-records 1\n1 52.25 \"Old\"\n");
    start();
    RecordTable records = playerRecords();
    EXPECT_EQ(records.times[1], 52.25f);
    EXPECT_EQ(records.names[1], "Old");
    for (int i : {0, 2, 3}) {
        EXPECT_EQ(records.times[i], -1.0f);
        EXPECT_EQ(records.names[i], "");
    }
    playerFilesAfterRace(records);
    EXPECT_EQ(readFileText(recordsFile()), "ravolta-records 1\n1 52.25 \"Old\"\n");

    // Meanwhile another copy of the game saved a record of its own.
    writeText(recordsFile(), "ravolta-records 1\n1 52.25 \"Old\"\n3 70 \"Other\"\n");
    records.times[0] = 40.125f;
    records.names[0] = "New";
    playerFilesAfterRace(records);
    EXPECT_EQ(readFileText(recordsFile()),
              "ravolta-records 1\n0 40.125 \"New\"\n1 52.25 \"Old\"\n3 70 \"Other\"\n");
    EXPECT_EQ(records.names[3], "Other") << "the merged records are the run's from now on";
    EXPECT_EQ(records.times[3], 70.0f);
}

TEST_F(PlayerFiles, NoRecordsNeitherReadsNorWrites) {
    writeText(recordsFile(), "not a records file\n");
    CommandLine options;
    options.noRecords = true;
    EXPECT_EQ(start(options), "");
    RecordTable records = playerRecords();
    EXPECT_EQ(records.times[1], -1.0f) << "nothing read";
    records.times[2] = 33.0f;
    playerFilesAfterRace(records);
    endPlayerFiles();
    EXPECT_EQ(readFileText(recordsFile()), "not a records file\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(recordsFile().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(PlayerFiles, TheDataDirOptionIsSearchedFirstAndWinsOverTheEnvironment) {
    for (const char* folder : {"/option/", "/env/", "/cwd/"}) writeText(home.root + folder + "a.bmp", "x");
    writeText(home.root + "/env/b.bmp", "x");
    const fs::path savedCwd = fs::current_path();
    fs::current_path(home.root + "/cwd");
    setenv("RAVOLTA_DATA_DIR", (home.root + "/env").c_str(), 1);
    // Without the option the current folder comes before the environment's, and a file found there
    // keeps its bare name.
    EXPECT_EQ(findDataFile("a.bmp"), "a.bmp");
    EXPECT_EQ(findDataFile("b.bmp"), home.root + "/env/b.bmp");
    CommandLine options;
    options.dataDir = home.root + "/option";
    start(options);
    EXPECT_EQ(findDataFile("a.bmp"), home.root + "/option/a.bmp");
    // b.bmp exists only in the environment's folder, so the name comes back as given.
    EXPECT_EQ(findDataFile("b.bmp"), "b.bmp") << "the environment's folder is not searched";
    EXPECT_EQ(findDataFile("../a.bmp"), "../a.bmp");
    EXPECT_EQ(dataFolders().front(), home.root + "/option");
    // The current folder belongs to the whole process and lies inside the temporary home, so it is
    // put back before that home goes away. The checks above are EXPECTs, which carry on after a
    // failure, so this is still reached.
    fs::current_path(savedCwd);
    unsetenv("RAVOLTA_DATA_DIR");
}

}  // namespace
