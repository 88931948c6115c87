// What the SDL backend's services need of each other, internal to the
// backend: start-up and the clock (platform_sdl_system.cpp), keyboard and
// events (platform_sdl_input.cpp), window and picture (platform_sdl_video.cpp),
// audio output (platform_sdl_audio.cpp), the display connection
// (platform_sdl_display.cpp). The game sees only platform.h.
#pragma once
#include <SDL.h>

#include "shell/base/platform_sdl_library.h"

// Start-up: SDL's events part once per run; video on first use. The pads
// and the sound device start once the window has shown its first picture
// (or at once without a window), so that it does not wait for them.
void ensureSdl();
bool ensureVideo();

// The display (platform_sdl_display.cpp): video started on a driver that
// shows a picture, or on the one the player named; false when there is none.
bool startVideo();
void reportNoDisplay();  // one line: there is no display, and what to set
bool envFlag(const char* name);  // set, not empty, not "0"

// A termination signal has asked the game to end (it is then a quit request).
bool endSignalled();

// Keyboard and events.
void pumpEvents();  // takes every queued event in order
void handleEvent(const SDL_Event& event);
bool typedKeysWaiting();
// The window lost the keyboard's focus (every key let go, a race pauses),
// and got it back.
void keyboardFocusLost(Uint32 timestamp);
void keyboardFocusGained();

// Window and picture.
bool waitingForFirstPicture();  // a window is open and has shown nothing yet
void handleWindowEvent(const SDL_WindowEvent& event);
void resetRenderTextures(bool deviceLost);  // after SDL_RENDER_*_RESET
void toggleFullScreen();

// Audio output: opens the default device once; false when there is none.
// A device that goes away is opened again: on its removal event, then at
// retries the event pump gives it.
bool openAudio();
void handleAudioDeviceRemoved(const SDL_AudioDeviceEvent& event);
void retryLostAudio();
void closeSilentAudio();  // a device that has played nothing for a while, from the idle waits
