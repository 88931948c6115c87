// Gamepads through SDL's game-controller API. Up to two pads are assigned to
// player slots (the lowest free slot on plugging in); each slot holds that
// player's driving keys and types the menu's keys as shell/base/pad_input.h
// says. A third pad waits unassigned until a slot is freed. A pad SDL has
// no mapping for is opened as a plain joystick: it is listed, and its raw
// presses reported, so that the player can map its buttons; a mapping given
// (SDL's own format) makes it a game controller like any other. Every pad's
// raw presses are reported for remapping.
#include "shell/base/platform_sdl_pad.h"

#include <algorithm>
#include <bitset>
#include <cstdlib>
#include <map>
#include <vector>

#include "shell/base/last_presses.h"
#include "shell/base/pad_input.h"
#include "shell/base/platform.h"
#include "shell/base/platform_sdl.h"

namespace {

// The ground services number the controller's inputs as SDL does.
static_assert(int{SDL_CONTROLLER_BUTTON_A} == int{PAD_A} && int{SDL_CONTROLLER_BUTTON_BACK} == int{PAD_BACK} &&
              int{SDL_CONTROLLER_BUTTON_START} == int{PAD_START} &&
              int{SDL_CONTROLLER_BUTTON_DPAD_RIGHT} == int{PAD_DPAD_RIGHT});
static_assert(int{SDL_CONTROLLER_AXIS_LEFTX} == int{PAD_LEFT_X} &&
              int{SDL_CONTROLLER_AXIS_TRIGGERRIGHT} == int{PAD_RIGHT_TRIGGER});

DrivingKeys padDrivingKeys[2] = {DEFAULT_DRIVING_KEYS[0], DEFAULT_DRIVING_KEYS[1]};
int32_t deadZonePercent = DEFAULT_PAD_DEAD_ZONE;

constexpr int PLAYER_SLOTS = 2;
// A raw axis counts as let go again once back this near its rest.
constexpr int32_t AXIS_LET_GO = 32768 / 4;

struct Pad {
    SDL_GameController* controller = nullptr;
    SDL_JoystickID id = -1;
    PadState state;
    std::bitset<PAD_CODE_COUNT> held;  // codes this pad holds now
};

Pad pads[PLAYER_SLOTS];
bool racing = false;

// Every opened joystick's raw inputs as last reported, for its presses.
struct RawTrack {
    SDL_Joystick* ownHandle = nullptr;  // opened here as a plain joystick (no mapping)
    int16_t rest[PAD_RAW_AXES] = {};
    bool pushed[PAD_RAW_AXES] = {};
    uint8_t hats[PAD_RAW_HATS] = {};
};
std::map<SDL_JoystickID, RawTrack> tracks;
LastPresses<PadPress> presses;
// The mapping each model had of SDL, before the first change here.
std::map<std::string, std::string> ownMappings;
// Mappings given before SDL's pads were started (the player's file, read
// at start-up), added as they start.
std::vector<std::string> pendingMappings;

void notePress(SDL_JoystickID id, const PadSource& source) { presses.note(PadPress{id, source}); }

void track(SDL_Joystick* joystick, SDL_Joystick* ownHandle) {
    const SDL_JoystickID id = SDL_JoystickInstanceID(joystick);
    RawTrack& t = tracks[id];
    if (ownHandle != nullptr) t.ownHandle = ownHandle;
    const int axes = std::min(SDL_JoystickNumAxes(joystick), PAD_RAW_AXES);
    for (int a = 0; a < axes; ++a) {
        Sint16 initial = 0;
        if (!SDL_JoystickGetAxisInitialState(joystick, a, &initial)) initial = SDL_JoystickGetAxis(joystick, a);
        t.rest[a] = initial;
    }
}

void forget(SDL_JoystickID id) {
    const auto found = tracks.find(id);
    if (found == tracks.end()) return;
    if (found->second.ownHandle != nullptr) SDL_JoystickClose(found->second.ownHandle);
    tracks.erase(found);
}

void holdOnly(Pad& pad, const std::bitset<PAD_CODE_COUNT>& wanted) {
    const std::bitset<PAD_CODE_COUNT> changed = pad.held ^ wanted;
    for (int code = 0; code < PAD_CODE_COUNT; ++code)
        if (changed[code]) sdlHoldCode(code, wanted[code]);
    pad.held = wanted;
}

void holdWhatIsPushed(Pad& pad, int slot) {
    holdOnly(pad, padHeldCodes(pad.state, padDrivingKeys[slot], deadZonePercent));
}

void readState(Pad& pad) {
    for (int b = 0; b < PAD_BUTTON_COUNT; ++b)
        pad.state.buttons[b] =
            SDL_GameControllerGetButton(pad.controller, static_cast<SDL_GameControllerButton>(b)) != 0;
    for (int a = 0; a < PAD_AXIS_COUNT; ++a)
        pad.state.axes[a] = SDL_GameControllerGetAxis(pad.controller, static_cast<SDL_GameControllerAxis>(a));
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

// Every joystick is opened plain as well, so that its raw presses come even
// while it has no mapping or waits for a player.
void openPlain(int deviceIndex) {
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(deviceIndex);
    if (tracks.count(id) != 0) return;
    if (SDL_Joystick* joystick = SDL_JoystickOpen(deviceIndex)) track(joystick, joystick);
}

// Opens the pad at a device index into the lowest free slot, taking over
// whatever it already has pushed.
void assignPad(int deviceIndex) {
    if (!SDL_IsGameController(deviceIndex)) return;
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(deviceIndex);
    if (slotOf(id) >= 0) return;
    const int slot = freeSlot();
    if (slot < 0) return;
    SDL_GameController* controller = SDL_GameControllerOpen(deviceIndex);
    if (controller == nullptr) return;
    Pad& pad = pads[slot];
    pad.controller = controller;
    pad.id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    if (tracks.count(pad.id) == 0) track(SDL_GameControllerGetJoystick(controller), nullptr);
    readState(pad);
    holdWhatIsPushed(pad, slot);
}

// Every pad plugged in that has a mapping and no slot takes a free one.
void assignWaitingPads() {
    for (int index = 0; index < SDL_NumJoysticks(); ++index) assignPad(index);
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

void takeRawEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_JOYBUTTONDOWN:
            if (tracks.count(event.jbutton.which) != 0 && event.jbutton.button < PAD_RAW_BUTTONS)
                notePress(event.jbutton.which, PadSource{PadSource::BUTTON, event.jbutton.button});
            break;
        case SDL_JOYHATMOTION: {
            const auto found = tracks.find(event.jhat.which);
            if (found == tracks.end() || event.jhat.hat >= PAD_RAW_HATS) break;
            uint8_t& before = found->second.hats[event.jhat.hat];
            const auto pressedNow = static_cast<uint8_t>(event.jhat.value & ~before & 0x0F);
            before = event.jhat.value;
            for (uint8_t bit : {HAT_UP, HAT_RIGHT, HAT_DOWN, HAT_LEFT})
                if ((pressedNow & bit) != 0)
                    notePress(event.jhat.which, PadSource{PadSource::HAT, event.jhat.hat, bit});
            break;
        }
        case SDL_JOYAXISMOTION: {
            const auto found = tracks.find(event.jaxis.which);
            if (found == tracks.end() || event.jaxis.axis >= PAD_RAW_AXES) break;
            RawTrack& t = found->second;
            const int axis = event.jaxis.axis;
            PadSource source;
            if (!t.pushed[axis] && axisPushed(t.rest[axis], event.jaxis.value, source, event.jaxis.axis)) {
                t.pushed[axis] = true;
                notePress(event.jaxis.which, source);
            } else if (std::abs(int32_t{event.jaxis.value} - t.rest[axis]) < AXIS_LET_GO) {
                t.pushed[axis] = false;
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace

void startPads() {
    static bool started = false;
    if (started) return;
    started = true;
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        SDL_Log("ravolta: no gamepads: %s", SDL_GetError());
        return;
    }
    for (const std::string& mapping : pendingMappings) platformSetPadMapping(mapping);
    pendingMappings.clear();
}

void handlePadEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_JOYDEVICEADDED:
            openPlain(event.jdevice.which);
            break;
        case SDL_JOYDEVICEREMOVED:
            forget(event.jdevice.which);
            break;
        case SDL_CONTROLLERDEVICEADDED:
            assignPad(event.cdevice.which);
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            unassignPad(event.cdevice.which);
            break;
        case SDL_CONTROLLERDEVICEREMAPPED: {
            const int slot = slotOf(event.cdevice.which);
            if (slot < 0) break;
            readState(pads[slot]);
            holdWhatIsPushed(pads[slot], slot);
            break;
        }
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP: {
            const int slot = slotOf(event.cbutton.which);
            const int button = event.cbutton.button;
            if (slot < 0 || button >= PAD_BUTTON_COUNT) break;
            Pad& pad = pads[slot];
            const bool down = event.type == SDL_CONTROLLERBUTTONDOWN;
            const bool pressed = down && !pad.state.buttons[button];
            pad.state.buttons[button] = down;
            if (pressed) {
                const std::string entry = padTypedEntry(button, racing);
                if (!entry.empty()) sdlQueueTypedKey(entry);
            }
            holdWhatIsPushed(pad, slot);
            break;
        }
        case SDL_CONTROLLERAXISMOTION: {
            const int slot = slotOf(event.caxis.which);
            if (slot < 0 || event.caxis.axis >= PAD_AXIS_COUNT) break;
            pads[slot].state.axes[event.caxis.axis] = event.caxis.value;
            holdWhatIsPushed(pads[slot], slot);
            break;
        }
        default:
            takeRawEvent(event);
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
    for (int slot = 0; slot < PLAYER_SLOTS; ++slot)
        if (pads[slot].controller != nullptr) holdWhatIsPushed(pads[slot], slot);
}

void platformSetPadDeadZone(int32_t percent) {
    deadZonePercent = std::clamp(percent, 0, 100);
    for (int slot = 0; slot < PLAYER_SLOTS; ++slot)
        if (pads[slot].controller != nullptr) holdWhatIsPushed(pads[slot], slot);
}

std::vector<PadInfo> platformPads() {
    pumpEvents();
    std::vector<PadInfo> list;
    for (int index = 0; index < SDL_NumJoysticks(); ++index) {
        PadInfo info;
        info.id = SDL_JoystickGetDeviceInstanceID(index);
        info.mapped = SDL_IsGameController(index) == SDL_TRUE;
        const char* name = info.mapped ? SDL_GameControllerNameForIndex(index) : SDL_JoystickNameForIndex(index);
        info.name = name != nullptr ? name : "A pad";
        char guid[33] = {};
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), guid, sizeof guid);
        info.guid = guid;
        info.player = slotOf(info.id) + 1;
        list.push_back(info);
    }
    return list;
}

std::string platformPadMapping(const std::string& guid) {
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) return "";
    char* mapping = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(guid.c_str()));
    if (mapping == nullptr) return "";
    std::string text = mapping;
    SDL_free(mapping);
    return text;
}

std::string platformOwnPadMapping(const std::string& guid) {
    const auto found = ownMappings.find(guid);
    return found != ownMappings.end() ? found->second : platformPadMapping(guid);
}

bool platformSetPadMapping(const std::string& text) {
    PadMapping mapping;
    std::string problem;
    if (!parsePadMapping(text, mapping, problem)) return false;
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER) == 0) {
        pendingMappings.push_back(text);
        return true;
    }
    if (ownMappings.count(mapping.guid) == 0) ownMappings[mapping.guid] = platformPadMapping(mapping.guid);
    if (SDL_GameControllerAddMapping(text.c_str()) < 0) return false;
    // A pad that had none is a game controller now: it leaves the plain
    // joystick it was opened as and takes a free player.
    assignWaitingPads();
    return true;
}

bool platformTakePadPress(PadPress& press) {
    pumpEvents();
    return presses.take(press);
}
