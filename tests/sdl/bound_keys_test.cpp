// Key bindings on the real keyboard path: every key name the settings accept
// is a key SDL knows by that name and holds the scancode the table gives, and
// a key bound in settings.ini drives the car through SDL key events.
#include <filesystem>
#include <fstream>

#include "config/key_names.h"
#include "config/player_files.h"
#include "sdl/sdl_test_support.h"
#include "shell/game.h"
#include "shell/race_state.h"
#include "sim/circuits.h"
#include "sim/driving_input.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

class SdlBoundKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        useDummyDrivers();
        ASSERT_TRUE(platformOpenScreen(640, 400, false));
    }
    void SetUp() override {
        pushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
        drainTypedKeys();
        savedKeys[0] = drivingKeys[0];
        savedKeys[1] = drivingKeys[1];
    }
    void TearDown() override {
        drivingKeys[0] = savedKeys[0];
        drivingKeys[1] = savedKeys[1];
    }
    DrivingKeys savedKeys[2];
};

TEST_F(SdlBoundKeys, EveryKeyNameIsSdlsOwnAndHoldsItsScancode) {
    for (int i = 0; i < KEY_NAME_COUNT; ++i) {
        const KeyName& key = KEY_NAMES[i];
        SCOPED_TRACE(key.name);
        const SDL_Scancode scancode = SDL_GetScancodeFromName(key.name);
        ASSERT_NE(scancode, SDL_SCANCODE_UNKNOWN);
        if (scancode == SDL_SCANCODE_F12) continue;  // the screenshot key is never held
        pushKey(scancode, true);
        drainTypedKeys();
        EXPECT_TRUE(isKeyHeld(key.scancode));
        pushKey(scancode, false);
        drainTypedKeys();
        EXPECT_FALSE(isKeyHeld(key.scancode));
    }
}

TEST_F(SdlBoundKeys, AKeyBoundInTheSettingsDrivesTheCar) {
    const TemporaryHome home;
    fs::create_directories(home.root + "/config/ravolta");
    std::ofstream(home.root + "/config/ravolta/settings.ini") << "player1_throttle = Keypad 5\n";
    CommandLine options;
    options.noRecords = true;
    startPlayerFiles(options);
    endPlayerFiles();
    ASSERT_EQ(drivingKeys[0].throttle, 76);

    raceSettings.playerCount = 2;
    raceSettings.lapCount = 3;
    selectCircuit(0);
    makeLongLivedImages();
    setUpRace();
    pushKey(SDL_SCANCODE_UP, true);  // no longer player 1's throttle
    drainTypedKeys();
    renderMoveAndShow();
    EXPECT_FALSE(drivingInputs[0].throttle);
    EXPECT_EQ(car1.speed, 0.0f);
    pushKey(SDL_SCANCODE_UP, false);
    pushKey(SDL_SCANCODE_KP_5, true);
    drainTypedKeys();
    renderMoveAndShow();
    EXPECT_TRUE(drivingInputs[0].throttle);
    EXPECT_FALSE(drivingInputs[1].throttle);
    EXPECT_GT(car1.speed, 0.0f);
    EXPECT_EQ(car2.speed, 0.0f);
    pushKey(SDL_SCANCODE_KP_5, false);
    drainTypedKeys();
    tearDownRace();
    releaseLongLivedImages();
}

}  // namespace
