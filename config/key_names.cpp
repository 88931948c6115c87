// The key-name table: SDL's key names and the set-1 scancode the SDL
// backend holds for each (the extended keys share their base code).
#include "config/key_names.h"

#include <cctype>

const KeyName KEY_NAMES[] = {
    {"Escape", 1},        {"1", 2},             {"2", 3},
    {"3", 4},             {"4", 5},             {"5", 6},
    {"6", 7},             {"7", 8},             {"8", 9},
    {"9", 10},            {"0", 11},            {"-", 12},
    {"=", 13},            {"Backspace", 14},    {"Tab", 15},
    {"Q", 16},            {"W", 17},            {"E", 18},
    {"R", 19},            {"T", 20},            {"Y", 21},
    {"U", 22},            {"I", 23},            {"O", 24},
    {"P", 25},            {"[", 26},            {"]", 27},
    {"Return", 28},       {"Keypad Enter", 28}, {"Left Ctrl", 29},
    {"Right Ctrl", 29},   {"A", 30},            {"S", 31},
    {"D", 32},            {"F", 33},            {"G", 34},
    {"H", 35},            {"J", 36},            {"K", 37},
    {"L", 38},            {";", 39},            {"'", 40},
    {"`", 41},            {"Left Shift", 42},   {"\\", 43},
    {"#", 43},            {"Z", 44},            {"X", 45},
    {"C", 46},            {"V", 47},            {"B", 48},
    {"N", 49},            {"M", 50},            {",", 51},
    {".", 52},            {"/", 53},            {"Keypad /", 53},
    {"Right Shift", 54},  {"Keypad *", 55},     {"PrintScreen", 55},
    {"Left Alt", 56},     {"Right Alt", 56},    {"Space", 57},
    {"CapsLock", 58},     {"F1", 59},           {"F2", 60},
    {"F3", 61},           {"F4", 62},           {"F5", 63},
    {"F6", 64},           {"F7", 65},           {"F8", 66},
    {"F9", 67},           {"F10", 68},          {"Numlock", 69},
    {"ScrollLock", 70},   {"Home", 71},         {"Keypad 7", 71},
    {"Up", 72},           {"Keypad 8", 72},     {"PageUp", 73},
    {"Keypad 9", 73},     {"Keypad -", 74},     {"Left", 75},
    {"Keypad 4", 75},     {"Keypad 5", 76},     {"Right", 77},
    {"Keypad 6", 77},     {"Keypad +", 78},     {"End", 79},
    {"Keypad 1", 79},     {"Down", 80},         {"Keypad 2", 80},
    {"PageDown", 81},     {"Keypad 3", 81},     {"Insert", 82},
    {"Keypad 0", 82},     {"Delete", 83},       {"Keypad .", 83},
    {"F11", 87},          {"F12", 88},          {"Left GUI", 91},
    {"Right GUI", 92},    {"Application", 93},
};
// The header declares the array without a size, so other files cannot apply sizeof to it and need
// this count. It follows the table when a row is added.
const int KEY_NAME_COUNT = sizeof KEY_NAMES / sizeof KEY_NAMES[0];

namespace {

// Stops at the first difference or where the shorter string ends. The casts matter because
// std::tolower is undefined for a negative char.
bool sameIgnoringCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    // Both must end together: "F1" against "F10" leaves the loop at i = 2 with '0' still unread,
    // so it is no match.
    return i == a.size() && b[i] == '\0';
}

}  // namespace

int scancodeForKeyName(const std::string& name) {
    for (const KeyName& key : KEY_NAMES)
        if (sameIgnoringCase(name, key.name)) return key.scancode;
    // No entry holds 0, so it can only mean an unknown or empty name.
    return 0;
}

std::string keyNameForScancode(int scancode) {
    for (const KeyName& key : KEY_NAMES)
        if (key.scancode == scancode) return key.name;
    return "";
}
