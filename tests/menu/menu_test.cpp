// Start menu driven through the scripted platform's typed keys: focus and
// selection, the buttons, the choice it returns, the drawn canvas, and what
// it asks of its hooks (the line at its foot, "Two player!" decided elsewhere).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "menu/menu.h"
#include "menu/menu_canvas.h"
#include "shell/base/graphics.h"
#include "shell/base/platform.h"
#include "shell/base/platform_scripted.h"
#include "sim/circuits.h"
#include "support/test_support.h"

namespace {

constexpr Color WHITE = 0xFFFFFFFF;
constexpr Color BLACK = 0xFF000000;

using Keys = std::vector<std::string>;

Keys operator+(Keys a, const Keys& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Keys tabs(int n) { return Keys(n, KEY_TAB); }
Keys text(const std::string& s) {
    Keys keys;
    for (char c : s) keys.emplace_back(1, c);
    return keys;
}

Color pixel(int page, int x, int y) {
    const Image* img = screenPage(page);
    return *reinterpret_cast<const Color*>(img->pixels + y * img->pitch + 4 * x);
}
Color canvas(int x, int y) { return pixel(1, x, y); }

// True when the text stands at (x, y) on the canvas as opaque 8 x 8 cells.
// firstColumn 1 leaves out a cell's left column (a field's frame line).
bool textDrawn(int x, int y, const std::string& s, Color fg, Color bg, int firstColumn = 0) {
    for (size_t i = 0; i < s.size(); ++i) {
        const uint8_t* glyph = fontGlyph(static_cast<uint8_t>(s[i]));
        for (int r = 0; r < 8; ++r)
            for (int c = firstColumn; c < 8; ++c) {
                const Color want = (glyph[r] >> (7 - c)) & 1 ? fg : bg;
                if (canvas(x + 8 * static_cast<int>(i) + c, y + r) != want) return false;
            }
    }
    return true;
}

// Every canvas pixel appears as a 2 x 2 square on the visible page.
int zoomMismatches() {
    int bad = 0;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            const Color c = canvas(x, y);
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) bad += pixel(0, 2 * x + dx, 2 * y + dy) != c;
        }
    return bad;
}

struct ButtonCell {
    int x;
    const char* label;
};
const ButtonCell BUTTON_CELLS[] = {{40, "One player!"}, {136, "Two player!"}, {232, "Exit!"}};

void expectHighlightedButton(int highlighted) {
    for (int b = 0; b < 3; ++b) {
        const bool on = b == highlighted;
        EXPECT_TRUE(textDrawn(BUTTON_CELLS[b].x, 184, BUTTON_CELLS[b].label, on ? BLACK : WHITE,
                              on ? WHITE : BLACK))
            << BUTTON_CELLS[b].label << (on ? " should be highlighted" : " should be plain");
    }
}

// Thumbnail k's box corners.
int boxX1(int k) { return 60 + 100 * (k / 2); }
int boxY1(int k) { return 16 + 50 * (k % 2); }

// Pixels on the two diagonals, two steps in from the corners, where no map runs.
bool crossDrawn(int k, Color colour) {
    const int x1 = boxX1(k), y1 = boxY1(k), x2 = x1 + 100, y2 = y1 + 50;
    return canvas(x1 + 2, y1 + 1) == colour && canvas(x2 - 2, y2 - 1) == colour &&
           canvas(x1 + 2, y2 - 1) == colour && canvas(x2 - 2, y1 + 1) == colour;
}

bool sameCurves(const RaceSettings& settings, int k) {
    return std::equal(std::begin(settings.curves), std::end(settings.curves), std::begin(CIRCUIT_CURVES[k]));
}

class Menu : public ::testing::Test {
protected:
    void SetUp() override {
        scriptedReset();
        scratch = createImage(320, 200);
        reset();
    }
    void TearDown() override { destroyImage(scratch); }
    // A fresh start for another menu within one test.
    void reset() {
        scriptedReset();
        choice = MenuChoice{};
        choice.names[0] = choice.names[1] = "unset";
    }
    int run(const Keys& keys, const MenuHooks& hooks = MenuHooks{}) {
        for (const std::string& k : keys) scriptedQueueKey(k);
        return runMenu(choice, scratch, hooks);
    }
    void expectCircuit(int k) {
        EXPECT_EQ(settings.trackIndex, k);
        EXPECT_EQ(settings.segmentCount, CIRCUIT_SEGMENT_COUNTS[k]);
        EXPECT_EQ(settings.trackLength, CIRCUIT_SEGMENT_COUNTS[k] * 100);
        EXPECT_TRUE(sameCurves(settings, k)) << "circuit " << k;
    }

