// Keyboard of the SDL backend: held set-1 scancodes from key events, the
// typed-key queue from text input and key-downs, and the presses kept for
// choosing a key, fed by pushed SDL events.
#include <algorithm>

#include "sdl/sdl_test_support.h"

namespace {

class SdlKeyboard : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        useDummyDrivers();
        unsetenv("RAVOLTA_WINDOWED");
        ASSERT_TRUE(platformOpenScreen(640, 400, true));
    }
    void SetUp() override { freshKeyboard(); }
    static std::vector<int> heldCodes() {
        std::vector<int> held;
        for (int code = 0; code < 128; ++code)
            if (isKeyHeld(code)) held.push_back(code);
        return held;
    }
};

TEST_F(SdlKeyboard, EachKeyHoldsItsSet1CodeAndOnlyThat) {
    const struct {
        SDL_Scancode key;
        int code;
    } cases[] = {
        {SDL_SCANCODE_ESCAPE, 1},     {SDL_SCANCODE_1, 2},         {SDL_SCANCODE_9, 10},
        {SDL_SCANCODE_0, 11},         {SDL_SCANCODE_BACKSPACE, 14}, {SDL_SCANCODE_TAB, 15},
        {SDL_SCANCODE_Q, 16},         {SDL_SCANCODE_W, 17},        {SDL_SCANCODE_P, 25},
        {SDL_SCANCODE_RETURN, 28},    {SDL_SCANCODE_KP_ENTER, 28}, {SDL_SCANCODE_LCTRL, 29},
        {SDL_SCANCODE_RCTRL, 29},     {SDL_SCANCODE_A, 30},        {SDL_SCANCODE_S, 31},
        {SDL_SCANCODE_D, 32},         {SDL_SCANCODE_L, 38},        {SDL_SCANCODE_LSHIFT, 42},
        {SDL_SCANCODE_Z, 44},         {SDL_SCANCODE_M, 50},        {SDL_SCANCODE_RSHIFT, 54},
        {SDL_SCANCODE_LALT, 56},      {SDL_SCANCODE_RALT, 56},     {SDL_SCANCODE_SPACE, 57},
        {SDL_SCANCODE_F1, 59},        {SDL_SCANCODE_F10, 68},      {SDL_SCANCODE_HOME, 71},
        {SDL_SCANCODE_UP, 72},        {SDL_SCANCODE_PAGEUP, 73},   {SDL_SCANCODE_LEFT, 75},
        {SDL_SCANCODE_RIGHT, 77},     {SDL_SCANCODE_END, 79},      {SDL_SCANCODE_DOWN, 80},
        {SDL_SCANCODE_PAGEDOWN, 81},  {SDL_SCANCODE_INSERT, 82},   {SDL_SCANCODE_DELETE, 83},
        {SDL_SCANCODE_F11, 87},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(SDL_GetScancodeName(c.key));
        pushKey(c.key, true);
        // Called for its side effect of taking in the key event; the entry it may return is of no
        // interest here.
        readTypedKey();
        EXPECT_EQ(heldCodes(), std::vector<int>{c.code});
        pushKey(c.key, false);
        readTypedKey();
        EXPECT_TRUE(heldCodes().empty());
    }
    // Codes outside the table must read as not held. -1 and 128 are the nearest values on either
    // side of the range 0 to 127.
    for (int code : {-1, 128, 200, 1000}) EXPECT_FALSE(isKeyHeld(code));
}

