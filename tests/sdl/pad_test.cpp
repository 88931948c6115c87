// Gamepads of the SDL backend, on SDL's virtual game controllers: each
// input's held code for both players, the dead zones, the keys the buttons
// type in the menu and in a race, the mix with the keyboard, pads plugged in
// and out while the game runs, and a pad SDL does not know mapped in SDL's
// own format.
#include <optional>
#include <set>

#include "sdl/sdl_test_support.h"
#include "shell/base/pad_input.h"
#include "sim/driving_input.h"

namespace {

// A virtual pad with the standard buttons and axes in SDL's own order, which
// SDL maps onto a game controller by itself.
struct VirtualPad {
    SDL_Joystick* joystick = nullptr;
    SDL_JoystickID id = -1;
};

int deviceIndexOf(SDL_JoystickID id) {
    for (int index = 0; index < SDL_NumJoysticks(); ++index)
        if (SDL_JoystickGetDeviceInstanceID(index) == id) return index;
    return -1;
}

// Lets the backend take every pending event without reading typed keys.
void pump() { platformPresent(nullptr, 0); }

std::set<int> heldCodes() {
    std::set<int> held;
    for (int code = 0; code < 128; ++code)
        if (isKeyHeld(code)) held.insert(code);
    return held;
}

class SdlPads : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        useDummyDrivers();
        // The dummy video driver never gives a window the focus, and SDL drops
        // pad presses of programs without it.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        readTypedKey();  // starts the backend, pads included
    }
    void TearDown() override {
        while (!plugged.empty()) unplug(plugged.back());
        pump();
        freshKeyboard();
    }

    VirtualPad plug() {
        const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER,
                                                    SDL_CONTROLLER_AXIS_MAX,
                                                    SDL_CONTROLLER_BUTTON_MAX, 0);
        EXPECT_GE(index, 0) << SDL_GetError();
        VirtualPad pad;
        pad.joystick = SDL_JoystickOpen(index);
        pad.id = SDL_JoystickInstanceID(pad.joystick);
        // Trigger axes rest at the low end of their range.
        SDL_JoystickSetVirtualAxis(pad.joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
        SDL_JoystickSetVirtualAxis(pad.joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
        pump();
        plugged.push_back(pad);
        return pad;
    }
    void unplug(const VirtualPad& pad) {
        std::erase_if(plugged, [&](const VirtualPad& p) { return p.id == pad.id; });
        SDL_JoystickClose(pad.joystick);
        SDL_JoystickDetachVirtual(deviceIndexOf(pad.id));
        pump();
    }
    static void press(const VirtualPad& pad, SDL_GameControllerButton button, bool down) {
        SDL_JoystickSetVirtualButton(pad.joystick, button, down ? SDL_PRESSED : SDL_RELEASED);
        pump();
    }
    static void tap(const VirtualPad& pad, SDL_GameControllerButton button) {
        press(pad, button, true);
        press(pad, button, false);
    }
    // value in the game controller's own range: -32768..32767 for the stick,
    // 0..32767 for a trigger, whose raw axis SDL scales with some rounding:
    // the raw value is nudged until the controller reports exactly value.
    static void moveAxis(const VirtualPad& pad, SDL_GameControllerAxis axis, int value) {
        const bool trigger =
            axis == SDL_CONTROLLER_AXIS_TRIGGERLEFT || axis == SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
        SDL_GameController* controller = SDL_GameControllerFromInstanceID(pad.id);
        int raw = trigger ? 2 * value - 32768 : value;
        for (int attempt = 0; attempt < 8; ++attempt) {
            raw = std::clamp(raw, -32768, 32767);
            SDL_JoystickSetVirtualAxis(pad.joystick, axis, static_cast<Sint16>(raw));
            pump();
            const int got = controller != nullptr ? SDL_GameControllerGetAxis(controller, axis) : value;
            if (got == value) return;
            raw += got < value ? 1 : -1;
        }
        ADD_FAILURE() << "axis " << axis << " does not reach " << value;
    }

    std::vector<VirtualPad> plugged;
};

