// The theatre's keys: where each one puts a playback of 1,000 frames and how
// it leaves it playing, at the edges too; the jumps by the race clock where
// it runs slower than the frames (a busy machine's recording); the end,
// which closes by itself unless a key comes; the position as it reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "shell/base/platform.h"
#include "theatre/theatre_controls.h"

namespace {

// At 25 frames a second this is 40 s, so 10 s is 250 frames, a tenth 100 and a hundredth 10.
constexpr size_t COUNT = 1000;

// The race clock's reading at each frame: 0.04 s a frame (25 a second),
// but `slowSeconds` a frame from frame `slowFrom` until `slowTo`.
struct Clock {
    size_t slowFrom = COUNT, slowTo = COUNT;
    double slowSeconds = 0.04;
};
FrameInput clockedInput(const void* context, size_t frame) {
    const Clock& c = *static_cast<const Clock*>(context);
    const size_t n = frame + 1;  // the reading after this frame
    const size_t slow = n > c.slowFrom ? std::min(n, c.slowTo) - c.slowFrom : 0;
    FrameInput input;
    input.raceClock[0] = input.raceClock[1] = 0.04 * static_cast<double>(n - slow) + c.slowSeconds * static_cast<double>(slow);
    return input;
}
const Clock STEADY{};
ReplayFrames steadyFrames() { return ReplayFrames{&STEADY, clockedInput, COUNT}; }

TEST(TheatreControls, EachKeyMovesThePlaybackAndSetsItsPace) {
    const struct {
        const char* name;
        std::string key;
        size_t at;
        bool paused;
        int32_t speed;
        size_t to;
        bool pausedAfter;
        int32_t speedAfter;
    } cases[] = {
        {"P pauses", "p", 500, false, 1, 500, true, 1},
        {"Space goes on", " ", 500, true, 4, 500, false, 4},
        {"P at the end plays from the start", "P", COUNT, true, 1, 0, false, 1},
        {"comma: a frame back, paused", ",", 500, false, 2, 499, true, 2},
        {"comma at the start", ",", 0, true, 1, 0, true, 1},
        {"full stop: a frame on, paused", ".", 500, false, 1, 501, true, 1},
        {"full stop at the end", ".", COUNT, true, 1, COUNT, true, 1},
        {"Left: 10 s back", KEY_LEFT, 500, false, 1, 250, false, 1},
        {"Left near the start", KEY_LEFT, 100, true, 1, 0, true, 1},
        {"Right: 10 s on", KEY_RIGHT, 500, true, 1, 750, true, 1},
        {"Right near the end", KEY_RIGHT, 900, false, 1, COUNT, false, 1},
        {"Up: faster, playing", KEY_UP, 500, true, 1, 500, false, 2},
        {"Up stops at 8x", KEY_UP, 500, false, 8, 500, false, 8},
        {"Down: slower", KEY_DOWN, 500, false, 8, 500, false, 4},
        {"Down stops at 1x", KEY_DOWN, 500, false, 1, 500, false, 1},
        {"0: the start", "0", 500, false, 1, 0, false, 1},
        {"7: seven tenths", "7", 10, true, 2, 700, true, 2},
        {"[: a hundredth back", "[", 500, false, 1, 490, false, 1},
        {"]: a hundredth on", "]", 995, false, 1, COUNT, false, 1},
        {"another key does nothing", "x", 500, false, 2, 500, false, 2},
        {"Escape leaves it as it is", KEY_ESCAPE, 500, false, 4, 500, false, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TheatreControls controls;
        startTheatre(controls, steadyFrames(), false, 0);
        controls.paused = c.paused;
        controls.speed = c.speed;
        EXPECT_EQ(applyTheatreCommand(controls, theatreCommandOf(c.key), c.at, 1.0), c.to);
        EXPECT_EQ(controls.paused, c.pausedAfter);
        EXPECT_EQ(controls.speed, c.speedAfter);
        EXPECT_EQ(theatreHeard(controls), !c.pausedAfter && c.speedAfter == 1);
    }
}

// Frames 250 to 500 of a recording took 0.2 s each (the machine was busy):
// 10 s of race on from frame 250 is 50 frames on, not 250; a tenth of the
// way is a tenth of the race's 60 s; the strip reads the race clock.
TEST(TheatreControls, TheJumpsAndTheStripFollowTheRaceClockNotTheFrames) {
    const Clock busy{250, 500, 0.2};
    const ReplayFrames frames{&busy, clockedInput, COUNT};
    EXPECT_DOUBLE_EQ(raceClockAfter(frames, 250), 10.0);
    EXPECT_DOUBLE_EQ(raceClockAfter(frames, 500), 60.0);
    EXPECT_DOUBLE_EQ(raceClockAfter(frames, COUNT), 80.0);
    const struct {
        const char* name;
        std::string key;
        size_t at, to;
    } cases[] = {
        {"Right: 10 s on in the slow part", KEY_RIGHT, 250, 300},
        {"Left: 10 s back into it", KEY_LEFT, 600, 470},
        {"Right across its end", KEY_RIGHT, 475, 625},
        {"5: half the race's time", "5", 0, 400},
        {"9: nine tenths", "9", 0, 800},
        {"]: a hundredth of the time (0.8 s) in the slow part", "]", 300, 304},
        {"[: the same back, in the steady part", "[", 700, 680},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TheatreControls controls;
        startTheatre(controls, frames, false, 0);
        EXPECT_EQ(applyTheatreCommand(controls, theatreCommandOf(c.key), c.at, 1.0), c.to);
    }
    // A jump shorter than the frame it stands on still moves a frame.
    const Clock stalled{500, 501, 30.0};
    TheatreControls controls;
    startTheatre(controls, ReplayFrames{&stalled, clockedInput, COUNT}, false, 0);
    EXPECT_EQ(applyTheatreCommand(controls, theatreCommandOf(KEY_RIGHT), 499, 1.0), 500u);
    EXPECT_EQ(applyTheatreCommand(controls, theatreCommandOf(KEY_RIGHT), 500, 1.0), 501u);
    EXPECT_EQ(applyTheatreCommand(controls, theatreCommandOf(KEY_LEFT), 501, 1.0), 500u);
    // The nearest frame to a time in the stall is the nearer side of it.
    EXPECT_EQ(frameNearestClock(ReplayFrames{&stalled, clockedInput, COUNT}, 21.0), 500u);
    EXPECT_EQ(frameNearestClock(ReplayFrames{&stalled, clockedInput, COUNT}, 40.0), 501u);
}

TEST(TheatreControls, TheEndStopsThePlaybackAndClosesItUnlessAKeyComes) {
    TheatreControls controls;
    startTheatre(controls, steadyFrames(), true, 0);
    noteTheatreFrame(controls, COUNT - 1, 10.0);
    EXPECT_FALSE(controls.paused);
    noteTheatreFrame(controls, COUNT, 10.0);
    EXPECT_TRUE(controls.paused);
    EXPECT_FALSE(theatreTimedOut(controls, 10.0 + THEATRE_END_SECONDS - 0.01));
    EXPECT_TRUE(theatreTimedOut(controls, 10.0 + THEATRE_END_SECONDS));

    // Any key keeps it open; played up to the end again, it closes again.
    applyTheatreCommand(controls, theatreCommandOf("h"), COUNT, 11.0);
    EXPECT_TRUE(controls.hidden);
    EXPECT_FALSE(theatreTimedOut(controls, 100.0));
    EXPECT_EQ(applyTheatreCommand(controls, theatreCommandOf("p"), COUNT, 12.0), 0u);
    noteTheatreFrame(controls, COUNT, 20.0);
    EXPECT_TRUE(theatreTimedOut(controls, 20.0 + THEATRE_END_SECONDS));
}

TEST(TheatreControls, ThePositionReadsInMinutesSecondsAndHundredths) {
    const struct {
        double seconds;
        const char* reads;
    } cases[] = {
        {0, "0:00.00"},        {0.04, "0:00.04"},     {0.04 * 1499, "0:59.96"},   {59.999, "0:59.99"},
        {60.0, "1:00.00"},     {166.16, "2:46.16"},   {3600.0, "60:00.00"},
        {-1.0, "0:00.00"},     {std::nan(""), "0:00.00"}, {1e300, "6000000:00.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(theatreTime(c.seconds), c.reads) << c.seconds;
}

}  // namespace
