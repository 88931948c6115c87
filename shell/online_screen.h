// The online screen behind the start menu's "More!": host a race (its join
// code and the address for a direct join), join by code or by address, the
// races waiting on the local network, the opponent and the round trip to
// them before the race, "Two player!"-style agreement, and the rematch when
// both come back to it after a race; letting others watch (the watch code,
// the delay, how many watch), and "Watch a race". Every failure is said on it in plain
// words (and on standard error by the session).
#pragma once
#include <string>
#include <vector>

#include "menu/list_screen.h"
#include "menu/menu.h"
#include "shell/menu_context.h"

MenuOutcome openOnlineScreen(MenuContext& menu, const MenuChoice& choice);

// The screen between keys: what it shows is rebuilt from the session as it
// stands (buildOnlineScreen), the focus kept on what it was on. Here for
// the tests, which hold a session in a given state.
enum class OnlineAction {
    HOST, JOIN_CODE, JOIN_ADDRESS, FIND, RACE, LAPS, LEAVE, STOP, STOP_LOOKING, FOUND,
    LET_WATCH, WATCH_DELAY, WATCH, BACK
};
struct OnlineScreen {
    MenuContext* menu = nullptr;
    MenuChoice choice;
    ListScreen list;
    std::vector<OnlineAction> actions;  // what each of list.items does
    std::vector<std::string> foundAt;   // FOUND: the address of each item
    bool looking = false;               // the races found on the local network
    int16_t laps = 0;                   // the host's offer for a race not yet raced
    std::string note;                   // what the screen last said about a choice
    double lastBuilt = -1;
    // The focus as the last build left it, and whether the player has
    // moved it since the list of races found came up.
    int builtFocus = -1;
    bool wasLooking = false;
    bool focusChosen = false;
};
// The screen as it opens over `menu`'s run with the start menu's choice.
void startOnlineScreen(OnlineScreen& screen, MenuContext& menu, const MenuChoice& choice);
void buildOnlineScreen(OnlineScreen& screen);
