// A race watched live in the theatre: its tape grown frame by frame gives
// every frame as it was raced, as a tape made of the whole race does (also
// past the snapshots' limit, where they are thinned); the live point is
// waited at, half a second behind the newest frame, and L goes back to it.
#include "theatre/replay_seek.h"
#include "theatre/theatre_controls.h"
#include "theatre_fixture.h"

namespace {

using namespace theatretest;

FrameInput inputAt(const void* context, size_t frame) {
    return frameInputOf(static_cast<const Recording*>(context)->frames[frame]);
}

// A long race of one frame's input over and over, for the snapshots' limit.
FrameInput steadyInput(const void*, size_t frame) {
    FrameInput input;
    input.inputs[0].throttle = input.inputs[1].throttle = true;
    input.inputs[0].left = frame % 97 < 20;
    input.raceClock[0] = input.raceClock[1] = static_cast<double>(frame) * 0.04;
    return input;
}

}  // namespace

TEST(TheatreLive, AGrowingTapeGivesEveryFrameAsItWasRaced) {
    const RecordedRace r = recordPitstopRace();
    const size_t count = r.recording.frames.size();
    ReplayTape tape;
    makeReplayTape(tape, r.recording.start, ReplayFrames{&r.recording, inputAt, 0});
    // As frames come: in ones, in bursts, and in a catch-up.
    for (size_t have = 0; have < count;) {
        have = std::min(count, have + (have < 300 ? 1 : have < 2000 ? 37 : 5000));
        extendReplayTape(tape, have);
        ASSERT_EQ(tape.frames.count, have);
        ASSERT_EQ(firstDifference(tape.end, r.live[have]), "") << have;
    }
    for (const size_t n : {size_t{0}, size_t{49}, size_t{50}, r.pitStart, r.finish, count - 1}) {
        Race race = r.recording.start;
        size_t at = 0;
        seekReplay(tape, race, at, count);
        seekReplay(tape, race, at, n);
        EXPECT_EQ(firstDifference(race, r.live[n]), "") << n;
    }

    // Past the limit the snapshots are thinned, and seeks still land right.
    ReplayTape longTape, whole;
    const ReplayFrames none{nullptr, steadyInput, 0};
    const size_t frames = MAX_SNAPSHOTS * SNAPSHOT_SPACING + 3 * SNAPSHOT_SPACING + 7;
    makeReplayTape(longTape, r.recording.start, none);
    for (size_t have = 0; have < frames;) extendReplayTape(longTape, have = std::min(frames, have + 977));
    makeReplayTape(whole, r.recording.start, ReplayFrames{nullptr, steadyInput, frames});
    EXPECT_LE(longTape.snapshots.size(), MAX_SNAPSHOTS);
    EXPECT_EQ(firstDifference(longTape.end, whole.end), "");
    for (const size_t n : {size_t{1}, frames / 3, frames - 1}) {
        Race a = r.recording.start, b = r.recording.start;
        size_t atA = 0, atB = 0;
        seekReplay(longTape, a, atA, n);
        seekReplay(whole, b, atB, n);
        EXPECT_EQ(firstDifference(a, b), "") << n;
    }
}

TEST(TheatreLive, TheLivePointIsWaitedAtAndLGoesBackToIt) {
    TheatreControls c;
    startTheatre(c, ReplayFrames{nullptr, steadyInput, 100}, false, 0);
    c.live = true;
    // Played up to the newest frame: it waits there, not closing, at 1x.
    c.speed = 4;
    noteTheatreFrame(c, 100, 1);
    EXPECT_FALSE(c.endReached);
    EXPECT_FALSE(c.paused);
    EXPECT_EQ(c.speed, 1);
    EXPECT_TRUE(theatreWaitsForLive(c, 100));
    c.frames.count = 100 + THEATRE_LIVE_MARGIN - 1;
    EXPECT_TRUE(theatreWaitsForLive(c, 100)) << "not yet half a second ahead";
    c.frames.count = 100 + THEATRE_LIVE_MARGIN;
    EXPECT_FALSE(theatreWaitsForLive(c, 100));
    EXPECT_FALSE(theatreTimedOut(c, 100));
    // Rewound and paused, L is back to half a second behind the newest.
    c.frames.count = 1000;
    size_t at = applyTheatreCommand(c, {TheatreKey::BACK_10}, 900, 2);
    at = applyTheatreCommand(c, {TheatreKey::PLAY_PAUSE}, at, 2);
    ASSERT_TRUE(c.paused);
    EXPECT_EQ(theatreCommandOf("l").key, TheatreKey::TO_LIVE);
    EXPECT_EQ(applyTheatreCommand(c, {TheatreKey::TO_LIVE}, at, 3), 1000 - THEATRE_LIVE_MARGIN);
    EXPECT_FALSE(c.paused);
    // Play at the live point stays there rather than starting over.
    c.paused = true;
    EXPECT_EQ(applyTheatreCommand(c, {TheatreKey::PLAY_PAUSE}, 1000, 4), 1000u);
    // Once the race is over it is a recording like any other: its end closes.
    c.live = false;
    c.paused = false;
    noteTheatreFrame(c, 1000, 5);
    EXPECT_TRUE(c.endReached);
    EXPECT_TRUE(theatreTimedOut(c, 5 + THEATRE_END_SECONDS));
}