    Image* scratch = nullptr;
    MenuChoice choice;
    RaceSettings& settings = choice.settings;
    std::string& name1 = choice.names[0];
    std::string& name2 = choice.names[1];
};

const std::string BLANK_NAME(15, ' ');

TEST_F(Menu, ExitWritesCircuitAndUntypedNamesAndReturnsZero) {
    settings.trackIndex = 3;
    EXPECT_EQ(run(tabs(9) + Keys{KEY_ENTER, "left over"}), 0);
    expectCircuit(0);
    EXPECT_EQ(name1, BLANK_NAME);
    EXPECT_EQ(name2, BLANK_NAME);
    EXPECT_EQ(settings.lapCount, 0);
    EXPECT_EQ(scriptedQueuedKeys(), 1u);  // nothing read after the leaving key
    EXPECT_EQ(foregroundColor(), WHITE);
    EXPECT_EQ(backgroundColor(), BLACK);
}

TEST_F(Menu, TwoPlayerRaceWithCircuitLapsAndNames) {
    const Keys keys = tabs(2) + Keys{KEY_ENTER} + tabs(1) + text("3") + tabs(1) + text("Ann") +
                      tabs(1) + text("Bob") + tabs(2) + Keys{KEY_ENTER, "x"};
    EXPECT_EQ(run(keys), 1);
    EXPECT_EQ(settings.playerCount, 2);
    EXPECT_EQ(settings.lapCount, 3);
    expectCircuit(2);
    EXPECT_EQ(name1, "Ann" + std::string(12, ' '));
    EXPECT_EQ(name2, "Bob" + std::string(12, ' '));
    EXPECT_EQ(scriptedQueuedKeys(), 1u);
}

TEST_F(Menu, OnePlayerWithBlankLapsMovesFocusToTwoPlayer) {
    settings.playerCount = 2;
    EXPECT_EQ(run(tabs(7) + Keys{KEY_ENTER}), 0);  // the script ends: as if the window closed
    EXPECT_EQ(settings.playerCount, 1);
    EXPECT_EQ(settings.lapCount, 0);
    expectHighlightedButton(1);
    EXPECT_EQ(zoomMismatches(), 0);
}

TEST_F(Menu, LapFieldReadAsAWholeNumber) {
    struct LapCase {
        const char* what;
        Keys typed;
        int laps;
    };
    const LapCase cases[] = {
        {"space then 3", Keys{KEY_RIGHT, "3"}, 3},
        {"0 then 5", text("05"), 5},
        {"0 alone", text("0"), 0},
        {"blank", Keys{}, 0},
        {"9 in the last position", Keys{KEY_RIGHT, "9"}, 9},
        {"letters and space are filtered out", text("a 7b"), 7},
        {"backspace leaves an empty last position", text("12") + Keys{KEY_BACKSPACE}, 2},
        {"overwrite", text("12") + Keys{KEY_LEFT, KEY_INSERT, "4"}, 42},
        {"delete at 0 empties the field's start", text("3") + Keys{KEY_LEFT, KEY_DELETE}, 0},
    };
    for (const LapCase& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        const int result = run(tabs(4) + c.typed + tabs(3) + Keys{KEY_ENTER});
        EXPECT_EQ(settings.lapCount, c.laps);
        EXPECT_EQ(result, c.laps > 0 ? 1 : 0);
        EXPECT_EQ(settings.playerCount, 1);
    }
}

