// The online screen behind the start menu's "More!": host a race (its join
// code and the address for a direct join), join by code or by address, the
// races waiting on the local network, the opponent and the round trip to
// them before the race, "Two player!"-style agreement, and the rematch when
// both come back to it after a race. Every failure is said on it in plain
// words (and on standard error by the session).
#pragma once
#include "menu/menu.h"
#include "shell/menu_context.h"

MenuOutcome openOnlineScreen(MenuContext& menu, const MenuChoice& choice);
