// The browser backend's keyboard and pads. The page turns the browser's key
// events into set-1 codes held and released and into typed entries (code
// page 437 characters, navigation keys), and queues them; they are taken
// here in order at every pump, so a key pressed and released between two
// polls still types and still ends up released. Pads are read from the
// browser's gamepad interface at every pump and hold the players' own keys,
// as on the desktop: the first two pads are player 1 and player 2. The
// page's on-screen controls come as one more pad, always player 1's, and a
// tap on the picture as a typed entry.
#include <bitset>
#include <deque>
#include <string>

#include "shell/base/platform.h"
#include "shell/base/platform_web_parts.h"

namespace {

constexpr int CODE_COUNT = 128;

// Several sources hold one code (two physical keys, a key and a button):
// it stays held until every one has let go.
int heldCount[CODE_COUNT] = {};

void holdCode(int code, bool down) {
    if (code <= 0 || code >= CODE_COUNT) return;
    heldCount[code] += down ? 1 : -1;
    if (heldCount[code] < 0) heldCount[code] = 0;
}

// Auto-repeat entries are dropped once this many wait unread: a race takes
// one entry a frame, and a backlog of held arrows would delay a "p".
constexpr size_t REPEAT_BACKLOG_LIMIT = 4;
std::deque<std::string> typedKeys;

void queueTypedKey(std::string entry, bool repeated) {
    if (repeated && typedKeys.size() >= REPEAT_BACKLOG_LIMIT) return;
    typedKeys.push_back(std::move(entry));
}

// An entry from the page: 0..255 one character, 256 + code a navigation key,
// 512 + region + 1 a tap (512 alone: outside every region).
std::string entryText(int32_t entry) {
    if (entry >= 512) return tapEntry(entry - 513);
    if (entry >= 256) return std::string{'\xff', static_cast<char>(entry - 256)};
    return std::string(1, static_cast<char>(entry));
}

// ---- pads: the browser's standard mapping ----

constexpr int PLAYER_SLOTS = 2;
constexpr int32_t STICK_DEAD_ZONE = 1000 / 3;
constexpr int32_t TRIGGER_PRESSED = 1000 / 2;
enum PadButton {
    BUTTON_A = 0, BUTTON_B = 1, BUTTON_X = 2, BUTTON_LEFT_SHOULDER = 4, BUTTON_RIGHT_SHOULDER = 5,
    BUTTON_BACK = 8, BUTTON_START = 9, BUTTON_DPAD_DOWN = 13, BUTTON_DPAD_LEFT = 14,
    BUTTON_DPAD_RIGHT = 15,
};

struct Pad {
    int32_t browserIndex = -1;  // -1: the slot is free
    uint32_t buttons = 0;
    std::bitset<CODE_COUNT> held;
};
Pad pads[PLAYER_SLOTS];
bool racing = false;
// The keys each player's pad holds, as the settings give them.
DrivingKeys padDrivingKeys[PLAYER_SLOTS] = {DEFAULT_DRIVING_KEYS[0], DEFAULT_DRIVING_KEYS[1]};

bool pressed(uint32_t buttons, int button) { return (buttons >> button & 1u) != 0; }

std::bitset<CODE_COUNT> codesWanted(uint32_t buttons, int32_t stickX, int32_t leftTrigger,
                                    int32_t rightTrigger, int slot) {
    const DrivingKeys& codes = padDrivingKeys[slot];
    std::bitset<CODE_COUNT> wanted;
    wanted[codes.left] = pressed(buttons, BUTTON_DPAD_LEFT) || stickX < -STICK_DEAD_ZONE;
    wanted[codes.right] = pressed(buttons, BUTTON_DPAD_RIGHT) || stickX > STICK_DEAD_ZONE;
    wanted[codes.throttle] = pressed(buttons, BUTTON_A) || rightTrigger > TRIGGER_PRESSED;
    wanted[codes.brake] =
        pressed(buttons, BUTTON_B) || pressed(buttons, BUTTON_X) || leftTrigger > TRIGGER_PRESSED;
    wanted[SCAN_ESCAPE] = pressed(buttons, BUTTON_BACK);
    wanted[SCAN_P] = pressed(buttons, BUTTON_START);
    return wanted;
}

void holdOnly(Pad& pad, const std::bitset<CODE_COUNT>& wanted) {
    const std::bitset<CODE_COUNT> changed = pad.held ^ wanted;
    for (int code = 0; code < CODE_COUNT; ++code)
        if (changed[code]) holdCode(code, wanted[code]);
    pad.held = wanted;
}

std::string entryForPress(int button) {
    if (button == BUTTON_BACK) return KEY_ESCAPE;
    if (racing) return button == BUTTON_START ? "p" : "";
    switch (button) {
        case BUTTON_DPAD_DOWN:
        case BUTTON_DPAD_RIGHT:
        case BUTTON_LEFT_SHOULDER:
        case BUTTON_RIGHT_SHOULDER: return KEY_TAB;
        case BUTTON_A:
        case BUTTON_START: return KEY_ENTER;
        default: return "";
    }
}

int slotOf(int32_t browserIndex) {
    for (int slot = 0; slot < PLAYER_SLOTS; ++slot)
        if (pads[slot].browserIndex == browserIndex) return slot;
    return -1;
}

// One report of a pad's buttons, stick and triggers: presses type their
// entries, and the pad holds what it pushes now.
void takeReport(Pad& pad, const int32_t* p, int keysOf) {
    const auto buttons = static_cast<uint32_t>(p[2]);
    const uint32_t newlyPressed = buttons & ~pad.buttons;
    pad.buttons = buttons;
    for (int b = 0; b < 32; ++b) {
        if (!pressed(newlyPressed, b)) continue;
        std::string entry = entryForPress(b);
        if (!entry.empty()) queueTypedKey(std::move(entry), false);
    }
    holdOnly(pad, codesWanted(buttons, p[3], p[4], p[5], keysOf));
}

// The page's own controls on a touch screen: player 1's, beside any pads,
// and never taking a pad's slot.
constexpr int32_t KIND_TOUCH = 1;
Pad touchControls;

// A pad takes the lowest free slot when it first shows; one that has gone
// frees its slot for a pad that waits.
void readPads() {
    constexpr int MOST = 4;
    int32_t report[8 * MOST];
    const int32_t count = rw_pads(report, MOST);
    bool seen[PLAYER_SLOTS] = {};
    bool touchSeen = false;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t* p = report + 8 * i;
        if (p[6] == KIND_TOUCH) {
            touchSeen = true;
            takeReport(touchControls, p, 0);
            continue;
        }
        int slot = slotOf(p[0]);
        if (slot < 0) {
            for (int s = 0; s < PLAYER_SLOTS && slot < 0; ++s)
                if (pads[s].browserIndex < 0 && !seen[s]) slot = s;
            if (slot < 0) continue;
            pads[slot] = Pad{};
            pads[slot].browserIndex = p[0];
            pads[slot].buttons = static_cast<uint32_t>(p[2]);  // held at plugging: not a press
        }
        seen[slot] = true;
        takeReport(pads[slot], p, slot);
    }
    for (int slot = 0; slot < PLAYER_SLOTS; ++slot) {
        if (seen[slot] || pads[slot].browserIndex < 0) continue;
        holdOnly(pads[slot], {});
        pads[slot] = Pad{};
    }
    if (!touchSeen) {
        holdOnly(touchControls, {});
        touchControls = Pad{};
    }
}

}  // namespace

void webPumpEvents() {
    int32_t event[4];
    while (rw_next_event(event) != 0) {
        switch (event[0]) {
            case 1: holdCode(event[1], true); break;
            case 2: holdCode(event[1], false); break;
            case 3: queueTypedKey(entryText(event[2]), event[3] != 0); break;
            case 4:
                // The page lost the focus: key-ups go elsewhere now.
                for (int& count : heldCount) count = 0;
                for (Pad& pad : pads) pad.held.reset();
                touchControls.held.reset();
                break;
            default: break;
        }
    }
    readPads();
}

bool webTypedKeysWaiting() { return !typedKeys.empty(); }
void webSetPadsRacing(bool inRace) { racing = inRace; }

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

bool isKeyHeld(int scancode) {
    return scancode >= 0 && scancode < CODE_COUNT && heldCount[scancode] > 0;
}

// F12 is the page's own: it saves the picture shown as a download there, so
// the game is never asked to write a file for it.
bool takeScreenshotRequest() { return false; }

std::string readTypedKey() {
    webPumpEvents();
    if (typedKeys.empty()) return "";
    std::string key = std::move(typedKeys.front());
    typedKeys.pop_front();
    return key;
}
