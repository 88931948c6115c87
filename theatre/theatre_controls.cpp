// What the theatre's keys do to a playback, and the strip that shows them.
#include "theatre/theatre_controls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "shell/base/platform.h"

namespace {

constexpr Color WHITE = 0xFFFFFFFF;
constexpr Color AMBER = 0xFFF0C020;
constexpr Color GREY = 0xFF909090;
constexpr int32_t BACKING_ALPHA = 208;
// The strip's rows on the 640 x 400 page, in the 8 x 8 font.
constexpr float MESSAGE_ROW = 364, BAR_ROW = 376, KEYS_ROW = 388;
constexpr float BAR_LEFT = 168, BAR_RIGHT = 568;  // 400 pixels: 4 a hundredth
constexpr float STATE_COLUMN = 576;

// Positions are unsigned, so a plain subtraction past the start would wrap to a huge frame;
// back(100, 250) gives 0 instead. Going forward stops at count itself, the position after the last
// frame.
size_t back(size_t at, size_t by) { return at > by ? at - by : 0; }
size_t on(size_t at, size_t by, size_t count) { return std::min(count, at + by); }

double raceLength(const TheatreControls& c) { return raceClockAfter(c.frames, c.frames.count); }

// The frame nearest `seconds` of race time on from (or back from) frame
// `at`, a frame on (or back) at least.
size_t jump(const TheatreControls& c, size_t at, double seconds) {
    const size_t to = frameNearestClock(c.frames, raceClockAfter(c.frames, at) + seconds);
    if (seconds > 0) return std::max(to, on(at, 1, c.frames.count));
    return std::min(to, back(at, 1));
}

// Hiding wins over a pause: a hidden strip stays away even while the playback stands still.
bool controlsShown(const TheatreControls& c, double now) { return !c.hidden && (c.paused || now < c.showUntil); }

}  // namespace

// ← and → (code page 437's arrows, 27 and 26), ↑ and ↓ (24, 25).
const char* const THEATRE_KEYS_LINE =
    "P pause  , . frame  \x1b \x1a 10 s  \x18 \x19 speed  0-9 [ ] jump  H hide  Esc leave";
const char* const THEATRE_LIVE_KEYS_LINE =
    "P pause  , . frame  \x1b \x1a 10 s  \x18 \x19 speed  0-9 [ ] jump  L live  Esc leave";

TheatreCommand theatreCommandOf(const std::string& typed) {
    TheatreCommand c;
    if (typed == "p" || typed == "P" || typed == " ") c.key = TheatreKey::PLAY_PAUSE;
    else if (typed == ",") c.key = TheatreKey::FRAME_BACK;
    else if (typed == ".") c.key = TheatreKey::FRAME_FORWARD;
    else if (typed == KEY_LEFT) c.key = TheatreKey::BACK_10;
    else if (typed == KEY_RIGHT) c.key = TheatreKey::FORWARD_10;
    else if (typed == KEY_UP) c.key = TheatreKey::FASTER;
    else if (typed == KEY_DOWN) c.key = TheatreKey::SLOWER;
    else if (typed == "[") c.key = TheatreKey::BAR_BACK;
    else if (typed == "]") c.key = TheatreKey::BAR_FORWARD;
    else if (typed == "h" || typed == "H") c.key = TheatreKey::SHOW_HIDE;
    else if (typed == "l" || typed == "L") c.key = TheatreKey::TO_LIVE;
    else if (typed == KEY_ESCAPE) c.key = TheatreKey::LEAVE;
    else if (typed.size() == 1 && typed[0] >= '0' && typed[0] <= '9') {
        c.key = TheatreKey::TO_TENTH;
        c.tenth = typed[0] - '0';
    }
    return c;
}

void startTheatre(TheatreControls& controls, const ReplayFrames& frames, bool cut, double now) {
    controls = TheatreControls{};
    controls.frames = frames;
    controls.cut = cut;
    controls.showUntil = now + THEATRE_CONTROLS_SECONDS;
}

size_t applyTheatreCommand(TheatreControls& c, const TheatreCommand& command, size_t at, double now) {
    // Any key shows the controls again and keeps an ended playback open.
    c.showUntil = now + THEATRE_CONTROLS_SECONDS;
    c.endReached = false;
    c.redraw = true;
    const size_t count = c.frames.count;
    switch (command.key) {
    case TheatreKey::NONE:
    case TheatreKey::LEAVE:
        return at;
    case TheatreKey::PLAY_PAUSE:
        if (!c.paused) {
            c.paused = true;
            return at;
        }
        c.paused = false;
        return at >= count && !c.live ? 0 : at;  // from the start again once it is over
    case TheatreKey::FRAME_BACK:
        c.paused = true;
        return back(at, 1);
    case TheatreKey::FRAME_FORWARD:
        c.paused = true;
        return on(at, 1, count);
    case TheatreKey::BACK_10:
        return jump(c, at, -THEATRE_JUMP_SECONDS);
    case TheatreKey::FORWARD_10:
        return jump(c, at, THEATRE_JUMP_SECONDS);
    case TheatreKey::FASTER:
        c.speed = std::min(THEATRE_FASTEST, 2 * c.speed);
        c.paused = false;
        return at;
    case TheatreKey::SLOWER:
        c.speed = std::max(1, c.speed / 2);
        c.paused = false;
        return at;
    case TheatreKey::TO_TENTH:
        return frameNearestClock(c.frames, raceLength(c) * command.tenth / 10);
    case TheatreKey::BAR_BACK:
        return jump(c, at, -raceLength(c) / 100);
    case TheatreKey::BAR_FORWARD:
        return jump(c, at, raceLength(c) / 100);
    case TheatreKey::SHOW_HIDE:
        c.hidden = !c.hidden;
        return at;
    case TheatreKey::TO_LIVE:
        if (!c.live) return at;
        c.paused = false;
        c.speed = 1;
        return std::max(at, theatreLivePoint(c));
    }
    return at;
}