// Every press is kept for a player choosing a driving key, with whether
// Alt was down: not the repeats, F12 too, and a key the game cannot read as 0.
TEST_F(SdlKeyboard, PressesAreKeptWithAltForChoosingAKey) {
    KeyPress press;
    while (platformTakeKeyPress(press)) {
    }
    pushKey(SDL_SCANCODE_K, true);
    pushKey(SDL_SCANCODE_K, true, true);  // auto-repeat
    pushKey(SDL_SCANCODE_K, false);
    pushKey(SDL_SCANCODE_LALT, true);
    pushKey(SDL_SCANCODE_RETURN, true, false, KMOD_LALT);
    pushKey(SDL_SCANCODE_RETURN, false);
    pushKey(SDL_SCANCODE_LALT, false);
    typeKey(SDL_SCANCODE_F12);
    typeKey(SDL_SCANCODE_F13);
    std::vector<std::pair<int, bool>> presses;
    while (platformTakeKeyPress(press)) presses.emplace_back(press.scancode, press.withAlt);
    EXPECT_EQ(presses, (std::vector<std::pair<int, bool>>{{37, false}, {56, false}, {28, true}, {88, false}, {0, false}}));
    drainTypedKeys();
    takeScreenshotRequest();
    EXPECT_FALSE(platformFullScreen()) << "Alt+Enter did its own work too";
    platformSetFullScreen(true);
    EXPECT_TRUE(platformFullScreen());
    // Only the last few are kept when nobody takes them.
    for (int i = 0; i < 40; ++i) typeKey(SDL_SCANCODE_A);
    int kept = 0;
    while (platformTakeKeyPress(press)) ++kept;
    EXPECT_EQ(kept, 16);
    drainTypedKeys();
}

// F12 asks for a screenshot, once per press, and the game never sees it.
TEST_F(SdlKeyboard, TheScreenshotKeyIsNeitherHeldNorTyped) {
    // A request stays pending until it is taken, so one left from earlier is cleared before the
    // count starts.
    takeScreenshotRequest();
    pushKey(SDL_SCANCODE_F12, true);
    pushKey(SDL_SCANCODE_F12, true, true);
    EXPECT_TRUE(drainTypedKeys().empty());
    EXPECT_TRUE(heldCodes().empty());
    EXPECT_TRUE(takeScreenshotRequest());
    EXPECT_FALSE(takeScreenshotRequest()) << "auto-repeat is not another shot";
    pushKey(SDL_SCANCODE_F12, false);
    // After the release a new press counts again, so exactly one more request must follow.
    typeKey(SDL_SCANCODE_F12);
    readTypedKey();
    EXPECT_TRUE(takeScreenshotRequest());
    EXPECT_FALSE(takeScreenshotRequest());
    EXPECT_TRUE(heldCodes().empty());
}

// Up and keypad 8 both give code 72, so a plain flag per code would clear at the first release.
// The repeat must not be counted either: two for Up plus one for keypad 8 makes three, and the two
// releases would leave one, with the code stuck as held.
TEST_F(SdlKeyboard, CodeSharedByTwoKeysStaysHeldUntilBothAreUp) {
    pushKey(SDL_SCANCODE_UP, true);
    pushKey(SDL_SCANCODE_KP_8, true);
    pushKey(SDL_SCANCODE_UP, true, true);  // auto-repeat does not count twice
    pushKey(SDL_SCANCODE_UP, false);
    readTypedKey();
    EXPECT_TRUE(isKeyHeld(SCAN_UP));
    pushKey(SDL_SCANCODE_KP_8, false);
    readTypedKey();
    EXPECT_FALSE(isKeyHeld(SCAN_UP));
}

TEST_F(SdlKeyboard, LosingTheFocusReleasesHeldKeys) {
    pushKey(SDL_SCANCODE_W, true);
    pushKey(SDL_SCANCODE_LEFT, true);
    readTypedKey();
    EXPECT_TRUE(isKeyHeld(SCAN_W));
    // No key-up is pushed for W or Left, so the focus loss alone has to clear them.
    pushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    readTypedKey();
    EXPECT_TRUE(heldCodes().empty());
}

// The focus gone elsewhere, as SDL tells it: a key-up for each held key,
// then the event. A race sees the window out of sight until the pump after
// the focus came back (so even a loss and return between two frames shows).
TEST_F(SdlKeyboard, ALostFocusHidesTheScreenFromTheRaceUntilItComesBack) {
    EXPECT_FALSE(screenHidden());
    pushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    readTypedKey();
    EXPECT_TRUE(screenHidden());
    readTypedKey();
    EXPECT_TRUE(screenHidden()) << "away until the focus comes back";
    pushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    readTypedKey();
    readTypedKey();
    EXPECT_FALSE(screenHidden());
    pushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    pushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    readTypedKey();
    EXPECT_TRUE(screenHidden()) << "a loss within one pump is still seen";
    readTypedKey();
    EXPECT_FALSE(screenHidden());
}