TEST_F(Menu, EnterOnThumbnailMovesCrossAndFocusesLapField) {
    EXPECT_EQ(run(tabs(3) + Keys{KEY_ENTER}), 0);
    expectCircuit(3);  // written on the way out through the closed window
    EXPECT_TRUE(crossDrawn(3, WHITE));
    EXPECT_FALSE(crossDrawn(0, WHITE));
    // Thumbnail 0 lost the focus: a black box in a white outline.
    EXPECT_EQ(canvas(boxX1(0), boxY1(0) + 25), WHITE);
    EXPECT_EQ(canvas(boxX1(0) + 2, boxY1(0) + 5), BLACK);
    // The focused lap field: black interior, white cursor; the name fields plain.
    EXPECT_EQ(canvas(169 + 8, 132), BLACK);
    EXPECT_TRUE(textDrawn(168, 129, "_", WHITE, BLACK, 1));
    EXPECT_EQ(canvas(169 + 8, 148), WHITE);
    EXPECT_TRUE(textDrawn(168, 145, "_", BLACK, WHITE, 1));
    EXPECT_TRUE(textDrawn(168, 161, "_", BLACK, WHITE, 1));
    expectHighlightedButton(-1);
    EXPECT_EQ(zoomMismatches(), 0);
}

TEST_F(Menu, FirstPictureHasLayoutAndFocusOnThumbnailZero) {
    EXPECT_EQ(run({}), 0);
    EXPECT_TRUE(textDrawn(48, 128, "How many laps?", WHITE, BLACK));
    EXPECT_TRUE(textDrawn(24, 144, "Name of player #1", WHITE, BLACK));
    EXPECT_TRUE(textDrawn(24, 160, "Name of player #2", WHITE, BLACK));
    expectHighlightedButton(-1);
    // Credit lines: 40 cells each, framed by "*".
    EXPECT_TRUE(textDrawn(0, 0, "*", WHITE, BLACK));
    EXPECT_TRUE(textDrawn(312, 0, "*", WHITE, BLACK));
    EXPECT_TRUE(textDrawn(0, 8, "*", WHITE, BLACK));
    EXPECT_TRUE(textDrawn(312, 8, "*", WHITE, BLACK));
    // Thumbnail 0 focused and selected: white box, black cross; the others black.
    EXPECT_TRUE(crossDrawn(0, BLACK));
    EXPECT_EQ(canvas(boxX1(0) + 2, boxY1(0) + 5), WHITE);
    for (int k = 1; k < 4; ++k) {
        EXPECT_EQ(canvas(boxX1(k) + 2, boxY1(k) + 5), BLACK) << k;
        EXPECT_FALSE(crossDrawn(k, WHITE)) << k;
    }
    EXPECT_TRUE(textDrawn(168, 129, "_", BLACK, WHITE, 1));
    EXPECT_EQ(zoomMismatches(), 0);
}

TEST_F(Menu, TabFromExitWrapsToThumbnailZero) {
    EXPECT_EQ(run(tabs(9)), 0);
    expectHighlightedButton(2);
    reset();
    EXPECT_EQ(run(tabs(10)), 0);
    expectHighlightedButton(-1);
    EXPECT_TRUE(crossDrawn(0, BLACK));  // thumbnail 0 focused again
    EXPECT_EQ(canvas(169 + 8, 132), WHITE);
    // And the cycle carries on: one more Tab, and Enter selects thumbnail 1.
    reset();
    EXPECT_EQ(run(tabs(11) + Keys{KEY_ENTER}), 0);
    expectCircuit(1);
}

TEST_F(Menu, KeysOnThumbnailsAndButtonsAreIgnored) {
    const Keys junk = {KEY_ESCAPE, KEY_UP, KEY_DOWN, KEY_LEFT,   KEY_RIGHT, KEY_INSERT,
                       KEY_DELETE, KEY_BACKSPACE, "a", "Z", "7", " "};
    // Leftovers of a race first, then more junk on thumbnail 1 and on "One player!".
    const Keys keys = junk + tabs(1) + junk + tabs(3) + text("2") + tabs(3) + junk + Keys{KEY_ENTER};
    EXPECT_EQ(run(keys), 1);
    EXPECT_EQ(settings.lapCount, 2);
    EXPECT_EQ(settings.playerCount, 1);
    expectCircuit(0);
    EXPECT_EQ(name1, BLANK_NAME);
    EXPECT_EQ(name2, BLANK_NAME);
}

