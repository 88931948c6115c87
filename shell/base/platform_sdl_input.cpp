// The SDL backend's keyboard and events: set-1 scancodes with hold counts,
// the typed-key queue (text input mapped to code page 437, navigation keys
// from key-downs), the keyboard's focus (a race pauses while it is away),
// and the event pump that hands window, render and pad events to their own
// services.
#include <SDL.h>

#include <cstddef>
#include <deque>
#include <string>

#include "shell/base/last_presses.h"
#include "shell/base/platform.h"
#include "shell/base/platform_sdl.h"
#include "shell/base/platform_sdl_pad.h"

namespace {

// ---- keyboard ----

// PC set-1 code of a key (the extended E0 keys share their base code), or 0.
int set1Code(SDL_Scancode key) {
    static constexpr uint8_t LETTERS[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                            49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    if (key >= SDL_SCANCODE_A && key <= SDL_SCANCODE_Z) return LETTERS[key - SDL_SCANCODE_A];
    if (key >= SDL_SCANCODE_1 && key <= SDL_SCANCODE_0) return 2 + (key - SDL_SCANCODE_1);
    if (key >= SDL_SCANCODE_F1 && key <= SDL_SCANCODE_F10) return 59 + (key - SDL_SCANCODE_F1);
    switch (key) {
        case SDL_SCANCODE_ESCAPE: return 1;
        case SDL_SCANCODE_MINUS: return 12;
        case SDL_SCANCODE_EQUALS: return 13;
        case SDL_SCANCODE_BACKSPACE: return 14;
        case SDL_SCANCODE_TAB: return 15;
        case SDL_SCANCODE_LEFTBRACKET: return 26;
        case SDL_SCANCODE_RIGHTBRACKET: return 27;
        case SDL_SCANCODE_RETURN: return 28;
        case SDL_SCANCODE_KP_ENTER: return 28;
        case SDL_SCANCODE_LCTRL: return 29;
        case SDL_SCANCODE_RCTRL: return 29;
        case SDL_SCANCODE_SEMICOLON: return 39;
        case SDL_SCANCODE_APOSTROPHE: return 40;
        case SDL_SCANCODE_GRAVE: return 41;
        case SDL_SCANCODE_LSHIFT: return 42;
        case SDL_SCANCODE_BACKSLASH: return 43;
        case SDL_SCANCODE_NONUSHASH: return 43;
        case SDL_SCANCODE_COMMA: return 51;
        case SDL_SCANCODE_PERIOD: return 52;
        case SDL_SCANCODE_SLASH: return 53;
        case SDL_SCANCODE_KP_DIVIDE: return 53;
        case SDL_SCANCODE_RSHIFT: return 54;
        case SDL_SCANCODE_KP_MULTIPLY: return 55;
        case SDL_SCANCODE_PRINTSCREEN: return 55;
        case SDL_SCANCODE_LALT: return 56;
        case SDL_SCANCODE_RALT: return 56;
        case SDL_SCANCODE_SPACE: return 57;
        case SDL_SCANCODE_CAPSLOCK: return 58;
        case SDL_SCANCODE_NUMLOCKCLEAR: return 69;
        case SDL_SCANCODE_SCROLLLOCK: return 70;
        case SDL_SCANCODE_KP_7: return 71;
        case SDL_SCANCODE_HOME: return 71;
        case SDL_SCANCODE_KP_8: return 72;
        case SDL_SCANCODE_UP: return 72;
        case SDL_SCANCODE_KP_9: return 73;
        case SDL_SCANCODE_PAGEUP: return 73;
        case SDL_SCANCODE_KP_MINUS: return 74;
        case SDL_SCANCODE_KP_4: return 75;
        case SDL_SCANCODE_LEFT: return 75;
        case SDL_SCANCODE_KP_5: return 76;
        case SDL_SCANCODE_KP_6: return 77;
        case SDL_SCANCODE_RIGHT: return 77;
        case SDL_SCANCODE_KP_PLUS: return 78;
        case SDL_SCANCODE_KP_1: return 79;
        case SDL_SCANCODE_END: return 79;
        case SDL_SCANCODE_KP_2: return 80;
        case SDL_SCANCODE_DOWN: return 80;
        case SDL_SCANCODE_KP_3: return 81;
        case SDL_SCANCODE_PAGEDOWN: return 81;
        case SDL_SCANCODE_KP_0: return 82;
        case SDL_SCANCODE_INSERT: return 82;
        case SDL_SCANCODE_KP_PERIOD: return 83;
        case SDL_SCANCODE_DELETE: return 83;
        case SDL_SCANCODE_NONUSBACKSLASH: return 86;
        case SDL_SCANCODE_F11: return 87;
        case SDL_SCANCODE_F12: return 88;
        case SDL_SCANCODE_LGUI: return 91;
        case SDL_SCANCODE_RGUI: return 92;
        case SDL_SCANCODE_APPLICATION: return 93;
        default: return 0;
    }
}

// Several physical keys share a set-1 code (both Ctrl keys, Up and keypad 8),
// so a code is held while any of its keys is down. A gamepad is one more
// source (platform_sdl_pad.cpp): its buttons call holdCode and queueTypedKey.
bool keyDown[SDL_NUM_SCANCODES] = {};
int heldCount[128] = {};

void holdCode(int code, bool down) {
    if (code <= 0 || code >= 128) return;
    heldCount[code] += down ? 1 : -1;
    if (heldCount[code] < 0) heldCount[code] = 0;
}

void setKeyDown(SDL_Scancode key, bool down) {
    if (key < 0 || key >= SDL_NUM_SCANCODES || keyDown[key] == down) return;
    keyDown[key] = down;
    holdCode(set1Code(key), down);
}

// ---- the keyboard's focus ----

// When the window loses the focus SDL lets go of every held key, with
// key-ups just before it says so, and when the focus comes back it presses
// none of them again: a key still held then shows only by its auto-repeat,
// whose first key-down looks like a fresh press. So a key held when the
// focus went is held over: until it is let go, its key-downs hold it again
// but type nothing, and a throttle held through a pause does not end it.
bool heldOver[SDL_NUM_SCANCODES] = {};
// The key-ups taken since the last other event: those SDL sends as the focus
// goes come straight before the focus-lost event, within its millisecond.
struct KeyUp {
    SDL_Scancode key;
    Uint32 timestamp;
};
KeyUp keyUpsInARow[SDL_NUM_SCANCODES];
int keyUpsInARowCount = 0;
// From a focus-lost event until the pump after the focus came back, so that
// a race sees a loss even when the focus was back within the same pump.
bool focusAway = false;
bool focusBack = false;

bool isHeldOver(SDL_Scancode key) { return key >= 0 && key < SDL_NUM_SCANCODES && heldOver[key]; }

void noteKeyUp(const SDL_KeyboardEvent& up) {
    const SDL_Scancode key = up.keysym.scancode;
    if (key < 0 || key >= SDL_NUM_SCANCODES) return;
    heldOver[key] = false;
    if (keyUpsInARowCount < SDL_NUM_SCANCODES) keyUpsInARow[keyUpsInARowCount++] = KeyUp{key, up.timestamp};
    setKeyDown(key, false);
}


// Auto-repeat entries are dropped once this many entries wait unread: a race
// takes one entry per frame, slower than a fast repeat, and an unbounded
// backlog of held arrows would delay a "p" by seconds. Real presses are
// always queued.
constexpr size_t REPEAT_BACKLOG_LIMIT = 4;

std::deque<std::string> typedKeys;
// A text event belongs to the key-down before it.
bool lastKeyDownRepeated = false;
bool lastKeyDownHeldOver = false;

void queueTypedKey(std::string entry, bool repeated) {
    if (repeated && typedKeys.size() >= REPEAT_BACKLOG_LIMIT) return;
    typedKeys.push_back(std::move(entry));
}

// Unicode of code page 437's characters 128..255. Character 255 (no-break
// space) is left out on purpose: alone it would look like the first half of
// a two-character navigation entry.
constexpr uint16_t CP437_UPPER[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x0000};

int cp437FromUnicode(uint32_t codePoint) {
    if (codePoint >= 32 && codePoint <= 126) return static_cast<int>(codePoint);
    if (codePoint == 0) return -1;
    for (int i = 0; i < 128; ++i)
        if (CP437_UPPER[i] == codePoint) return 128 + i;
    return -1;
}

// Decodes one UTF-8 sequence at p; returns its length, or 0 when malformed
// (the caller then skips one byte).
int decodeUtf8(const unsigned char* p, uint32_t& codePoint) {
    int length = 0;
    uint32_t minimum = 0;
    if (p[0] < 0x80) {
        codePoint = p[0];
        return 1;
    } else if ((p[0] & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, codePoint = p[0] & 0x1F;
    } else if ((p[0] & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, codePoint = p[0] & 0x0F;
    } else if ((p[0] & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, codePoint = p[0] & 0x07;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        codePoint = codePoint << 6 | (p[i] & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

void queueText(const char* text, bool repeated) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        uint32_t codePoint = 0;
        const int length = decodeUtf8(p, codePoint);
        if (length == 0) {
            ++p;
            continue;
        }
        p += length;
        const int c = cp437FromUnicode(codePoint);
        if (c >= 0) queueTypedKey(std::string(1, static_cast<char>(c)), repeated);
    }
}

// The typed entry of a key-down that has no text of its own ("" for keys
// whose characters come as text input, so nothing is queued twice).
std::string entryForKey(const SDL_Keysym& keysym) {
    // Keypad digits navigate when Num Lock is off and type (as text) when on.
    const bool keypadNavigates = (keysym.mod & KMOD_NUM) == 0;
    switch (keysym.scancode) {
        case SDL_SCANCODE_BACKSPACE: return KEY_BACKSPACE;
        case SDL_SCANCODE_TAB: return KEY_TAB;
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_KP_ENTER: return KEY_ENTER;
        case SDL_SCANCODE_ESCAPE: return KEY_ESCAPE;
        case SDL_SCANCODE_RIGHT: return KEY_RIGHT;
        case SDL_SCANCODE_LEFT: return KEY_LEFT;
        case SDL_SCANCODE_UP: return KEY_UP;
        case SDL_SCANCODE_DOWN: return KEY_DOWN;
        case SDL_SCANCODE_INSERT: return KEY_INSERT;
        case SDL_SCANCODE_DELETE: return KEY_DELETE;
        case SDL_SCANCODE_KP_6: return keypadNavigates ? KEY_RIGHT : "";
        case SDL_SCANCODE_KP_4: return keypadNavigates ? KEY_LEFT : "";
        case SDL_SCANCODE_KP_8: return keypadNavigates ? KEY_UP : "";
        case SDL_SCANCODE_KP_2: return keypadNavigates ? KEY_DOWN : "";
        case SDL_SCANCODE_KP_0: return keypadNavigates ? KEY_INSERT : "";
        case SDL_SCANCODE_KP_PERIOD: return keypadNavigates ? KEY_DELETE : "";
        default: return "";
    }
}

// ---- events ----

bool screenshotAsked = false;

// The last few presses, for a player choosing a driving key.
LastPresses<KeyPress> keyPresses;

void noteKeyPress(const SDL_Keysym& keysym) {
    keyPresses.note(KeyPress{keysym.scancode == SDL_SCANCODE_F12 ? SCAN_F12 : set1Code(keysym.scancode),
                             (keysym.mod & KMOD_ALT) != 0});
}

void handleKeyDown(const SDL_KeyboardEvent& key) {
    lastKeyDownHeldOver = isHeldOver(key.keysym.scancode);
    if (lastKeyDownHeldOver) {
        setKeyDown(key.keysym.scancode, true);
        return;
    }
    const bool repeated = key.repeat != 0;
    if (!repeated) noteKeyPress(key.keysym);
    // The screenshot key belongs to the shell alone: never held, never typed.
    if (key.keysym.scancode == SDL_SCANCODE_F12) {
        if (!repeated) screenshotAsked = true;
        return;
    }
    setKeyDown(key.keysym.scancode, true);
    lastKeyDownRepeated = repeated;
    const bool enter =
        key.keysym.scancode == SDL_SCANCODE_RETURN || key.keysym.scancode == SDL_SCANCODE_KP_ENTER;
    if (enter && (key.keysym.mod & KMOD_ALT) != 0) {
        if (!repeated) toggleFullScreen();
        return;
    }
    std::string entry = entryForKey(key.keysym);
    if (!entry.empty()) queueTypedKey(std::move(entry), repeated);
}

}  // namespace

bool quit = false;

void keyboardFocusLost(Uint32 timestamp) {
    for (int i = 0; i < keyUpsInARowCount; ++i)
        if (timestamp - keyUpsInARow[i].timestamp <= 1) heldOver[keyUpsInARow[i].key] = true;
    // Key-ups go to whichever window has the focus now: any key SDL left
    // held is let go here.
    for (int key = 0; key < SDL_NUM_SCANCODES; ++key) {
        heldOver[key] = heldOver[key] || keyDown[key];
        setKeyDown(static_cast<SDL_Scancode>(key), false);
    }
    focusAway = true;
    focusBack = false;
}

void keyboardFocusGained() { focusBack = focusAway; }

void handleEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT:
            quit = true;
            break;
        case SDL_KEYDOWN:
            handleKeyDown(event.key);
            break;
        case SDL_KEYUP:
            noteKeyUp(event.key);
            return;
        case SDL_TEXTINPUT:
            if (!lastKeyDownHeldOver) queueText(event.text.text, lastKeyDownRepeated);
            break;
        case SDL_WINDOWEVENT:
            handleWindowEvent(event.window);
            break;
        case SDL_RENDER_DEVICE_RESET:
            resetRenderTextures(true);
            break;
        case SDL_RENDER_TARGETS_RESET:
            resetRenderTextures(false);
            break;
        case SDL_AUDIODEVICEREMOVED:
            handleAudioDeviceRemoved(event.adevice);
            break;
        default:
            handlePadEvent(event);
            break;
    }
    keyUpsInARowCount = 0;
}

// Takes every queued event in order, so a key pressed and released between
// two polls still types and still ends up released.
void pumpEvents() {
    ensureSdl();
    if (!waitingForFirstPicture()) startPads();
    if (focusBack) focusAway = focusBack = false;
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) handleEvent(event);
    retryLostAudio();
}

// ---- for the gamepads (platform_sdl_pad.h) ----

void sdlHoldCode(int code, bool down) { holdCode(code, down); }
void sdlQueueTypedKey(const std::string& entry) { queueTypedKey(entry, false); }

bool isKeyHeld(int scancode) {
    return scancode >= 0 && scancode < 128 && heldCount[scancode] > 0;
}

std::string readTypedKey() {
    pumpEvents();
    if (typedKeys.empty()) return "";
    std::string key = std::move(typedKeys.front());
    typedKeys.pop_front();
    return key;
}

bool typedKeysWaiting() { return !typedKeys.empty(); }

bool platformTakeKeyPress(KeyPress& press) {
    pumpEvents();
    return keyPresses.take(press);
}

// Out of the player's sight as far as a race goes while the keyboard is
// elsewhere: the race would run on with the keys they hold let go.
bool screenHidden() { return focusAway; }

bool takeScreenshotRequest() {
    const bool asked = screenshotAsked;
    screenshotAsked = false;
    return asked;
}

bool quitRequested() {
    const bool signalled = endSignalled();
    return quit || signalled;
}
