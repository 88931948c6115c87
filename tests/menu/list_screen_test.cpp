// The list screen: its choices chosen with Tab, the arrows and Enter, left
// with Escape, drawn again when its refresh says something changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu/list_screen.h"
#include "shell/base/graphics.h"
#include "shell/base/platform.h"
#include "shell/base/platform_scripted.h"

namespace {

class ListScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        scriptedReset();
        scratch = createImage(320, 200);
        screen.title = "More ways to play";
        screen.lines = {"A line of text"};
        screen.items = {"First", "Second", "Third"};
    }
    void TearDown() override {
        destroyImage(scratch);
        scriptedReset();
    }
    int run(std::initializer_list<std::string> keys) {
        for (const std::string& k : keys) scriptedQueueKey(k);
        return runListScreen(screen, scratch);
    }
    Image* scratch = nullptr;
    ListScreen screen;
};

TEST_F(ListScreenTest, TabAndTheArrowsMoveEnterChoosesEscapeGoesBack) {
    const struct {
        std::initializer_list<std::string> keys;
        int result;
    } cases[] = {
        {{KEY_ENTER}, 0},
        {{KEY_TAB, KEY_ENTER}, 1},
        {{KEY_DOWN, KEY_DOWN, KEY_ENTER}, 2},
        {{KEY_TAB, KEY_TAB, KEY_TAB, KEY_ENTER}, 0},  // wraps
        {{KEY_UP, KEY_ENTER}, 2},                     // and back round
        {{"x", "7", KEY_LEFT, KEY_ENTER}, 0},         // other keys do nothing
        {{KEY_TAB, KEY_ESCAPE}, LIST_BACK},
        {{tapEntry(2)}, 2},                              // a tap chooses at once
        {{tapEntry(-1), tapEntry(3), KEY_TAB, KEY_ENTER}, 1},  // outside, or below the last: nothing
    };
    for (const auto& c : cases) {
        screen.focus = 0;
        scriptedReset();
        EXPECT_EQ(run(c.keys), c.result);
    }
    // Each choice's region is its row, where it is drawn (row 12 on, in the
    // screen's pixels: twice the canvas's 8 a row).
    const std::vector<TapTarget>& targets = scriptedTapTargets();
    ASSERT_EQ(targets.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(targets[i].top, 16 * (11 + i)) << i;
        EXPECT_EQ(targets[i].bottom, 16 * (12 + i)) << i;
    }
    scriptedReset();
    scriptedRequestQuit();
    EXPECT_EQ(runListScreen(screen, scratch), LIST_CLOSED);
}

TEST_F(ListScreenTest, ARefreshThatChangesTheScreenDrawsItAgain) {
    struct Changes {
        int calls = 0;
        static bool refresh(void* context, ListScreen& s) {
            Changes& c = *static_cast<Changes*>(context);
            if (++c.calls != 3) return false;
            s.items.push_back("Found later");
            s.footer = "A race waits";
            // What the player typed next: the new item is there to choose.
            scriptedQueueKey(KEY_UP);
            scriptedQueueKey(KEY_ENTER);
            return true;
        }
    } changes;
    screen.context = &changes;
    screen.refresh = Changes::refresh;
    // The clock goes on while the screen waits, as a player's would.
    ScriptedHooks clock;
    clock.nextEventTime = [] { return scriptedTime() + 0.01; };
    scriptedSetHooks(clock);
    const int presents = scriptedPresentCount();
    EXPECT_EQ(runListScreen(screen, scratch), 3);
    EXPECT_GE(changes.calls, 3);
    EXPECT_GE(scriptedPresentCount() - presents, 3) << "drawn at first, after the refresh, after Up";
}

}  // namespace