TEST_F(SdlPads, VirtualPadIsAGameControllerWithTheStandardLayout) {
    const VirtualPad pad = plug();
    const int index = deviceIndexOf(pad.id);
    ASSERT_TRUE(SDL_IsGameController(index));
    SDL_GameController* controller = SDL_GameControllerOpen(index);
    ASSERT_NE(controller, nullptr);
    press(pad, SDL_CONTROLLER_BUTTON_X, true);
    SDL_JoystickSetVirtualAxis(pad.joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    SDL_JoystickSetVirtualAxis(pad.joystick, SDL_CONTROLLER_AXIS_LEFTY, -32768);
    pump();
    EXPECT_TRUE(SDL_GameControllerGetButton(controller, SDL_CONTROLLER_BUTTON_X));
    EXPECT_FALSE(SDL_GameControllerGetButton(controller, SDL_CONTROLLER_BUTTON_A));
    EXPECT_GE(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT), 32766);
    EXPECT_EQ(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT), 0);
    EXPECT_EQ(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY), -32768);
    SDL_GameControllerClose(controller);
}

TEST_F(SdlPads, EachInputHoldsItsPlayersCodeAndOnlyThat) {
    struct Input {
        const char* what;
        std::optional<SDL_GameControllerButton> button;
        SDL_GameControllerAxis axis;
        int pushed;  // axis value while pushed
        int player1, player2;
    };
    const Input inputs[] = {
        {"A", SDL_CONTROLLER_BUTTON_A, {}, 0, SCAN_UP, SCAN_W},
        {"right trigger", {}, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767, SCAN_UP, SCAN_W},
        {"B", SDL_CONTROLLER_BUTTON_B, {}, 0, SCAN_DOWN, SCAN_S},
        {"X", SDL_CONTROLLER_BUTTON_X, {}, 0, SCAN_DOWN, SCAN_S},
        {"left trigger", {}, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767, SCAN_DOWN, SCAN_S},
        {"d-pad left", SDL_CONTROLLER_BUTTON_DPAD_LEFT, {}, 0, SCAN_LEFT, SCAN_A},
        {"d-pad right", SDL_CONTROLLER_BUTTON_DPAD_RIGHT, {}, 0, SCAN_RIGHT, SCAN_D},
        {"stick left", {}, SDL_CONTROLLER_AXIS_LEFTX, -32768, SCAN_LEFT, SCAN_A},
        {"stick right", {}, SDL_CONTROLLER_AXIS_LEFTX, 32767, SCAN_RIGHT, SCAN_D},
        {"Back", SDL_CONTROLLER_BUTTON_BACK, {}, 0, SCAN_ESCAPE, SCAN_ESCAPE},
        {"Start", SDL_CONTROLLER_BUTTON_START, {}, 0, SCAN_P, SCAN_P},
    };
    const VirtualPad first = plug();
    const VirtualPad second = plug();
    for (const Input& input : inputs) {
        for (const VirtualPad* pad : {&first, &second}) {
            const int code = pad == &first ? input.player1 : input.player2;
            SCOPED_TRACE(std::string(input.what) + (pad == &first ? ", first pad" : ", second pad"));
            if (input.button) press(*pad, *input.button, true);
            else moveAxis(*pad, input.axis, input.pushed);
            EXPECT_EQ(heldCodes(), std::set<int>{code});
            if (input.button) press(*pad, *input.button, false);
            else moveAxis(*pad, input.axis, 0);
            EXPECT_TRUE(heldCodes().empty());
        }
    }
    // Nothing else holds anything.
    for (const auto button : {SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_BUTTON_DPAD_UP,
                              SDL_CONTROLLER_BUTTON_DPAD_DOWN, SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
                              SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, SDL_CONTROLLER_BUTTON_GUIDE}) {
        press(first, button, true);
        EXPECT_TRUE(heldCodes().empty()) << SDL_GameControllerGetStringForButton(button);
        press(first, button, false);
    }
    for (const auto axis : {SDL_CONTROLLER_AXIS_LEFTY, SDL_CONTROLLER_AXIS_RIGHTX,
                            SDL_CONTROLLER_AXIS_RIGHTY}) {
        moveAxis(first, axis, 32767);
        EXPECT_TRUE(heldCodes().empty()) << SDL_GameControllerGetStringForAxis(axis);
        moveAxis(first, axis, 0);
    }
}

