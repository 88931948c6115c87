// The browser backend's timer and waits, and the page's requests. A browser
// page must give its thread back for anything to happen (input, audio, the
// picture reaching the screen), while the game's loops block: each wait
// below therefore unwinds the game's stack to the browser and winds it
// back when the wait is over (the build's asynchronous-call transform), so
// the menu and the races run as they do on the desktop.
#include <string>

#include "shell/base/platform.h"
#include "shell/base/platform_web.h"
#include "shell/base/platform_web_parts.h"

namespace {

double timerOriginMs() {
    static const double origin = rw_now();
    return origin;
}
[[maybe_unused]] const double timerOriginAtStart = timerOriginMs();

}  // namespace

double webNowMs() { return rw_now(); }

double timerSeconds() { return (rw_now() - timerOriginMs()) / 1000.0; }

// The page sleeps on the browser's timers until shortly before the
// deadline and yields in short steps after it; the timer has the last word,
// so a wake the least bit early waits again for what is left.
void waitForElapsed(double since, double period) {
    webPumpEvents();
    for (;;) {
        if (quitRequested()) return;
        const double elapsed = timerSeconds() - since;
        if (!(elapsed < period)) return;  // also ends a wait on a NaN
        rw_sleep_until(timerOriginMs() + 1000.0 * (since + period));
    }
}

// The page's socket (a handle on its one WebSocket) wakes the wait when a
// message comes, as a socket's datagram wakes the desktop's.
bool waitForElapsedOrReadable(double since, double period, int fd) {
    if (fd <= 0) {
        waitForElapsed(since, period);
        return false;
    }
    webPumpEvents();
    for (;;) {
        if (quitRequested()) return false;
        if (rw_socket_pending(fd) != 0) return true;
        const double elapsed = timerSeconds() - since;
        if (!(elapsed < period)) return false;
        rw_socket_wait(fd, timerOriginMs() + 1000.0 * (since + period));
    }
}

namespace {

std::string textFrom(int32_t (*give)(char*, int32_t)) {
    char text[512] = {};
    const int32_t n = give(text, sizeof text);
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::string platformOnlineServer() { return textFrom(rw_online_server); }

std::string webJoinCodeAsked() { return textFrom(rw_join_code); }

std::string webWatchCodeAsked() { return textFrom(rw_watch_code); }

std::string joinLinkFor(const std::string& code) {
    char text[512] = {};
    const int32_t n = rw_join_link(code.c_str(), text, sizeof text);
    return n > 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
}

// Nothing to do until an event comes: the page wakes the game at once on a
// key, or after a tenth of a second; with a pad connected, every 10 ms,
// since the browser reports pads only when asked.
void waitForOutside(double seconds) { rw_sleep_until(rw_now() + 1000.0 * seconds); }

void idleWait() {
    constexpr int32_t EVENT_WAIT_MS = 100;
    constexpr int32_t PAD_POLL_MS = 10;
    webSetPadsRacing(false);
    webPumpEvents();
    if (quitRequested() || webTypedKeysWaiting()) return;
    // Room for one pad's report: the page writes 16 numbers for it.
    int32_t pads[16];
    rw_idle(rw_pads(pads, 1) > 0 ? PAD_POLL_MS : EVENT_WAIT_MS);
    webPumpEvents();
}

bool quitRequested() { return rw_quit() != 0; }

void endOnSignals() {}  // a page gets no signals

void raceFrameDone() {
    webSetPadsRacing(true);
    rw_race_frame();
}

void hidePointer() {}  // the page hides it over the picture

// ---- for the web entry (platform_web.h) ----

std::string webTakeRecordingToPlay() {
    char path[512];
    const int32_t length = rw_take_play_path(path, sizeof path);
    return length > 0 && length < static_cast<int32_t>(sizeof path) ? std::string(path, length) : "";
}

bool webRecordingWaiting() { return rw_play_waiting() != 0; }
void webClearQuit() { rw_clear_quit(); }

void webTell(WebEvent event, int32_t a, int32_t b, const std::string& text) {
    rw_tell(static_cast<int32_t>(event), a, b, text.c_str());
}

void webWaitForRestart() { rw_wait_restart(); }

bool webProbeWanted() { return rw_probe_wanted() != 0; }
void webProbeLine(const std::string& line) { rw_probe_line(line.c_str()); }
bool webBenchWanted() { return rw_bench_wanted() != 0; }
void webBenchResult(const std::string& json) { rw_bench_result(json.c_str()); }
