// Keyboard key names as SDL spells them ("Up", "W", "Left Ctrl",
// "Keypad 8", ...) and the keyboard service's set-1 scancode each key holds.
// Plain data, so settings are read the same way with or without SDL. Keys
// that share a scancode (Up and Keypad 8, both Ctrl keys) act as one key.
#pragma once
#include <string>

struct KeyName {
    const char* name;
    int scancode;
};

// Every name the settings accept, in the keyboard's order; of names that
// share a scancode, the one the game writes comes first.
extern const KeyName KEY_NAMES[];
extern const int KEY_NAME_COUNT;

// The scancode of a key name, compared without regard to case; 0 when the
// name is not a key the keyboard service reports.
int scancodeForKeyName(const std::string& name);
// The name the game writes for a scancode: of the keys that share it, the
// one a player would look for first (Up, not Keypad 8); "" for none.
std::string keyNameForScancode(int scancode);