// SDL presses no key again when the focus comes back: a key held through
// shows by its auto-repeat, whose first key-down looks like a press. Such a
// key is held again and types nothing until it is let go; a key let go
// before the focus went, or never held, types as ever.
TEST_F(SdlKeyboard, AKeyHeldThroughALostFocusIsHeldAgainButTypesNothingUntilLetGo) {
    typeKey(SDL_SCANCODE_D, "d");
    pushKey(SDL_SCANCODE_UP, true);
    pushKey(SDL_SCANCODE_W, true);
    pushText("w");
    EXPECT_EQ(drainTypedKeys(), (std::vector<std::string>{"d", KEY_UP, "w"}));
    SDL_Delay(5);  // D was let go well before the focus went
    pushKey(SDL_SCANCODE_W, false);
    pushKey(SDL_SCANCODE_UP, false);
    pushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    readTypedKey();
    EXPECT_TRUE(heldCodes().empty());
    pushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    pushKey(SDL_SCANCODE_W, true);
    pushText("w");
    pushKey(SDL_SCANCODE_W, true, true);
    pushText("w");
    pushKey(SDL_SCANCODE_UP, true);  // pressed again, its release unseen
    EXPECT_TRUE(drainTypedKeys().empty());
    EXPECT_EQ(heldCodes(), (std::vector<int>{SCAN_W, SCAN_UP}));
    pushKey(SDL_SCANCODE_W, false);
    typeKey(SDL_SCANCODE_W, "w");
    typeKey(SDL_SCANCODE_D, "d");
    typeKey(SDL_SCANCODE_SPACE, " ");
    EXPECT_EQ(drainTypedKeys(), (std::vector<std::string>{"w", "d", " "}));
    EXPECT_EQ(heldCodes(), std::vector<int>{SCAN_UP});
}

TEST_F(SdlKeyboard, TextBecomesCodePage437EntriesOnce) {
    // Pushes a key-down as well as the text; the letter must come from only one of them, or "a"
    // would appear twice.
    typeKey(SDL_SCANCODE_A, "a");
    pushKey(SDL_SCANCODE_LSHIFT, true);
    typeKey(SDL_SCANCODE_Z, "Z");
    pushKey(SDL_SCANCODE_LSHIFT, false);
    typeKey(SDL_SCANCODE_SPACE, " ");
    typeKey(SDL_SCANCODE_9, "9");
    pushText("\xC3\xA9");          // é
    pushText("\xC3\x87");          // Ç
    pushText("\xE2\x94\x80");      // box drawing ─
    pushText("\xC3\x9F");          // ß
    pushText("\xE2\x82\xAC");      // € has no code: dropped
    pushText("\xC2\xA0");          // no-break space: dropped
    pushText("\xC3");              // cut-off sequence: dropped
    // The literal is split because a hex escape takes in every hex digit that follows, and a and b
    // are hex digits. The two letters left become two entries, one per character.
    pushText("\xFF" "ab");         // stray byte dropped, the rest kept
    pushText("~");
    const std::vector<std::string> expected = {"a",    "Z",    " ",    "9", "\x82", "\x80",
                                               "\xC4", "\xE1", "a",    "b", "~"};
    EXPECT_EQ(drainTypedKeys(), expected);
}