TEST_F(Menu, NameFieldTakesOnlyLettersAndSpaces) {
    const Keys typed = text("Jo3e") + Keys{KEY_UP, KEY_DOWN, std::string(1, char(209)),
                                           std::string(1, char(200)), "x", " ", "Z"};
    // Deleting in name 2 empties its last position: the name stops short of it.
    EXPECT_EQ(run(tabs(5) + typed + tabs(1) + text("Al9") + Keys{KEY_LEFT, "b", KEY_DELETE}), 0);
    EXPECT_EQ(name1, "Joex Z" + std::string(9, ' '));
    EXPECT_EQ(name2, "Ab" + std::string(12, ' '));
}

TEST_F(Menu, SecondMenuStartsAfresh) {
    EXPECT_EQ(run(tabs(1) + Keys{KEY_ENTER} + tabs(2) + text("4") + tabs(1) + text("Al") + tabs(3) +
                  Keys{KEY_ENTER}),
              1);
    expectCircuit(1);
    EXPECT_EQ(settings.lapCount, 4);
    settings.lapCount = 0;  // as the program does before every menu
    EXPECT_EQ(run(tabs(7) + Keys{KEY_ENTER}), 0);
    EXPECT_EQ(settings.lapCount, 0);
    expectCircuit(0);
    EXPECT_EQ(name1, BLANK_NAME);
    EXPECT_EQ(name2, BLANK_NAME);
}

TEST_F(Menu, ClosedWindowEndsTheMenuAtOnce) {
    scriptedRequestQuit();
    const int presentsBefore = scriptedPresentCount();
    EXPECT_EQ(run({}), 0);
    expectCircuit(0);
    EXPECT_EQ(name1, BLANK_NAME);
    // One picture was shown before the wait, none after it.
    EXPECT_EQ(scriptedPresentCount() - presentsBefore, 1);

    // Keys already queued are still handled before the close is noticed.
    reset();
    scriptedRequestQuit();
    EXPECT_EQ(run(tabs(2) + Keys{KEY_ENTER} + tabs(2) + text("Mo")), 0);
    expectCircuit(2);
    EXPECT_EQ(name1, "Mo" + std::string(13, ' '));
}

// "Two player!" with a hook: the hook is shown the choice as it stands and
// decides whether a race starts, the menu ends, or it goes on.
struct TwoPlayerHook {
    explicit TwoPlayerHook(MenuOutcome decision) : outcome(decision) {}
    MenuOutcome outcome;
    int calls = 0;
    MenuChoice seen;
    static MenuOutcome decide(void* context, const MenuChoice& choice) {
        auto& hook = *static_cast<TwoPlayerHook*>(context);
        ++hook.calls;
        hook.seen = choice;
        return hook.outcome;
    }
};

TEST_F(Menu, TwoPlayerIsDecidedByTheHook) {
    const struct {
        MenuOutcome outcome;
        int result;
        size_t keysLeft;
    } cases[] = {
        {MenuOutcome::START, 1, 2u},   // agreed elsewhere: the race starts
        {MenuOutcome::QUIT, 0, 2u},    // the window was closed meanwhile
        {MenuOutcome::CANCEL, 0, 1u},  // back in the menu: Enter on Exit! ends it
        {MenuOutcome::LOCAL, 1, 2u},   // the menu's own decision: laps given, a race here
    };
    const Keys keys = tabs(2) + Keys{KEY_ENTER} + tabs(1) + text("3") + tabs(1) + text("Ann") +
                      tabs(3) + Keys{KEY_ENTER, KEY_ENTER, "x"};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.outcome));
        reset();
        TwoPlayerHook hook{c.outcome};
        MenuHooks hooks;
        hooks.context = &hook;
        hooks.twoPlayer = TwoPlayerHook::decide;
        EXPECT_EQ(run(keys, hooks), c.result);
        EXPECT_EQ(scriptedQueuedKeys(), c.keysLeft);
        ASSERT_EQ(hook.calls, 1);
        EXPECT_EQ(hook.seen.settings.playerCount, 2);
        EXPECT_EQ(hook.seen.settings.lapCount, 3);
        EXPECT_EQ(hook.seen.settings.trackIndex, 2);
        EXPECT_TRUE(sameCurves(hook.seen.settings, 2));
        EXPECT_EQ(hook.seen.names[0], "Ann" + std::string(12, ' '));
        EXPECT_EQ(hook.seen.names[1], BLANK_NAME);
        expectCircuit(2);
        EXPECT_EQ(name1, "Ann" + std::string(12, ' '));
    }
    // "One player!" is the menu's own business.
    reset();
    TwoPlayerHook hook{MenuOutcome::START};
    MenuHooks hooks;
    hooks.context = &hook;
    hooks.twoPlayer = TwoPlayerHook::decide;
    EXPECT_EQ(run(tabs(4) + text("2") + tabs(3) + Keys{KEY_ENTER}, hooks), 1);
    EXPECT_EQ(hook.calls, 0);
    EXPECT_EQ(settings.playerCount, 1);
}

