// What the browser backend (platform_web_*.cpp) offers the web build's own
// entry beyond the seam of platform.h: the page's requests (a recording to
// play, a new start after "Exit!"), what the entry tells the page, each race
// frame's state for the page's tests, and the page's benchmark. Nothing here names the
// browser's interfaces; the backend reaches them through web/platform_web.js.
#pragma once
#include <cstdint>
#include <string>

// A recording the page was given (dropped on it, or named by ?play=), as a
// file the backend wrote into the in-memory file system; "" when none waits.
// While one waits, quitRequested() is true, so the menu or race in hand ends.
std::string webTakeRecordingToPlay();
bool webRecordingWaiting();
// Clears the quit request once the entry has acted on it.
void webClearQuit();

// What the entry tells the page (shown there, and read by the tests).
// ONLINE_RACE_END: a = the state hashes compared, b = 1 where they ever
// differed, text = the race's figures as JSON.
enum class WebEvent { PLAYBACK_START = 1, PLAYBACK_END = 2, GAME_ENDED = 3, ONLINE_RACE_END = 4 };
void webTell(WebEvent event, int32_t a = 0, int32_t b = 0, const std::string& text = "");

// Waits (giving the browser the thread) until the page asks for a new start
// or is handed a recording.
void webWaitForRestart();

// Whether the page asked for each race frame's state (its tests do).
bool webProbeWanted();
// Hands one line of race-frame state to the page.
void webProbeLine(const std::string& line);

// The page's benchmark: true when the page was opened to measure frames.
bool webBenchWanted();
void webBenchResult(const std::string& json);
// The join code the page's address asks to join at once (?join=), "" for none.
std::string webJoinCodeAsked();
// The watch code the page's address asks to watch at once (?watch=), "" for none.
std::string webWatchCodeAsked();

// Milliseconds of the browser's clock, finer than timerSeconds() is kept.
double webNowMs();
