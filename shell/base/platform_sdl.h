// What the SDL backend's services need of each other, internal to the
// backend: start-up and the clock (platform_sdl_system.cpp), keyboard and
// events (platform_sdl_input.cpp), window and picture (platform_sdl_video.cpp),
// audio output (platform_sdl_audio.cpp), the display connection
// (platform_sdl_display.cpp). The game sees only platform.h.
#pragma once
#include <SDL.h>

// Start-up: SDL's events part once per run; video on first use.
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
void releaseAllKeys();  // the window lost the focus

// Window and picture.
void handleWindowEvent(const SDL_WindowEvent& event);
void resetRenderTextures(bool deviceLost);  // after SDL_RENDER_*_RESET
void toggleFullScreen();

// Audio output: opens the default device once; false when there is none.
// A device that goes away is opened again: on its removal event, then at
// retries the event pump gives it.
bool openAudio();
void handleAudioDeviceRemoved(const SDL_AudioDeviceEvent& event);
void retryLostAudio();
