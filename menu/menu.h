// The start menu between races: it returns the players' choice and knows
// nothing of what the program does around it (files, the network), which it
// reaches only through the hooks it is given.
#pragma once
#include <string>

#include "shell/base/graphics.h"
#include "sim/circuits.h"

struct MenuChoice {
    // playerCount is kept from the last choice; lapCount and the circuit are
    // written when the menu closes.
    RaceSettings settings;
    std::string names[2];
};

// What a hook made of a choice in the menu.
enum class MenuOutcome {
    LOCAL,   // a race at this keyboard, as the menu itself decides it
    START,   // the hook has a race for the program to run: the menu closes with 1
    CANCEL,  // back to the menu
    QUIT,    // the window was closed: the menu closes with 0
};

struct MenuHooks {
    void* context = nullptr;
    // While the menu waits for a key. Returns true when the line shown at
    // the foot of the canvas changed, and then `line` holds it ("" for none).
    bool (*idle)(void* context, std::string& line) = nullptr;
    // "Two player!" chosen, with the choice as it stands (laps, circuit, names).
    MenuOutcome (*twoPlayer)(void* context, const MenuChoice& choice) = nullptr;
    // "More!" chosen: the screens beyond the start menu (they may draw on
    // its canvas; the menu is drawn anew after CANCEL). Without this hook
    // the menu has no "More!" button.
    MenuOutcome (*more)(void* context, const MenuChoice& choice) = nullptr;
};

// 1 to start a race, 0 to end the program. `scratch` (320 x 200) holds a copy
// of the canvas while it is shown enlarged.
int runMenu(MenuChoice& choice, Image* scratch, const MenuHooks& hooks = MenuHooks{});