TEST_F(SdlKeyboard, KeysWithoutTextTypeTheirEntries) {
    const struct {
        SDL_Scancode key;
        Uint16 mod;
        std::string entry;  // "" when the key types nothing by itself
    } cases[] = {
        {SDL_SCANCODE_BACKSPACE, KMOD_NONE, KEY_BACKSPACE},
        {SDL_SCANCODE_TAB, KMOD_NONE, KEY_TAB},
        {SDL_SCANCODE_RETURN, KMOD_NONE, KEY_ENTER},
        {SDL_SCANCODE_KP_ENTER, KMOD_NONE, KEY_ENTER},
        {SDL_SCANCODE_ESCAPE, KMOD_NONE, KEY_ESCAPE},
        {SDL_SCANCODE_RIGHT, KMOD_NONE, KEY_RIGHT},
        {SDL_SCANCODE_LEFT, KMOD_NONE, KEY_LEFT},
        {SDL_SCANCODE_UP, KMOD_NONE, KEY_UP},
        {SDL_SCANCODE_DOWN, KMOD_NONE, KEY_DOWN},
        {SDL_SCANCODE_INSERT, KMOD_NONE, KEY_INSERT},
        {SDL_SCANCODE_DELETE, KMOD_NONE, KEY_DELETE},
        {SDL_SCANCODE_RIGHT, KMOD_LSHIFT, KEY_RIGHT},
        {SDL_SCANCODE_KP_4, KMOD_NONE, KEY_LEFT},
        {SDL_SCANCODE_KP_0, KMOD_NONE, KEY_INSERT},
        {SDL_SCANCODE_KP_4, KMOD_NUM, ""},  // with Num Lock its "4" comes as text
        {SDL_SCANCODE_A, KMOD_NONE, ""},
        {SDL_SCANCODE_SPACE, KMOD_NONE, ""},
        {SDL_SCANCODE_LSHIFT, KMOD_NONE, ""},
        {SDL_SCANCODE_F1, KMOD_NONE, ""},
        {SDL_SCANCODE_HOME, KMOD_NONE, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(SDL_GetScancodeName(c.key));
        pushKey(c.key, true, false, c.mod);
        // The release is pushed before the queue is read, so the comparison also shows that a
        // key-up adds no entry.
        pushKey(c.key, false, false, c.mod);
        const std::vector<std::string> expected =
            c.entry.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.entry};
        EXPECT_EQ(drainTypedKeys(), expected);
    }
}

TEST_F(SdlKeyboard, AutoRepeatAddsEntries) {
    pushKey(SDL_SCANCODE_LEFT, true);
    EXPECT_EQ(readTypedKey(), KEY_LEFT);
    for (int i = 0; i < 3; ++i) {
        pushKey(SDL_SCANCODE_LEFT, true, true);
        EXPECT_EQ(readTypedKey(), KEY_LEFT);
    }
    pushKey(SDL_SCANCODE_LEFT, false);
    // Unlike the Left repeats above, these wait unread behind the first press, and both entries
    // must still arrive. The x repeat is kept too, with three entries already waiting, so any
    // limit on repeats must leave that much room.
    pushKey(SDL_SCANCODE_BACKSPACE, true);
    pushKey(SDL_SCANCODE_BACKSPACE, true, true);
    pushKey(SDL_SCANCODE_BACKSPACE, false);
    pushKey(SDL_SCANCODE_X, true);
    pushText("x");
    pushKey(SDL_SCANCODE_X, true, true);
    pushText("x");
    pushKey(SDL_SCANCODE_X, false);
    const std::vector<std::string> expected = {KEY_BACKSPACE, KEY_BACKSPACE, "x", "x"};
    EXPECT_EQ(drainTypedKeys(), expected);
}

// A race reads one entry per frame: a held key's repeats must not pile up
// in front of the next real press.
TEST_F(SdlKeyboard, UnreadRepeatsDoNotDelayTheNextPress) {
    // One press and 40 repeats of Right, the same of D, then P: 83 possible entries, of which at
    // most 10 may remain. Repeats are what gets dropped; the first d and the p must survive
    // although the queue already holds unread Right entries.
    pushKey(SDL_SCANCODE_RIGHT, true);
    for (int i = 0; i < 40; ++i) pushKey(SDL_SCANCODE_RIGHT, true, true);
    pushKey(SDL_SCANCODE_D, true);
    pushText("d");
    for (int i = 0; i < 40; ++i) {
        pushKey(SDL_SCANCODE_D, true, true);
        pushText("d");
    }
    typeKey(SDL_SCANCODE_P, "p");
    const std::vector<std::string> keys = drainTypedKeys();
    // Stops the test here on an empty list, since front and back below are undefined for one.
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), KEY_RIGHT);
    EXPECT_GE(std::count(keys.begin(), keys.end(), KEY_RIGHT), 2);
    EXPECT_EQ(keys.back(), "p");
    EXPECT_LE(keys.size(), 10u);
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "d"), 1) << "the press itself is kept";
}

