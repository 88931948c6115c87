// The connection line at the foot of the menu canvas: written in its own
// row when the game is online, and nothing else of the canvas changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu/menu.h"
#include "net/session.h"
#include "shell/base/graphics.h"
#include "shell/base/platform.h"
#include "shell/base/platform_scripted.h"
#include "shell/race_state.h"
#include "sim/circuits.h"

namespace {

std::vector<Color> menuCanvasAfterExit() {
    scriptedReset();
    for (int i = 0; i < 9; ++i) scriptedQueueKey(KEY_TAB);
    scriptedQueueKey(KEY_ENTER);
    EXPECT_EQ(runMenu(), 0);
    const Image* page = screenPage(1);
    std::vector<Color> pixels;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) pixels.push_back(*reinterpret_cast<const Color*>(page->pixels + y * page->pitch + 4 * x));
    return pixels;
}

TEST(NetMenu, TheConnectionLineTakesItsOwnRowAndOnlyThat) {
    groundLayer = createImage(320, 200);
    netSession.statusLine.clear();
    const std::vector<Color> local = menuCanvasAfterExit();
    netSession.statusLine = "Waiting for a player on port 27960";
    const std::vector<Color> online = menuCanvasAfterExit();
    netSession.statusLine.clear();
    netSession.statusChanged = false;
    destroyImage(groundLayer);
    groundLayer = nullptr;

    int changed = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            const bool differs = local[y * 320 + x] != online[y * 320 + x];
            if (differs) ++changed;
            EXPECT_FALSE(differs && (y < 176 || y > 183)) << "pixel " << x << "," << y << " outside the row";
            // The local menu leaves that row black.
            if (y >= 176 && y <= 183) {
                EXPECT_EQ(local[y * 320 + x], 0xFF000000u);
            }
        }
    EXPECT_GT(changed, 100) << "the line is not drawn";
    // The glyphs of the line's first letter in white, from column 1.
    const uint8_t* w = fontGlyph('W');
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(online[(176 + r) * 320 + 8 + c], (w[r] >> (7 - c)) & 1 ? 0xFFFFFFFFu : 0xFF000000u);
}

}  // namespace
