// The theatre's keys: where each one puts a playback of 1,000 frames and how
// it leaves it playing, at the edges too; the end, which closes by itself
// unless a key comes; the position as it reads.
#include <gtest/gtest.h>

#include "shell/base/platform.h"
#include "theatre/theatre_controls.h"

namespace {

// At 25 frames a second this is 40 s, so 10 s is 250 frames, a tenth 100 and a hundredth 10.
constexpr size_t COUNT = 1000;

// Each row sets the pace on fresh controls, applies one key at frame `at`, then checks the frame
// returned and the pace left behind. Targets are held within 0 and COUNT: Left from 100 gives 0,
// not a wrapped unsigned number, and Right from 900 gives 1,000, not 1,150.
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
        startTheatre(controls, COUNT, false, 0);
        controls.paused = c.paused;
        controls.speed = c.speed;
        EXPECT_EQ(applyTheatreCommand(controls, theatreCommandOf(c.key), c.at, 1.0), c.to);
        EXPECT_EQ(controls.paused, c.pausedAfter);
        EXPECT_EQ(controls.speed, c.speedAfter);
        // Sound goes with playing at 1x alone, so a row that ends paused or at 2x or more must be
        // silent.
        EXPECT_EQ(theatreHeard(controls), !c.pausedAfter && c.speedAfter == 1);
    }
}

// The time passed to each call is the clock, so the wait before closing is tested without waiting.
TEST(TheatreControls, TheEndStopsThePlaybackAndClosesItUnlessAKeyComes) {
    TheatreControls controls;
    startTheatre(controls, COUNT, true, 0);
    // The last frame before the end must not stop the playback; only reaching COUNT does.
    noteTheatreFrame(controls, COUNT - 1, 10.0);
    EXPECT_FALSE(controls.paused);
    noteTheatreFrame(controls, COUNT, 10.0);
    EXPECT_TRUE(controls.paused);
    // The wait counts from the 10.0 at which the end was reached, and its limit is inclusive: just
    // short of it is still open, exactly on it is closed.
    EXPECT_FALSE(theatreTimedOut(controls, 10.0 + THEATRE_END_SECONDS - 0.01));
    EXPECT_TRUE(theatreTimedOut(controls, 10.0 + THEATRE_END_SECONDS));

    // Any key keeps it open; played up to the end again, it closes again.
    applyTheatreCommand(controls, theatreCommandOf("h"), COUNT, 11.0);
    // The key still does its own work as well as cancelling the closing, which then stays
    // cancelled however late it gets.
    EXPECT_TRUE(controls.hidden);
    EXPECT_FALSE(theatreTimedOut(controls, 100.0));
    // P at the end goes back to frame 0 and plays, so the next arrival at COUNT starts a new wait,
    // from 20.0.
    EXPECT_EQ(applyTheatreCommand(controls, theatreCommandOf("p"), COUNT, 12.0), 0u);
    noteTheatreFrame(controls, COUNT, 20.0);
    EXPECT_TRUE(theatreTimedOut(controls, 20.0 + THEATRE_END_SECONDS));
}

// One frame is 0.04 s: 4,154 frames are 166.16 s, read as 2:46.16. Minutes run on past 59 with no
// hours, as 90,000 frames show.
TEST(TheatreControls, ThePositionReadsInMinutesSecondsAndHundredths) {
    EXPECT_EQ(theatreTime(0), "0:00.00");
    EXPECT_EQ(theatreTime(1), "0:00.04");
    EXPECT_EQ(theatreTime(1499), "0:59.96");
    EXPECT_EQ(theatreTime(1500), "1:00.00");
    EXPECT_EQ(theatreTime(4154), "2:46.16");
    EXPECT_EQ(theatreTime(90000), "60:00.00");
}

}  // namespace
