// The program's side of the start menu: what the menu's hooks do (the
// player's files and the connection serviced while it waits, "Two player!"
// agreed with the other machine, the screens behind "More!") and what they
// leave for the program to run when the menu closes.
#pragma once
#include <string>

#include "menu/menu.h"
#include "net/protocol.h"
#include "shell/game.h"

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

// The hooks for runMenu over `menu` (which outlives the menu's run). The
// "More!" button is there when the program has screens behind it.
MenuHooks programMenuHooks(MenuContext& menu);
// What the program shows between races: the screen behind "More!" that
// started the last race when it asked to come back (until it is left), else
// the start menu. 1: `menu.next` is to run, 0: the program ends.
int runProgramMenu(MenuContext& menu);