TEST_F(SdlPads, StickNeedsItsDeadZoneAndTriggersHalfTheirTravel) {
    const VirtualPad pad = plug();
    // The dead zone is a share of the stick's travel: 33 % unless the settings say.
    const int third = 32767 * DEFAULT_PAD_DEAD_ZONE / 100, half = 32767 / 2;
    const struct {
        int deadZone;
        SDL_GameControllerAxis axis;
        int value;
        std::set<int> held;
    } cases[] = {
        {DEFAULT_PAD_DEAD_ZONE, SDL_CONTROLLER_AXIS_LEFTX, third, {}},
        {DEFAULT_PAD_DEAD_ZONE, SDL_CONTROLLER_AXIS_LEFTX, third + 1, {SCAN_RIGHT}},
        {DEFAULT_PAD_DEAD_ZONE, SDL_CONTROLLER_AXIS_LEFTX, -third, {}},
        {DEFAULT_PAD_DEAD_ZONE, SDL_CONTROLLER_AXIS_LEFTX, -third - 1, {SCAN_LEFT}},
        {50, SDL_CONTROLLER_AXIS_LEFTX, third + 1, {}},
        {50, SDL_CONTROLLER_AXIS_LEFTX, -half - 1, {SCAN_LEFT}},
        {0, SDL_CONTROLLER_AXIS_LEFTX, 1, {SCAN_RIGHT}},
        {DEFAULT_PAD_DEAD_ZONE, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 16383, {}},
        {DEFAULT_PAD_DEAD_ZONE, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 16384, {SCAN_UP}},
        {DEFAULT_PAD_DEAD_ZONE, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 16383, {}},
        {DEFAULT_PAD_DEAD_ZONE, SDL_CONTROLLER_AXIS_TRIGGERLEFT, 16384, {SCAN_DOWN}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(SDL_GameControllerGetStringForAxis(c.axis)) + " " + std::to_string(c.value) +
                     ", dead zone " + std::to_string(c.deadZone));
        platformSetPadDeadZone(c.deadZone);
        moveAxis(pad, c.axis, c.value);
        EXPECT_EQ(heldCodes(), c.held);
        moveAxis(pad, c.axis, 0);
    }
    platformSetPadDeadZone(DEFAULT_PAD_DEAD_ZONE);
}

TEST_F(SdlPads, ButtonsTypeMenuKeysWhileWaitingAndOnlyPauseAndEscapeInARace) {
    const VirtualPad pad = plug();
    const struct {
        SDL_GameControllerButton button;
        std::string waiting, racing;
    } cases[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, KEY_TAB, ""},     {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, KEY_TAB, ""},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, KEY_TAB, ""},  {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, KEY_TAB, ""},
        {SDL_CONTROLLER_BUTTON_A, KEY_ENTER, ""},           {SDL_CONTROLLER_BUTTON_START, KEY_ENTER, "p"},
        {SDL_CONTROLLER_BUTTON_BACK, KEY_ESCAPE, KEY_ESCAPE}, {SDL_CONTROLLER_BUTTON_B, "", ""},
        {SDL_CONTROLLER_BUTTON_X, "", ""},                  {SDL_CONTROLLER_BUTTON_Y, "", ""},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, KEY_UP, ""},        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, "", ""},
        {SDL_CONTROLLER_BUTTON_GUIDE, "", ""},
    };
    const auto typed = [](const std::string& entry) {
        return entry.empty() ? std::vector<std::string>{} : std::vector<std::string>{entry};
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(SDL_GameControllerGetStringForButton(c.button));
        idleWait();  // the menu waits for a key
        tap(pad, c.button);
        EXPECT_EQ(drainTypedKeys(), typed(c.waiting));
        raceFrameDone();  // a race runs
        tap(pad, c.button);
        EXPECT_EQ(drainTypedKeys(), typed(c.racing));
    }
    // A button held down types once; the stick and triggers type nothing.
    idleWait();
    press(pad, SDL_CONTROLLER_BUTTON_A, true);
    moveAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 32767);
    moveAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    press(pad, SDL_CONTROLLER_BUTTON_A, false);
    EXPECT_EQ(drainTypedKeys(), typed(KEY_ENTER));
}