// A touch-only player: every item picked by a tap, the fields typed into
// after a tap on them, taps outside the regions and past the last ignored;
// "Two player!" tapped first, whose hook sees the regions as the menu set them.
struct TargetsSeen {
    std::vector<TapTarget> targets;
    static MenuOutcome keep(void* context, const MenuChoice&) {
        static_cast<TargetsSeen*>(context)->targets = scriptedTapTargets();
        return MenuOutcome::CANCEL;
    }
};

TEST_F(Menu, TapsPickWhatTheyLandOn) {
    TargetsSeen seen;
    MenuHooks hooks;
    hooks.context = &seen;
    hooks.twoPlayer = TargetsSeen::keep;
    const Keys keys = Keys{tapEntry(8), tapEntry(-1), tapEntry(10), tapEntry(2), tapEntry(4)} + text("3") +
                      Keys{tapEntry(6)} + text("Bo") + Keys{tapEntry(5)} + text("Al") + Keys{tapEntry(7), "x"};
    EXPECT_EQ(run(keys, hooks), 1);
    EXPECT_EQ(settings.playerCount, 1);
    EXPECT_EQ(settings.lapCount, 3);
    expectCircuit(2);
    EXPECT_EQ(name1, "Al" + std::string(13, ' '));
    EXPECT_EQ(name2, "Bo" + std::string(13, ' '));
    EXPECT_EQ(scriptedQueuedKeys(), 1u);
    EXPECT_TRUE(scriptedTapTargets().empty()) << "no regions once the menu has closed";

    // Each region holds what it picks, in the screen's pixels (twice the
    // canvas's), and no two overlap; only the fields bring a keyboard up.
    const struct {
        int x, y;
    } drawnAt[] = {{boxX1(0) + 50, boxY1(0) + 25}, {boxX1(1) + 50, boxY1(1) + 25}, {boxX1(2) + 50, boxY1(2) + 25},
                   {boxX1(3) + 50, boxY1(3) + 25}, {172, 133}, {172, 149}, {172, 165}, {60, 188}, {150, 188},
                   {240, 188}};
    const std::vector<TapTarget>& t = seen.targets;
    ASSERT_EQ(t.size(), 10u) << "no region for a \"More!\" that is not there";
    for (size_t k = 0; k < t.size(); ++k) {
        int holding = -1;
        for (size_t j = 0; j < t.size(); ++j)
            if (2 * drawnAt[k].x >= t[j].left && 2 * drawnAt[k].x < t[j].right && 2 * drawnAt[k].y >= t[j].top &&
                2 * drawnAt[k].y < t[j].bottom)
                holding = holding == -1 ? static_cast<int>(j) : -2;
        EXPECT_EQ(holding, static_cast<int>(k)) << "item " << k;
        EXPECT_EQ(t[k].textField, k >= 4 && k <= 6) << "item " << k;
    }
}

// While the menu waits, its idle hook may change the line at the canvas's
// foot, which is drawn white on black over the last one and shown at once.
TEST_F(Menu, TheIdleHooksLineStandsAtTheFootOfTheCanvas) {
    struct Idle {
        int calls = 0;
        static bool poll(void* context, std::string& line) {
            const int call = static_cast<Idle*>(context)->calls++;
            line = call == 0 ? "Looking for the other machine..." : "Found it";
            return true;
        }
    } idle;
    MenuHooks hooks;
    hooks.context = &idle;
    hooks.idle = Idle::poll;
    EXPECT_EQ(run({}, hooks), 0);
    EXPECT_GE(idle.calls, 2);
    EXPECT_TRUE(textDrawn(8, MENU_STATUS_Y, "Found it" + std::string(31, ' '), WHITE, BLACK));
    EXPECT_EQ(zoomMismatches(), 0);
    expectHighlightedButton(-1);
}

