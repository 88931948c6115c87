// The SDL backend's start-up, timer and waits: SDL started once and stopped
// before static data goes, the termination signals, the performance-counter
// clock, and the waits that pace frames and idle the menu and the pause.
#include <SDL.h>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "shell/base/platform.h"
#include "shell/base/platform_sdl.h"
#include "shell/base/platform_sdl_pad.h"

namespace {

// ---- timer ----

// The clock SDL's performance counter reads on Linux, read here without
// SDL, so that the timer needs no SDL loaded: nanoseconds of the raw
// monotonic clock, which no time adjustment slews.
constexpr uint64_t TIMER_FREQUENCY = 1000000000;

uint64_t timerTicks() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return static_cast<uint64_t>(now.tv_sec) * TIMER_FREQUENCY + static_cast<uint64_t>(now.tv_nsec);
}

uint64_t timerOrigin() {
    static const uint64_t origin = timerTicks();
    return origin;
}
[[maybe_unused]] const uint64_t timerOriginAtStart = timerOrigin();

// Sleeps until `seconds` from now on the system's monotonic clock, as one
// absolute deadline, so an interrupted sleep resumes without drifting. The
// timer's slack is made small once: the default 50 us would let every wake
// come late by that much.
void sleepSeconds(double seconds) {
    constexpr double LONGEST = 3600.0;  // keeps the deadline's arithmetic in range
    static const bool slackSet = prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL) == 0;
    (void)slackSet;
    if (!(seconds > 0)) return;
    if (seconds > LONGEST) seconds = LONGEST;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const double whole = std::floor(seconds);
    deadline.tv_sec += static_cast<time_t>(whole);
    deadline.tv_nsec += static_cast<long>((seconds - whole) * 1e9);
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

// ---- the termination signals ----

// SDL's own handlers only queue a quit event, which nobody reads while the
// game is blocked: opening a display that never answers kept the game up
// for as long as the display kept silent. Here a signal asks the game to end
// once it is seen to ask (at its next look at the quit request or the
// events), and ends it anyway, by that signal, where it has not yet asked,
// when the game has not ended within the grace below (it is blocked
// somewhere), or at a second signal.
constexpr unsigned END_GRACE_SECONDS = 5;
volatile sig_atomic_t endSignal = 0;  // the signal that asked, 0 before
volatile sig_atomic_t gameAsks = 0;   // the game has looked at the quit request

void endBySignal(int sig) {
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void onEndSignal(int sig) {
    if (endSignal != 0 || gameAsks == 0) endBySignal(sig);
    endSignal = sig;
    ::alarm(END_GRACE_SECONDS);
}

void onGraceOver(int) { endBySignal(endSignal != 0 ? endSignal : SIGTERM); }

}  // namespace

void endOnSignals() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = onEndSignal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    action.sa_handler = onGraceOver;
    ::sigaction(SIGALRM, &action, nullptr);
}

bool endSignalled() {
    gameAsks = 1;
    return endSignal != 0;
}

// ---- SDL start and stop ----

bool sdlStarted = false;

void ensureSdl() {
    if (sdlStarted) return;
    sdlStarted = true;
    // The game's own handlers above, not SDL's (set before SDL starts).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetMainReady();
    SDL_Init(SDL_INIT_EVENTS);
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
    const uint64_t ticks = timerTicks() - timerOrigin();
    return static_cast<double>(ticks / TIMER_FREQUENCY) +
           static_cast<double>(ticks % TIMER_FREQUENCY) / static_cast<double>(TIMER_FREQUENCY);
}


void waitForElapsed(double since, double period) {
    // Events are taken once, then one sleep to the deadline. The timer and
    // the sleep's clock may run a hair apart, so the timer has the last word:
    // a wake the least bit early sleeps again for what is left.
    pumpEvents();
    for (;;) {
        if (quitRequested()) return;
        const double elapsed = timerSeconds() - since;
        if (!(elapsed < period)) return;  // also ends a wait on a NaN
        sleepSeconds(period - elapsed);
    }
}

bool waitForElapsedOrReadable(double since, double period, int fd) {
    if (fd < 0) {
        waitForElapsed(since, period);
        return false;
    }
    pumpEvents();
    sleepSeconds(0);  // (the timer's slack made small, as for every wait)
    for (;;) {
        if (quitRequested()) return false;
        const double left = period - (timerSeconds() - since);
        if (!(left > 0)) return false;
        const double whole = std::floor(left);
        const timespec timeout{static_cast<time_t>(whole), static_cast<long>((left - whole) * 1e9)};
        pollfd wake{fd, POLLIN, 0};
        const int ready = ppoll(&wake, 1, &timeout, nullptr);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) {
            waitForElapsed(since, period);
            return false;
        }
    }
}

std::string platformOnlineServer() { return ""; }  // the settings name it
std::string joinLinkFor(const std::string&) { return ""; }  // a code is typed here
void waitForOutside(double seconds) { sleepSeconds(seconds); }

// Nothing to do until an event comes: the menu and the pause sleep in SDL's
// wait for the display's events, woken at once by a key. With a pad plugged
// in SDL would poll it every millisecond inside that wait, so then the wait
// is a plain sleep between polls instead. A sound device that has had
// nothing to play for a while is closed here, where its closing keeps no
// key waiting.
void idleWait() {
    constexpr int EVENT_WAIT_MS = 100;
    constexpr double PAD_POLL_SECONDS = 0.01;
    setPadsRacing(false);
    pumpEvents();
    if (quitRequested() || typedKeysWaiting()) return;
    closeSilentAudio();
    if (SDL_NumJoysticks() > 0) {
        sleepSeconds(PAD_POLL_SECONDS);
        pumpEvents();
        return;
    }
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, EVENT_WAIT_MS) != 0) {
        handleEvent(event);
        pumpEvents();
    }
}

void raceFrameDone() { setPadsRacing(true); }