// A pad drives with its player's keys as the settings bound them, so a
// rebound control never leaves the pad on a key that now means something else.
TEST_F(SdlPads, APadHoldsThePlayersBoundKeys) {
    const DrivingKeys bound[2] = {{76, 37, SCAN_LEFT, SCAN_RIGHT}, DEFAULT_DRIVING_KEYS[1]};  // Keypad 5 and K
    platformSetDrivingKeys(bound);
    const VirtualPad pad = plug();
    press(pad, SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(heldCodes(), std::set<int>{76});
    press(pad, SDL_CONTROLLER_BUTTON_A, false);
    press(pad, SDL_CONTROLLER_BUTTON_B, true);
    EXPECT_EQ(heldCodes(), std::set<int>{37});
    press(pad, SDL_CONTROLLER_BUTTON_B, false);
    EXPECT_TRUE(heldCodes().empty());
    platformSetDrivingKeys(DEFAULT_DRIVING_KEYS);
}

TEST_F(SdlPads, KeyAndButtonOnTheSameCodeHoldUntilBothLetGo) {
    const VirtualPad pad = plug();
    pushKey(SDL_SCANCODE_UP, true);
    press(pad, SDL_CONTROLLER_BUTTON_A, true);
    moveAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);  // a second input of the same pad
    press(pad, SDL_CONTROLLER_BUTTON_A, false);
    EXPECT_TRUE(isKeyHeld(SCAN_UP));
    moveAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
    EXPECT_TRUE(isKeyHeld(SCAN_UP));  // the key still holds it
    pushKey(SDL_SCANCODE_UP, false);
    pump();
    EXPECT_FALSE(isKeyHeld(SCAN_UP));

    press(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    pushKey(SDL_SCANCODE_LEFT, true);
    pushKey(SDL_SCANCODE_LEFT, false);
    pump();
    EXPECT_TRUE(isKeyHeld(SCAN_LEFT));  // the button still holds it
    // Losing the focus lets go of keys, not of buttons still pressed.
    pushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    pump();
    EXPECT_TRUE(isKeyHeld(SCAN_LEFT));
    press(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
    EXPECT_FALSE(isKeyHeld(SCAN_LEFT));
}

TEST_F(SdlPads, PadsPluggedInAndOutTakeTheLowestFreeSlot) {
    const VirtualPad a = plug();
    const VirtualPad b = plug();
    press(a, SDL_CONTROLLER_BUTTON_A, true);
    press(b, SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(heldCodes(), (std::set<int>{SCAN_UP, SCAN_W}));

    // Unplugged while held: its codes are let go; the second pad stays player 2.
    unplug(a);
    EXPECT_EQ(heldCodes(), std::set<int>{SCAN_W});

    const VirtualPad c = plug();  // player 1 again
    press(c, SDL_CONTROLLER_BUTTON_B, true);
    EXPECT_EQ(heldCodes(), (std::set<int>{SCAN_DOWN, SCAN_W}));
    press(c, SDL_CONTROLLER_BUTTON_B, false);

    // A third pad waits, then takes the slot the next unplugged pad frees.
    const VirtualPad d = plug();
    press(d, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    EXPECT_EQ(heldCodes(), std::set<int>{SCAN_W});
    unplug(b);
    pump();
    press(d, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
    press(d, SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    EXPECT_EQ(heldCodes(), std::set<int>{SCAN_A});
    press(d, SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
    press(c, SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    EXPECT_EQ(heldCodes(), std::set<int>{SCAN_LEFT});
    press(c, SDL_CONTROLLER_BUTTON_DPAD_LEFT, false);
    EXPECT_TRUE(heldCodes().empty());
}

// A pad SDL has no mapping for is listed, not set up, and reports its raw
// presses; a mapping in SDL's own format makes it a player's pad at once,
// its buttons, hat and stick driving as the mapping says.
TEST_F(SdlPads, APadSdlDoesNotKnowBecomesUsableThroughAMapping) {
    // A model of its own (SDL finds no mapping for a virtual joystick's
    // name-made GUID at all).
    SDL_VirtualJoystickDesc model{};
    model.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    model.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    model.naxes = 2;
    model.nbuttons = 8;
    model.nhats = 1;
    model.vendor_id = 0x1234;
    model.product_id = 0x5678;
    model.name = "Odd pad";
    const int index = SDL_JoystickAttachVirtualEx(&model);
    ASSERT_GE(index, 0) << SDL_GetError();
    VirtualPad pad;
    pad.joystick = SDL_JoystickOpen(index);
    pad.id = SDL_JoystickInstanceID(pad.joystick);
    plugged.push_back(pad);
    pump();
    ASSERT_FALSE(SDL_IsGameController(index)) << "a virtual joystick of no type has no mapping";
    std::vector<PadInfo> pads = platformPads();
    ASSERT_EQ(pads.size(), 1u);
    EXPECT_FALSE(pads[0].mapped);
    EXPECT_EQ(pads[0].player, 0);
    EXPECT_EQ(pads[0].guid.size(), 32u);
    EXPECT_EQ(platformPadMapping(pads[0].guid), "");

    // Its raw presses, for choosing buttons: a button, a hat's direction,
    // an axis pushed past half its range (each once).
    PadPress press;
    while (platformTakePadPress(press)) {
    }
    SDL_JoystickSetVirtualButton(pad.joystick, 6, SDL_PRESSED);
    SDL_JoystickSetVirtualHat(pad.joystick, 0, SDL_HAT_LEFT);
    SDL_JoystickSetVirtualAxis(pad.joystick, 1, -30000);
    pump();
    SDL_JoystickSetVirtualAxis(pad.joystick, 1, -31000);
    SDL_JoystickSetVirtualButton(pad.joystick, 6, SDL_RELEASED);
    SDL_JoystickSetVirtualHat(pad.joystick, 0, SDL_HAT_CENTERED);
    SDL_JoystickSetVirtualAxis(pad.joystick, 1, 0);
    pump();
    std::multiset<std::string> pressed;  // in the order SDL reports them
    while (platformTakePadPress(press)) {
        EXPECT_EQ(press.padId, pad.id);
        pressed.insert(padSourceText(press.source));
    }
    EXPECT_EQ(pressed, (std::multiset<std::string>{"b6", "h0.8", "-a1"}));
    EXPECT_TRUE(heldCodes().empty());
    EXPECT_TRUE(drainTypedKeys().empty());

    const std::string mapping = pads[0].guid + ",Odd pad,a:b6,b:b2,dpleft:h0.8,dpright:h0.2,leftx:a1~,back:b0,";
    ASSERT_TRUE(platformSetPadMapping(mapping));
    pump();
    pads = platformPads();
    ASSERT_EQ(pads.size(), 1u);
    EXPECT_TRUE(pads[0].mapped);
    EXPECT_EQ(pads[0].player, 1);
    PadMapping read;
    std::string problem;
    ASSERT_TRUE(parsePadMapping(platformPadMapping(pads[0].guid), read, problem)) << problem;
    EXPECT_EQ(padSourceText(read.targets[PAD_A]), "b6");
    EXPECT_EQ(padSourceText(read.targets[padAxisTarget(PAD_LEFT_X)]), "a1~");

    idleWait();  // waiting for input: the buttons type menu keys
    SDL_JoystickSetVirtualButton(pad.joystick, 6, SDL_PRESSED);
    pump();
    EXPECT_EQ(heldCodes(), std::set<int>{SCAN_UP});
    EXPECT_EQ(drainTypedKeys(), std::vector<std::string>{KEY_ENTER});
    SDL_JoystickSetVirtualButton(pad.joystick, 6, SDL_RELEASED);
    SDL_JoystickSetVirtualHat(pad.joystick, 0, SDL_HAT_LEFT);
    pump();
    EXPECT_EQ(heldCodes(), std::set<int>{SCAN_LEFT});
    SDL_JoystickSetVirtualHat(pad.joystick, 0, SDL_HAT_CENTERED);
    SDL_JoystickSetVirtualAxis(pad.joystick, 1, -32768);  // turned round: to the right
    pump();
    EXPECT_EQ(heldCodes(), std::set<int>{SCAN_RIGHT});
    SDL_JoystickSetVirtualAxis(pad.joystick, 1, 0);
    pump();
    EXPECT_TRUE(heldCodes().empty());
}

// The usual case: the pad is there before the game starts.
TEST(SdlPadsAtStart, PadPluggedInBeforeTheGameStartsDrivesPlayerOne) {
    runInFreshProcess([] {
        useDummyDrivers();
        CHILD_CHECK(SDL_InitSubSystem(SDL_INIT_JOYSTICK) == 0);
        const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER,
                                                    SDL_CONTROLLER_AXIS_MAX,
                                                    SDL_CONTROLLER_BUTTON_MAX, 0);
        CHILD_CHECK(index >= 0);
        SDL_Joystick* joystick = SDL_JoystickOpen(index);
        CHILD_CHECK(joystick != nullptr);
        CHILD_CHECK(readTypedKey().empty());  // the backend starts, finds the pad
        SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, SDL_PRESSED);
        pump();
        CHILD_CHECK(isKeyHeld(SCAN_UP));
        CHILD_CHECK(readTypedKey() == KEY_ENTER);
        SDL_JoystickSetVirtualButton(joystick, SDL_CONTROLLER_BUTTON_A, SDL_RELEASED);
        pump();
        CHILD_CHECK(!isKeyHeld(SCAN_UP));
    });
}

}  // namespace
