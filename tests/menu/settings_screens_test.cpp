// The Settings and Controls screens' text fits the screen for every value
// a setting, a key or a pad's input can have, and a change starts from the
// settings as they stand, not as the screen found them.
#include <gtest/gtest.h>

#include <string>

#include "config/key_names.h"
#include "menu/controls_screen.h"
#include "menu/list_screen.h"
#include "menu/settings_screen.h"
#include "shell/base/graphics.h"
#include "shell/base/platform.h"
#include "shell/base/platform_scripted.h"

namespace {

// Each choice, and the numbers' with the mark they show while changed.
void expectFits(std::vector<std::string> items, const std::string& what, std::initializer_list<size_t> numbers = {}) {
    for (size_t n : numbers) items[n] += ADJUSTING_MARK;
    for (const std::string& item : items)
        EXPECT_LE(item.size(), static_cast<size_t>(LIST_ITEM_CHARACTERS)) << what << ": '" << item << "'";
}

TEST(SettingsScreens, EveryLineFitsWhateverTheValues) {
    for (int scale = 0; scale <= 8; ++scale)
        for (bool classic : {false, true})
            for (int volume : {0, 5, 100}) {
                Settings s;
                s.windowScale = scale;
                s.classicShape = classic;
                s.volume = volume;
                s.onlineServer = "[2001:db8:1234:5678:9abc:def0:1234:5678]:27961";
                s.boardServer = "https://" + std::string(190, 'b') + "/";
                expectFits(settingsScreenItems(s), "settings", {1, 3});
            }
    // Every key the settings know on every control.
    for (int k = 0; k < KEY_NAME_COUNT; ++k) {
        Settings s;
        for (int p = 0; p < 2; ++p) s.keys[p] = DrivingKeys{KEY_NAMES[k].scancode, 0, 0, 0};
        s.padDeadZone = 90;
        expectFits(controlsScreenItems(s, 4), KEY_NAMES[k].name, {8});
    }
    const PadSource widest[] = {
        {PadSource::BUTTON, 63},   {PadSource::AXIS, 15, 0, -1, true}, {PadSource::HAT, 3, HAT_UP | HAT_LEFT},
        {PadSource::HAT, 3, 15},   {PadSource::NONE},
    };
    for (const PadSource& source : widest) {
        PadMapping m;
        for (PadSource& target : m.targets) target = source;
        expectFits(padScreenItems(m, true), padSourceText(source));
    }
}

// Alt+Enter left full screen while the screen was up: the volume changed
// next must not put full screen back.
TEST(SettingsScreens, AChangeStartsFromTheSettingsAsTheyStandNow) {
    struct Program {
        Settings now;
        std::vector<Settings> changes;
    } program;
    program.now.fullScreen = false;
    SettingsScreenHooks hooks;
    hooks.context = &program;
    hooks.current = [](void* context) { return static_cast<Program*>(context)->now; };
    hooks.change = [](void* context, const Settings& changed) {
        Program& p = *static_cast<Program*>(context);
        p.changes.push_back(changed);
        p.now = changed;
        return std::string();
    };
    scriptedReset();
    for (const std::string& key : {KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_LEFT, KEY_ESCAPE}) scriptedQueueKey(key);
    Image* scratch = createImage(320, 200);
    EXPECT_TRUE(runSettingsScreen(Settings{}, hooks, scratch));
    destroyImage(scratch);
    scriptedReset();
    ASSERT_EQ(program.changes.size(), 1u);
    EXPECT_EQ(program.changes[0].volume, 90);
    EXPECT_FALSE(program.changes[0].fullScreen);
}

}  // namespace
