// The Settings screen behind "More!": full screen or a window, the window's
// size, the picture's shape, the volume (a short sound heard at the new
// volume as it changes) and mute, the online server and the board server,
// each shown with its value and changed in place. Keys alone or a pad alone
// work it: Up and Down (Tab) choose, Left and Right or Enter change, a
// number is changed with Up and Down after Enter, Escape goes back. What
// the screen changes is the program's to apply and keep, through the hook.
#pragma once
#include <string>

#include "config/settings.h"
#include "menu/list_screen.h"
#include "shell/base/graphics.h"

struct SettingsScreenHooks {
    ScreenIdle idle;
    void* context = nullptr;
    // The settings as the screen changed them: applied and kept. "" when
    // kept in the file, else why the file was not written.
    std::string (*change)(void* context, const Settings& changed) = nullptr;
    // The settings as they stand now (Alt+Enter may have changed full
    // screen meanwhile); every change starts from them.
    Settings (*current)(void* context) = nullptr;
};

// Runs the screen from the settings as they stand; false when the window
// was closed. `scratch` (320 x 200) holds the canvas while it is shown.
bool runSettingsScreen(const Settings& settings, const SettingsScreenHooks& hooks, Image* scratch);

// The lines of the screen for these settings, as it draws them (for its
// tests and pictures): one a setting, then "Back".
std::vector<std::string> settingsScreenItems(const Settings& settings);
