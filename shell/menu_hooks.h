// The program's side of the start menu: what the menu's hooks do (the
// player's files and the connection serviced while it waits, "Two player!"
// agreed with the other machine, the list of screens behind "More!") and
// what they leave for the program to run when the menu closes.
#pragma once
#include "menu/menu.h"
#include "shell/menu_context.h"

// The hooks for runMenu over `menu` (which outlives the menu's run). The
// "More!" button is there when the program has screens behind it.
MenuHooks programMenuHooks(MenuContext& menu);
// What the program shows between races: the screen behind "More!" that
// started the last race when it asked to come back (until it is left), else
// the start menu. 1: `menu.next` is to run, 0: the program ends.
int runProgramMenu(MenuContext& menu);
// The next runProgramMenu opens the screen behind "More!" labelled `label`
// (a web page's address that joins a race at once opens "Online race").
void openScreenFirst(MenuContext& menu, const char* label);
