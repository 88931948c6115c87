// The connection line at the foot of the menu canvas: written in its own
// row when the program hands the menu one (online), clear of the name
// fields above it and the buttons below, and nothing else of the canvas
// changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu/menu.h"
#include "menu/menu_canvas.h"
#include "shell/base/graphics.h"
#include "shell/base/platform.h"
#include "shell/base/platform_scripted.h"
#include "sim/circuits.h"

namespace {

bool giveLine(void* context, std::string& line) {
    line = *static_cast<const std::string*>(context);
    return false;
}

std::vector<Color> menuCanvasAfterExit(const std::string& statusLine) {
    scriptedReset();
    for (int i = 0; i < 9; ++i) scriptedQueueKey(KEY_TAB);
    scriptedQueueKey(KEY_ENTER);
    Image* scratch = createImage(320, 200);
    MenuChoice choice;
    MenuHooks hooks;
    std::string line = statusLine;
    hooks.context = &line;
    hooks.idle = giveLine;
    EXPECT_EQ(runMenu(choice, scratch, hooks), 0);
    destroyImage(scratch);
    const Image* page = screenPage(1);
    std::vector<Color> pixels;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) pixels.push_back(*reinterpret_cast<const Color*>(page->pixels + y * page->pitch + 4 * x));
    return pixels;
}

TEST(NetMenu, TheConnectionLineTakesItsOwnRowAndOnlyThat) {
    const std::vector<Color> local = menuCanvasAfterExit("");
    const std::vector<Color> online = menuCanvasAfterExit("Waiting for a player on port 27960");
    const int top = MENU_STATUS_Y, bottom = MENU_STATUS_Y + 7;

    int changed = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            const bool differs = local[y * 320 + x] != online[y * 320 + x];
            if (differs) ++changed;
            EXPECT_FALSE(differs && (y < top || y > bottom)) << "pixel " << x << "," << y << " outside the row";
            // The local menu leaves that row black, and the line stands
            // apart: black for three rows of pixels above it (the name
            // fields) and two below it (the buttons).
            if (y >= top - 3 && y <= bottom + 2) {
                EXPECT_EQ(local[y * 320 + x], 0xFF000000u) << "pixel " << x << "," << y;
            }
            if ((y >= top - 3 && y < top) || (y > bottom && y <= bottom + 2)) {
                EXPECT_EQ(online[y * 320 + x], 0xFF000000u) << "pixel " << x << "," << y << " touches the line";
            }
        }
    EXPECT_GT(changed, 100) << "the line is not drawn";
    // The glyphs of the line's first letter in white, from column 1.
    const uint8_t* w = fontGlyph('W');
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(online[(top + r) * 320 + 8 + c], (w[r] >> (7 - c)) & 1 ? 0xFFFFFFFFu : 0xFF000000u);
}

}  // namespace

namespace {

// Every line the connection shows fits the canvas's 39 characters: the
// short ones as they are, a longer one cut after a whole word.
TEST(NetMenu, StatusLinesFitTheCanvas) {
    const std::string longName = "Bartholomew Zed";  // as long as a name field holds
    struct Case {
        std::string line;
        std::string shown;
    };
    const Case cases[] = {
        {"Waiting for a player on port 27960", "Waiting for a player on port 27960"},
        {"The other player is ready: Two player!", "The other player is ready: Two player!"},
        {longName + " is ready: Two player!", longName + " is ready: Two player!"},
        {longName + " is not ready any more", longName + " is not ready any more"},
        {"Race over: Two player! races again", "Race over: Two player! races again"},
        {"Refused a player of version 0.0.0-a-very-long-version-name", "Refused a player of version.."},
        {"Joining a.rather.long.host.name.example.org:27960", "Joining a.rather.long.host.name.examp.."},
    };
    for (const Case& c : cases) {
        const std::string shown = fittedStatusLine(c.line);
        EXPECT_EQ(shown, c.shown);
        EXPECT_LE(shown.size(), 39u) << shown;
    }
}

}  // namespace
