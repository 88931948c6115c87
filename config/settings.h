// The player's settings: what settings.ini holds, how its lines are read
// (every bad line is a warning and leaves that one entry at its default),
// and the text of the file with one setting changed and every other line
// kept as it was.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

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
    // The board service laps are sent to and ghosts fetched from,
    // http://HOST[:PORT][/PATH] or https://...; none by default.
    std::string boardServer;
};

// Whether `url` can name a board service: http:// or https://, a host, no
// blanks or control characters, at most 200 characters.
bool isBoardServerUrl(const std::string& url);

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
