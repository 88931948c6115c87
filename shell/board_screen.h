// "Boards" behind the start menu's "More!": each circuit's top laps and this
// week's challenge, the player's rank and medal, and for any entry "Race
// this ghost" (a time trial against it) and "Watch" (the replay theatre).
#pragma once
#include "menu/menu.h"
#include "shell/menu_context.h"

MenuOutcome openBoardScreen(MenuContext& menu, const MenuChoice& choice);
