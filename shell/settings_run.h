// The Settings and Controls screens behind "More!", joined to the player's
// files: each change applied to the run (the keys its races read) and kept
// in settings.ini, a pad model's mapping kept in gamepads.txt.
#pragma once
#include "menu/menu.h"
#include "shell/menu_context.h"

MenuOutcome openSettingsScreen(MenuContext& menu, const MenuChoice& choice);
MenuOutcome openControlsScreen(MenuContext& menu, const MenuChoice& choice);
