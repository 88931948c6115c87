// Key bindings on the real keyboard path: every key name the settings accept
// is a key SDL knows by that name and holds the scancode the table gives, and
// a key bound in settings.ini drives the car through SDL key events.
#include <filesystem>
#include <fstream>
#include <memory>

#include "config/key_names.h"
#include "config/player_files.h"
#include "render/race_scene.h"
#include "sdl/sdl_test_support.h"
#include "shell/game.h"
#include "shell/race_loop.h"
#include "sim/circuits.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace {

class SdlBoundKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        useDummyDrivers();
        ASSERT_TRUE(platformOpenScreen(640, 400, false));
    }
    void SetUp() override { freshKeyboard(); }
    // The settings also gave the pads their keys: back to the defaults.
    void TearDown() override { platformSetDrivingKeys(DEFAULT_DRIVING_KEYS); }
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
    auto run = std::make_unique<RunState>();
    initRunState(*run, ProgramOptions{});
    endPlayerFiles();
    ASSERT_EQ(run->keys[0].throttle, 76);

    run->choice.settings.playerCount = 2;
    run->choice.settings.lapCount = 3;
    selectCircuit(run->choice.settings, 0);
    makeGameImages(run->images);
    RaceSession session;
    setUpRace(*run, session);
    const Race& race = session.race;
    pushKey(SDL_SCANCODE_UP, true);  // no longer player 1's throttle
    drainTypedKeys();
    FrameInput input = localFrameInput(*run, session);
    renderStepAndShow(*run, session, input);
    EXPECT_FALSE(input.inputs[0].throttle);
    EXPECT_EQ(race.cars[0].speed, 0.0f);
    pushKey(SDL_SCANCODE_UP, false);
    pushKey(SDL_SCANCODE_KP_5, true);
    drainTypedKeys();
    input = localFrameInput(*run, session);
    renderStepAndShow(*run, session, input);
    EXPECT_TRUE(input.inputs[0].throttle);
    EXPECT_FALSE(input.inputs[1].throttle);
    EXPECT_GT(race.cars[0].speed, 0.0f);
    EXPECT_EQ(race.cars[1].speed, 0.0f);
    pushKey(SDL_SCANCODE_KP_5, false);
    drainTypedKeys();
    tearDownRace(*run, session);
    releaseGameImages(run->images);
}

}  // namespace