void noteTheatreFrame(TheatreControls& c, size_t at, double now) {
    if (at < c.frames.count || c.paused) return;
    if (c.live) {
        // The live point: more is on its way.
        c.waitingForLive = true;
        c.speed = 1;
        return;
    }
    c.paused = true;
    c.redraw = true;
    c.endReached = true;
    c.endReachedAt = now;
}

bool theatreWaitsForLive(TheatreControls& c, size_t at) {
    if (!c.live || c.paused) return false;
    if (c.waitingForLive && c.frames.count >= at + THEATRE_LIVE_MARGIN) c.waitingForLive = false;
    return c.waitingForLive;
}

size_t theatreLivePoint(const TheatreControls& c) { return back(c.frames.count, THEATRE_LIVE_MARGIN); }

bool theatreTimedOut(const TheatreControls& c, double now) {
    return c.endReached && now - c.endReachedAt >= THEATRE_END_SECONDS;
}

bool theatreHeard(const TheatreControls& c) { return !c.paused && c.speed == 1; }

std::string theatreTime(double seconds) {
    // Cut short, but not by the last bits of a double (59.96 may be stored
    // a hair under it). A damaged file's clock may read anything: shown as
    // 0, or held to 100,000 hours.
    const double cut = std::floor(seconds * 100 + 1e-6);
    const unsigned long long hundredths = cut >= 0 ? static_cast<unsigned long long>(std::min(cut, 3.6e10)) : 0;
    char text[40];
    std::snprintf(text, sizeof text, "%llu:%02llu.%02llu", hundredths / 6000, hundredths / 100 % 60, hundredths % 100);
    return text;
}

void drawTheatreControls(const TheatreControls& c, size_t at, double now, const Image* backing) {
    if (!controlsShown(c, now)) return;
    std::string message = c.note;
    if (at >= c.frames.count && !c.live)
        message = c.cut ? "The recording is cut off here: the rest of the race was not saved"
                        : "The end of the recording";
    blitImage(nullptr, 0, message.empty() ? BAR_ROW - 4 : MESSAGE_ROW - 4, backing, BLIT_BLEND, BACKING_ALPHA);
    if (!message.empty()) {
        const float x = 320 - 4 * static_cast<float>(message.size());
        drawText(nullptr, std::max(8.0f, x), MESSAGE_ROW, message, AMBER);
    }

    const double shownTime = raceClockAfter(c.frames, at), length = raceLength(c);
    drawText(nullptr, 8, BAR_ROW, theatreTime(shownTime) + " / " + theatreTime(length), WHITE);
    drawLine(nullptr, BAR_LEFT, BAR_ROW, BAR_RIGHT, BAR_ROW + 7, WHITE, SHAPE_BOX);
    const double done = length > 0 ? std::clamp(shownTime / length, 0.0, 1.0) : at >= c.frames.count ? 1.0 : 0.0;
    const float filled = BAR_LEFT + static_cast<float>(done * (BAR_RIGHT - BAR_LEFT));
    if (filled > BAR_LEFT + 1) drawLine(nullptr, BAR_LEFT + 1, BAR_ROW + 1, filled, BAR_ROW + 6, AMBER, SHAPE_FILLED_BOX);
    // The tenths the digit keys jump to, across the bar.
    for (int tenth = 1; tenth < 10; ++tenth) {
        const float x = BAR_LEFT + static_cast<float>(tenth) * (BAR_RIGHT - BAR_LEFT) / 10;
        drawLine(nullptr, x, BAR_ROW + 1, x, BAR_ROW + 6, GREY, SHAPE_LINE);
    }
    std::string state = c.paused ? "PAUSED" : std::to_string(c.speed) + "x";
    if (c.cut && !c.paused) state += " cut";
    if (c.live && !c.paused && at + 2 * THEATRE_LIVE_MARGIN >= c.frames.count) state = "LIVE";
    drawText(nullptr, STATE_COLUMN, BAR_ROW, state, c.paused ? AMBER : WHITE);

    drawText(nullptr, 8, KEYS_ROW, c.live ? THEATRE_LIVE_KEYS_LINE : THEATRE_KEYS_LINE, GREY);
}
