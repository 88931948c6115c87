// Gamepads through SDL's game-controller API. Up to two pads are assigned to
// player slots (the lowest free slot on plugging in); each slot holds that
// player's driving keys while its buttons, stick or triggers are pushed:
//   steer        d-pad left/right or the left stick (beyond a third of its range)
//   throttle     A or the right trigger (beyond half its travel)
//   brake        B, X or the left trigger
//   Back         the Escape key (ends a race)
//   Start        holds P; in a race it types "p" (pause)
// While the game waits for input (the menu, a pause) the buttons type:
//   d-pad down or right, either shoulder -> Tab; A or Start -> Enter.
// A third pad waits unassigned until a slot is freed.
#include "shell/base/platform_sdl_pad.h"

#include <bitset>

#include "shell/base/platform.h"

namespace {

DrivingKeys padDrivingKeys[2] = {DEFAULT_DRIVING_KEYS[0], DEFAULT_DRIVING_KEYS[1]};

constexpr int PLAYER_SLOTS = 2;
constexpr int CODE_COUNT = 128;
constexpr int STICK_DEAD_ZONE = 32767 / 3;
constexpr int TRIGGER_PRESSED = 32767 / 2;


struct Pad {
    SDL_GameController* controller = nullptr;
    SDL_JoystickID id = -1;
    bool buttons[SDL_CONTROLLER_BUTTON_MAX] = {};
    Sint16 axes[SDL_CONTROLLER_AXIS_MAX] = {};
    std::bitset<CODE_COUNT> held;  // codes this pad holds now
};

Pad pads[PLAYER_SLOTS];
bool racing = false;

std::bitset<CODE_COUNT> codesWanted(const Pad& pad, int slot) {
    // The player's keys as the settings bound them, so pad and keyboard agree.
    const DrivingKeys& codes = padDrivingKeys[slot];
    const auto button = [&](SDL_GameControllerButton b) { return pad.buttons[b]; };
    const int stickX = pad.axes[SDL_CONTROLLER_AXIS_LEFTX];
    std::bitset<CODE_COUNT> wanted;
    wanted[codes.left] = button(SDL_CONTROLLER_BUTTON_DPAD_LEFT) || stickX < -STICK_DEAD_ZONE;
    wanted[codes.right] = button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || stickX > STICK_DEAD_ZONE;
    wanted[codes.throttle] = button(SDL_CONTROLLER_BUTTON_A) ||
                             pad.axes[SDL_CONTROLLER_AXIS_TRIGGERRIGHT] > TRIGGER_PRESSED;
    wanted[codes.brake] = button(SDL_CONTROLLER_BUTTON_B) || button(SDL_CONTROLLER_BUTTON_X) ||
                          pad.axes[SDL_CONTROLLER_AXIS_TRIGGERLEFT] > TRIGGER_PRESSED;
    wanted[SCAN_ESCAPE] = button(SDL_CONTROLLER_BUTTON_BACK);
    wanted[SCAN_P] = button(SDL_CONTROLLER_BUTTON_START);
    return wanted;
}

void holdOnly(Pad& pad, const std::bitset<CODE_COUNT>& wanted) {
    const std::bitset<CODE_COUNT> changed = pad.held ^ wanted;
    for (int code = 0; code < CODE_COUNT; ++code)
        if (changed[code]) sdlHoldCode(code, wanted[code]);
    pad.held = wanted;
}

std::string entryForPress(int button) {
    if (button == SDL_CONTROLLER_BUTTON_BACK) return KEY_ESCAPE;
    if (racing) return button == SDL_CONTROLLER_BUTTON_START ? "p" : "";
    switch (button) {
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
        case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
        case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return KEY_TAB;
        case SDL_CONTROLLER_BUTTON_A:
        case SDL_CONTROLLER_BUTTON_START: return KEY_ENTER;
        default: return "";
    }
}

int slotOf(SDL_JoystickID id) {
    for (int slot = 0; slot < PLAYER_SLOTS; ++slot)
        if (pads[slot].controller != nullptr && pads[slot].id == id) return slot;
    return -1;
}

int freeSlot() {
    for (int slot = 0; slot < PLAYER_SLOTS; ++slot)
        if (pads[slot].controller == nullptr) return slot;
    return -1;
}

// Opens the pad at a device index into the lowest free slot, taking over
// whatever it already has pushed.
void assignPad(int deviceIndex) {
    if (!SDL_IsGameController(deviceIndex)) return;
    if (slotOf(SDL_JoystickGetDeviceInstanceID(deviceIndex)) >= 0) return;
    const int slot = freeSlot();
    if (slot < 0) return;
    SDL_GameController* controller = SDL_GameControllerOpen(deviceIndex);
    if (controller == nullptr) return;
    Pad& pad = pads[slot];
    pad.controller = controller;
    pad.id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
        pad.buttons[b] =
            SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(b)) != 0;
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a)
        pad.axes[a] = SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>(a));
    holdOnly(pad, codesWanted(pad, slot));
}

void unassignPad(SDL_JoystickID id) {
    const int slot = slotOf(id);
    if (slot < 0) return;
    Pad& pad = pads[slot];
    holdOnly(pad, {});
    SDL_GameControllerClose(pad.controller);
    pad = Pad{};
    // A pad that found no slot when it came takes the one just freed.
    for (int index = 0; index < SDL_NumJoysticks(); ++index)
        if (SDL_JoystickGetDeviceInstanceID(index) != id) assignPad(index);
}

}  // namespace

void startPads() {
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
        SDL_Log("ravolta: no gamepads: %s", SDL_GetError());
}

void handlePadEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_CONTROLLERDEVICEADDED:
            assignPad(event.cdevice.which);
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            unassignPad(event.cdevice.which);
            break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP: {
            const int slot = slotOf(event.cbutton.which);
            const int button = event.cbutton.button;
            if (slot < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) break;
            Pad& pad = pads[slot];
            const bool down = event.type == SDL_CONTROLLERBUTTONDOWN;
            const bool pressed = down && !pad.buttons[button];
            pad.buttons[button] = down;
            if (pressed) {
                const std::string entry = entryForPress(button);
                if (!entry.empty()) sdlQueueTypedKey(entry);
            }
            holdOnly(pad, codesWanted(pad, slot));
            break;
        }
        case SDL_CONTROLLERAXISMOTION: {
            const int slot = slotOf(event.caxis.which);
            if (slot < 0 || event.caxis.axis >= SDL_CONTROLLER_AXIS_MAX) break;
            pads[slot].axes[event.caxis.axis] = event.caxis.value;
            holdOnly(pads[slot], codesWanted(pads[slot], slot));
            break;
        }
        default:
            break;
    }
}

void setPadsRacing(bool inRace) { racing = inRace; }

bool padHoldsDrivingKeys(int player) {
    if (player < 1 || player > PLAYER_SLOTS) return false;
    const int slot = player - 1;
    const DrivingKeys& codes = padDrivingKeys[slot];
    const auto& held = pads[slot].held;
    return held[codes.throttle] || held[codes.brake] || held[codes.left] || held[codes.right];
}

void platformSetDrivingKeys(const DrivingKeys keys[2]) {
    padDrivingKeys[0] = keys[0];
    padDrivingKeys[1] = keys[1];
}
