// The Settings and Controls screens' text fits the screen for every value
// a setting, a key or a pad's input can have.
#include <gtest/gtest.h>

#include <string>

#include "config/key_names.h"
#include "menu/controls_screen.h"
#include "menu/list_screen.h"
#include "menu/settings_screen.h"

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

}  // namespace