// "More!" is there only when the program has screens behind it: after
// "Exit!" in the Tab cycle, handed the choice as it stands, and the menu is
// drawn again as it was when the screens come back.
struct MoreHook {
    MenuOutcome outcome = MenuOutcome::CANCEL;
    int calls = 0;
    MenuChoice seen;
    static MenuOutcome open(void* context, const MenuChoice& choice) {
        auto& hook = *static_cast<MoreHook*>(context);
        ++hook.calls;
        hook.seen = choice;
        // The screens behind it draw over the canvas.
        setColors(0xFFFFFFFF, 0xFF000000);
        clearScreen();
        return hook.outcome;
    }
};

std::vector<Color> canvasPixels() {
    std::vector<Color> out;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) out.push_back(canvas(x, y));
    return out;
}

TEST_F(Menu, MoreLeadsToTheProgramsOtherScreens) {
    MoreHook hook;
    MenuHooks hooks;
    hooks.context = &hook;
    hooks.more = MoreHook::open;
    // The button in the row of the others, after "Exit!"; Tab from it wraps.
    EXPECT_EQ(run(tabs(10), hooks), 0);
    EXPECT_TRUE(textDrawn(8 * 35, 184, "More!", BLACK, WHITE)) << "in focus";
    EXPECT_EQ(hook.calls, 0);
    reset();
    EXPECT_EQ(run(tabs(11), hooks), 0);
    EXPECT_TRUE(textDrawn(8 * 35, 184, "More!", WHITE, BLACK));
    EXPECT_TRUE(crossDrawn(0, BLACK)) << "thumbnail 0 focused again";
    // Without the hook, no button: the menu as before.
    reset();
    EXPECT_EQ(run(tabs(10)), 0);
    EXPECT_TRUE(textDrawn(8 * 35, 184, "     ", WHITE, BLACK));

    // Back from the screens, the menu is as it was, "More!" in focus.
    reset();
    const Keys upToMore = tabs(4) + text("5") + tabs(1) + text("Ann") + tabs(5);
    EXPECT_EQ(run(upToMore, hooks), 0);
    const std::vector<Color> before = canvasPixels();
    reset();
    hook = MoreHook{};
    EXPECT_EQ(run(upToMore + Keys{KEY_ENTER}, hooks), 0);
    EXPECT_EQ(hook.calls, 1);
    EXPECT_EQ(hook.seen.settings.lapCount, 5) << "the laps as typed";
    EXPECT_EQ(hook.seen.names[0], "Ann" + std::string(12, ' '));
    EXPECT_TRUE(canvasPixels() == before) << "the menu drawn anew";
    EXPECT_EQ(zoomMismatches(), 0);
    // A screen that starts something closes the menu with 1; a closed window with 0.
    for (MenuOutcome outcome : {MenuOutcome::START, MenuOutcome::QUIT}) {
        reset();
        hook = MoreHook{};
        hook.outcome = outcome;
        EXPECT_EQ(run(upToMore + Keys{KEY_ENTER, KEY_ENTER}, hooks), outcome == MenuOutcome::START ? 1 : 0);
        EXPECT_EQ(scriptedQueuedKeys(), 1u) << "nothing read after the screens";
    }
}

// Writes the menu as a player sees it when RAVOLTA_MENU_PNG names a file.
TEST_F(Menu, PictureForTheEyes) {
    const char* path = std::getenv("RAVOLTA_MENU_PNG");
    if (path == nullptr) GTEST_SKIP() << "set RAVOLTA_MENU_PNG to write the picture";
    // Circuit 1 chosen, player 1's name half typed, then back round to the lap field.
    EXPECT_EQ(run(tabs(1) + Keys{KEY_ENTER} + tabs(3) + text("Ros") + tabs(9) + text("5")), 0);
    EXPECT_TRUE(writePng(path, screenPage(0)));
}

}  // namespace
