// The SDL backend's start-up, timer and waits: SDL started once and stopped
// before static data goes, the performance-counter clock, and the waits that
// pace frames and idle the menu and the pause.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "shell/platform.h"
#include "shell/platform_sdl.h"
#include "shell/platform_sdl_pad.h"

namespace {

// ---- timer ----

uint64_t timerOrigin() {
    static const uint64_t origin = SDL_GetPerformanceCounter();
    return origin;
}
[[maybe_unused]] const uint64_t timerOriginAtStart = timerOrigin();

void sleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

}  // namespace

// ---- SDL start and stop ----

bool sdlStarted = false;

void ensureSdl() {
    if (sdlStarted) return;
    sdlStarted = true;
    SDL_SetMainReady();
    SDL_Init(SDL_INIT_EVENTS);
    startPads();
    // The audio thread reads game memory: it must be stopped before static
    // data is torn down, whichever way the program ends.
    std::atexit(SDL_Quit);
}

bool ensureVideo() {
    ensureSdl();
    return SDL_WasInit(SDL_INIT_VIDEO) != 0 || startVideo();
}

bool envFlag(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

double timerSeconds() {
    static const uint64_t frequency = SDL_GetPerformanceFrequency();
    const uint64_t ticks = SDL_GetPerformanceCounter() - timerOrigin();
    return static_cast<double>(ticks / frequency) +
           static_cast<double>(ticks % frequency) / static_cast<double>(frequency);
}


void waitForElapsed(double since, double period) {
    // Sleep in slices that keep events flowing, wake a little early (a sleep
    // can overshoot by a fraction of a millisecond), then poll the timer.
    // Sleeps here overshoot by about 0.1 ms, rarely 0.5 ms: waking 0.5 ms
    // early keeps frames on time and the final poll short.
    constexpr double POLL_MARGIN = 0.0005;
    constexpr double SLEEP_SLICE = 0.004;
    for (;;) {
        pumpEvents();
        if (quitRequested()) return;
        const double elapsed = timerSeconds() - since;
        if (!(elapsed < period)) return;  // also ends a wait on a NaN
        const double left = period - elapsed;
        if (left > POLL_MARGIN) sleepSeconds(std::min(left - POLL_MARGIN, SLEEP_SLICE));
    }
}

void idleWait() {
    setPadsRacing(false);
    pumpEvents();
    if (quitRequested() || typedKeysWaiting()) return;
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, 5) != 0) {
        handleEvent(event);
        pumpEvents();
    }
}

void raceFrameDone() { setPadsRacing(true); }
