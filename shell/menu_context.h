// What the start menu and the screens behind its "More!" are handed (the
// run) and what they leave for the program to run when they close: the
// kind of race, and the screen to come back to after it. Each screen is a
// unit of its own below the menu's hooks, which list them.
#pragma once
#include "menu/menu.h"
#include "net/protocol.h"
#include "shell/run_state.h"

// What the program runs when the menu closes with 1.
enum class NextRun {
    LOCAL_RACE,   // the menu's own choice, at this keyboard
    ONLINE_RACE,  // agreed with the other machine: `start`
    TIME_TRIAL,   // "More!", "Time trial": alone, with `choice`'s circuit, laps and name
};

struct MenuContext {
    RunState* run = nullptr;
    NextRun next = NextRun::LOCAL_RACE;
    NetMessage start;  // ONLINE_RACE
    MenuChoice choice;  // TIME_TRIAL: the start menu's choice as it stood
    // A screen behind "More!" that starts a race sets `comeBack` to have
    // the program open it again after the race instead of the start menu.
    bool comeBack = false;
    int returnTo = -1;  // that screen's place in the list, or -1
};

// A screen behind "More!": its line in the list, and what choosing it does
// (START with `next` set, CANCEL to come back to the list, QUIT).
struct MoreScreen {
    const char* label;
    MenuOutcome (*open)(MenuContext& menu, const MenuChoice& choice);
};
