// The player's settings: what settings.ini holds, how its lines are read
// (every bad line is a warning and leaves that one entry at its default),
// each setting's value as the file writes it and as a screen changes it,
// which keys a driving control may not take, and the text of the file with
// one setting changed and every other line kept as it was.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "shell/base/pad_input.h"
#include "shell/base/platform.h"

struct Settings {
    bool fullScreen = true;
    int32_t windowScale = 0;  // 0: the largest whole multiple that fits
    bool classicShape = false;  // 4:3 picture
    int32_t volume = 100;
    bool mute = false;
    DrivingKeys keys[2] = {DEFAULT_DRIVING_KEYS[0], DEFAULT_DRIVING_KEYS[1]};
    // The rendezvous server for join codes, HOST or HOST:PORT; none by default.
    std::string onlineServer;
    // The server of the boards of laps, an http:// or https:// URL; none by default.
    std::string boardServer;
    int32_t padDeadZone = DEFAULT_PAD_DEAD_ZONE;  // percent of a stick's travel
};

struct SettingsWarning {
    int line;  // 1-based; 0 for the file as a whole
    std::string problem;
};

// Reads the text of a settings file. Each problem adds one warning.
Settings parseSettings(const std::string& text, std::vector<SettingsWarning>& warnings);

// "ravolta: PATH:LINE: PROBLEM" (without the line for a whole-file problem).
std::string settingsWarningText(const std::string& path, const SettingsWarning& warning);

// The file's text with `key` set to `value`: the first line of that key gets
// the new value, or a line is added at the end; nothing else changes.
std::string withSetting(const std::string& text, const std::string& key, const std::string& value);

// Every key the file may hold, in the order the game writes new ones.
extern const char* const SETTING_KEYS[];
extern const int SETTING_KEY_COUNT;
// The key of a driving control: "player1_throttle" ... "player2_right"
// (player 0 or 1; control 0 throttle, 1 brake, 2 left, 3 right).
const char* controlSettingKey(int player, int control);
int& controlKey(Settings& settings, int player, int control);
int controlKey(const Settings& settings, int player, int control);

// `key`'s value as the file writes it ("yes", "4:3", "Left Ctrl"...).
std::string settingValueText(const Settings& settings, const std::string& key);
// Sets `key` as a line "key = value" of the file would; false with
// `expected` set (and the settings as they were) for a value it does not
// take. Driving controls are not checked against each other here.
bool setSettingFromText(Settings& settings, const std::string& key, const std::string& value,
                        std::string& expected);

// Why a driving control cannot take a key, in a few plain words ("P is
// the key that pauses a race", "W is already player 2's throttle"); ""
// when it can (its own key included).
std::string controlKeyRefusal(const Settings& settings, int player, int control, int scancode);
