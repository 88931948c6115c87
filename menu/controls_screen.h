// The Controls screen behind "More!": each player's four driving keys (pick
// one, press the new key; a key another control has, or one the game keeps
// for itself, is refused in a plain line and the old key stays), "Defaults"
// for both players' keys, the sticks' dead zone, and the pads plugged in:
// which player each drives, and for one pad its buttons and stick mapped
// anew the same way (press the button for the throttle...), which makes a
// pad the game did not know usable. Keys alone or a pad alone work it, as
// the Settings screen. What it changes is the program's to apply and keep.
#pragma once
#include <string>
#include <vector>

#include "config/settings.h"
#include "menu/list_screen.h"
#include "menu/settings_screen.h"
#include "shell/base/graphics.h"

struct ControlsScreenHooks {
    // As the Settings screen's: waiting, a change applied and kept, the
    // settings as they stand now.
    SettingsScreenHooks settings;
    // A pad model's new mapping (SDL's format) kept, or its own one back
    // (`mapping` empty): "" or why the file was not written.
    std::string (*keepPadMapping)(void* context, const std::string& guid, const std::string& mapping) = nullptr;
};

// Runs the screen from the settings as they stand; false when the window
// was closed.
bool runControlsScreen(const Settings& settings, const ControlsScreenHooks& hooks, Image* scratch);

// The lines of the screens as they draw them (for their tests): the keys'
// screen for these settings with that many pads plugged in, and one pad's.
std::vector<std::string> controlsScreenItems(const Settings& settings, size_t padCount);
std::vector<std::string> padScreenItems(const PadMapping& mapping, bool hasOwn);

// What a pad's input is called on the screen: "button 3", "hat 0 up",
// "axis 2+", "axis 5 reversed", "nothing".
std::string padSourceName(const PadSource& source);