// All three keys go down and up before the first read, so looking only at the final key state
// would miss them. Entries must keep the order of the presses.
TEST_F(SdlKeyboard, PressAndReleaseBetweenTwoPollsStillTypeAndEndReleased) {
    typeKey(SDL_SCANCODE_ESCAPE);
    typeKey(SDL_SCANCODE_P, "p");
    typeKey(SDL_SCANCODE_DOWN);
    const std::vector<std::string> expected = {KEY_ESCAPE, "p", KEY_DOWN};
    EXPECT_EQ(drainTypedKeys(), expected);
    EXPECT_FALSE(isKeyHeld(SCAN_ESCAPE));
    EXPECT_FALSE(isKeyHeld(SCAN_P));
    EXPECT_FALSE(isKeyHeld(SCAN_DOWN));
}

TEST_F(SdlKeyboard, AltEnterTogglesFullScreenAndTypesNothing) {
    SDL_Window* window = gameWindow();
    ASSERT_NE(window, nullptr);
    // SDL's desktop full-screen flag contains the plain full-screen bit plus one more, so this
    // check passes for either kind of full screen.
    ASSERT_NE(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    pushKey(SDL_SCANCODE_LALT, true);
    pushKey(SDL_SCANCODE_RETURN, true, false, KMOD_LALT);
    pushKey(SDL_SCANCODE_RETURN, true, true, KMOD_LALT);  // a repeat toggles nothing
    pushKey(SDL_SCANCODE_RETURN, false, false, KMOD_LALT);
    // This read also carries out the toggle, so it must come before the flags are checked. Had the
    // repeat toggled as well, the window would be back in full screen and the next check would
    // fail.
    EXPECT_TRUE(drainTypedKeys().empty());
    EXPECT_EQ(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN, 0u);
    pushKey(SDL_SCANCODE_RETURN, true, false, KMOD_LALT);
    pushKey(SDL_SCANCODE_RETURN, false, false, KMOD_LALT);
    pushKey(SDL_SCANCODE_LALT, false);
    EXPECT_TRUE(drainTypedKeys().empty());
    // Compares the whole mask, not just nonzero, so that the return must be to desktop full screen
    // with both bits set.
    EXPECT_EQ(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP,
              static_cast<Uint32>(SDL_WINDOW_FULLSCREEN_DESKTOP));
    // With Alt up, Enter types again, so the shortcut leaves nothing behind that swallows it.
    typeKey(SDL_SCANCODE_RETURN);
    EXPECT_EQ(drainTypedKeys(), std::vector<std::string>{KEY_ENTER});
}

TEST(SdlQuit, WindowCloseRequestsQuitAndEndsWaits) {
    runInFreshProcess([] {
        useDummyDrivers();
        CHILD_CHECK(platformOpenScreen(640, 400, true));
        CHILD_CHECK(!quitRequested());
        SDL_Event event{};
        event.type = SDL_QUIT;
        SDL_PushEvent(&event);
        readTypedKey();
        CHILD_CHECK(quitRequested());
        // Neither waits: not the second nor the tenth of a second they would
        // sleep. A busy machine only makes them later, so the frame wait gets
        // half its second, and the idle wait the quickest of a few tries.
        const double start = timerSeconds();
        waitForElapsed(start, 1.0);
        CHILD_CHECK(timerSeconds() - start < 0.5);
        double quickest = 1.0;
        for (int i = 0; i < 3; ++i) {
            const double before = timerSeconds();
            idleWait();
            quickest = std::min(quickest, timerSeconds() - before);
        }
        CHILD_CHECK(quickest < 0.05);
    });
}

}  // namespace
