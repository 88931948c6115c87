// The SDL backend's gamepads, kept beside the keyboard code of
// platform_sdl_input.cpp: the first two game controllers drive player 1's and
// player 2's keys and type the menu's keys; every pad's raw presses are kept
// for remapping. Internal to the backend.
#pragma once
#include <SDL.h>

#include "shell/base/platform_sdl_library.h"

#include <string>

// From platform_sdl_input.cpp: a pad holds and types through the keyboard's own
// counts and queue, so a code held by a key and a button stays held until
// both let go.
void sdlHoldCode(int code, bool down);
void sdlQueueTypedKey(const std::string& entry);

// Starts SDL's game-controller part, once; SDL then reports the pads
// already plugged in as added, like those plugged in later.
void startPads();
// Takes the controller and joystick events (plugging, buttons, axes, hats);
// ignores the rest.
void handlePadEvent(const SDL_Event& event);
// Whether the game is in a race (race frames run) or waits for input (the
// menu, a pause): the buttons type different keys in each.
void setPadsRacing(bool racing);
