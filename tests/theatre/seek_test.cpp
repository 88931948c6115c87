// Seeking in the theatre: the race reached at a frame by any route (played
// up to it, jumped to, stepped back to, fast-forwarded to) is, bit for bit,
// the race at that frame as it was raced, for frames across the computer
// car's pit stop and the finish; and the theatre's keys in the frame loop
// land on exact frames, with the engine heard only at the recording's pace.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "theatre/replay_seek.h"
#include "theatre/theatre_controls.h"
#include "theatre_fixture.h"

namespace {

using namespace theatretest;

FrameInput inputAt(const void* context, size_t frame) {
    return frameInputOf(static_cast<const Recording*>(context)->frames[frame]);
}

ReplayFrames framesOf(const Recording& recording) {
    return ReplayFrames{&recording, inputAt, recording.frames.size()};
}

TEST(TheatreSeek, EveryRouteToAFrameGivesThatFrameAsItWasRaced) {
    const RecordedRace r = recordPitstopRace();
    ASSERT_GT(r.pitStart, 0u);
    ASSERT_GT(r.pitEnd, r.pitStart);
    ASSERT_GT(r.finish, r.pitEnd);
    const size_t count = r.recording.frames.size();
    ASSERT_EQ(r.live.size(), count + 1);
    ReplayTape tape;
    makeReplayTape(tape, r.recording.start, framesOf(r.recording));

    const size_t cases[] = {0,         1,         49,       50,          51,
                            r.pitStart - 1, r.pitStart, (r.pitStart + r.pitEnd) / 2, r.pitEnd,
                            r.finish - 1,   r.finish,   r.finish + 1, count - 1, count};
    const auto same = [&](const Race& race, size_t n) { return firstDifference(race, r.live[n]); };
    for (const size_t n : cases) {
        SCOPED_TRACE("frame " + std::to_string(n));
        // Played up to it, a frame at a time.
        Race race = r.recording.start;
        size_t at = 0;
        while (at < n) runReplayFrames(tape, race, at, 1);
        EXPECT_EQ(same(race, n), "") << "played";

        // Jumped to from the start, the end, either side and far away.
        for (const size_t from : {size_t{0}, count, n > 0 ? n - 1 : 0, std::min(n + 1, count), (n + count / 2) % count}) {
            seekReplay(tape, race, at, from);
            seekReplay(tape, race, at, n);
            EXPECT_EQ(at, n);
            EXPECT_EQ(same(race, n), "") << "jumped from " << from;
        }

        // Stepped back to, a frame at a time, as the comma key does.
        TheatreControls controls;
        startTheatre(controls, framesOf(r.recording), false, 0);
        seekReplay(tape, race, at, std::min(n + 60, count));
        while (at > n) seekReplay(tape, race, at, applyTheatreCommand(controls, {TheatreKey::FRAME_BACK}, at, 0));
        EXPECT_EQ(controls.paused, n < count);
        EXPECT_EQ(same(race, n), "") << "stepped back";

        // Fast forward at 2x, 4x and 8x from a frame that lands on it.
        for (const size_t speed : {2, 4, 8}) {
            seekReplay(tape, race, at, n % speed);
            while (at < n) EXPECT_EQ(runReplayFrames(tape, race, at, speed), speed);
            EXPECT_EQ(same(race, n), "") << speed << "x";
        }
    }
    // The end holds exactly the race after the last frame, and playing on
    // from it runs nothing.
    Race race = tape.end;
    size_t at = count;
    EXPECT_EQ(runReplayFrames(tape, race, at, 8), 0u);
    EXPECT_EQ(same(race, count), "");
}

// ---- the keys, through the frame loop ----

// A race recorded on a busy machine, each frame 0.1 s (10 a second, not
// 25): "10 s on" goes 10 s of its race clock on, which is 100 frames.
TEST(TheatreSeek, OnABusyMachinesRecordingTheJumpsGoByTheRaceClock) {
    const LiveRun raced = runLive(
        "0 type {Tab}{Tab}{Tab}{Tab}3{Tab}Ann{Tab}Bob{Tab}{Enter}\n0 down Up\n0 workload 0.1\n"
        "40 down Escape\n40.2 up Escape\n41 quit\n",
        freshFolder("busy"));
    ASSERT_EQ(raced.files.size(), 1u);
    const Recording recording = readRecording(raced.files[0]);
    const auto clockAfter = [&](size_t n) {
        return n == 0 ? 0.0 : std::max(recording.frames[n - 1].raceClock[0], recording.frames[n - 1].raceClock[1]);
    };
    ASSERT_NEAR(clockAfter(recording.frames.size()), 40.0, 0.5);
    ASSERT_LT(recording.frames.size(), 420u);

    ReplayOptions options;
    options.playFile = raced.files[0];
    const ReplayOutcome played = runReplay("1.0 type p\n1.2 type {Right}\n1.4 type {Right}\n2 quit\n",
                                           freshFolder("busy-out"), options);
    std::vector<size_t> shown;
    for (const ReplayFrame& f : played.frames) {
        const size_t n = static_cast<size_t>(f.race.frameCounter - recording.start.frameCounter);
        if (shown.empty() || shown.back() != n) shown.push_back(n);
    }
    ASSERT_GE(shown.size(), 3u);
    const size_t paused = shown[shown.size() - 3], once = shown[shown.size() - 2], twice = shown.back();
    EXPECT_NEAR(clockAfter(once) - clockAfter(paused), 10.0, 0.06);
    EXPECT_NEAR(clockAfter(twice) - clockAfter(once), 10.0, 0.06);
    EXPECT_NEAR(static_cast<double>(twice - paused), 200.0, 1.0);
}

// Paused at 1 s; then, still paused, jumps and single frames; 8x; back to the
// start at 1x; 90 % and 8x to the end, where it closes by itself.
const char* const KEYS =
    "1.0 type p\n"
    "1.2 type 5\n"
    "1.4 type ,\n1.5 type ,\n1.6 type ,\n"
    "2.0 type .\n"
    "2.2 type ]\n"
    "2.4 type {Right}\n"
    "2.6 type {Left}{Left}\n"
    "3.0 type {Up}{Up}{Up}\n"
    "4.0 type p\n"
    "4.2 type 0\n"
    "4.4 type {Down}{Down}{Down}\n"
    "5.0 type 9{Up}{Up}{Up}\n"
    "60 quit\n";

TEST(TheatreSeek, TheKeysInTheFrameLoopLandOnExactFramesAndOnlyOneTimesSpeedIsHeard) {
    const RecordedRace r = recordPitstopRace();
    const size_t count = r.recording.frames.size();
    const int32_t first = r.recording.start.frameCounter;
    ReplayOptions options;
    options.playFile = r.file;
    const ReplayOutcome played = runReplay(KEYS, freshFolder("keys-out"), options);
    EXPECT_EQ(played.status, 0);
    const std::vector<int16_t> audio = scriptedAudio();
    ASSERT_FALSE(played.frames.empty());

    std::vector<size_t> shown;
    for (const ReplayFrame& f : played.frames) {
        const size_t n = static_cast<size_t>(f.race.frameCounter - first);
        ASSERT_LE(n, count);
        ASSERT_EQ(firstDifference(f.race, r.live[n]), "") << "shown as frame " << n;
        shown.push_back(n);
        // Heard at 1x alone: 8x hands the engine nothing.
        if (f.time > 3.0 && f.time < 4.0) {
            EXPECT_EQ(f.soundFrames, 0) << "at " << f.time;
        }
        if (f.time > 4.4 && f.time < 5.0) {
            EXPECT_EQ(f.soundFrames, r.recording.frames[n - 1].soundFrames);
        }
    }
    // The frame whose race clock reads nearest a time, found the long way.
    const auto clockAfter = [&](size_t n) {
        return n == 0 ? 0.0 : std::max(r.recording.frames[n - 1].raceClock[0], r.recording.frames[n - 1].raceClock[1]);
    };
    const auto nearest = [&](double seconds) {
        size_t best = 0;
        for (size_t n = 1; n <= count; ++n)
            if (std::abs(clockAfter(n) - seconds) < std::abs(clockAfter(best) - seconds)) best = n;
        return best;
    };
    const double length = clockAfter(count);
    // Each key's frame, in the order pressed while paused.
    std::vector<size_t> moves = {nearest(length / 2)};
    for (const int by : {-1, -1, -1, +1}) moves.push_back(moves.back() + by);
    moves.push_back(nearest(clockAfter(moves.back()) + length / 100));
    moves.push_back(nearest(clockAfter(moves.back()) + THEATRE_JUMP_SECONDS));
    moves.push_back(nearest(clockAfter(moves.back()) - 2 * THEATRE_JUMP_SECONDS));
    const auto found = std::search(shown.begin(), shown.end(), moves.begin(), moves.end());
    EXPECT_NE(found, shown.end()) << "the paused moves";
    // Then 8x from there, eight frames a step.
    const size_t from8x = moves.back();
    EXPECT_EQ(found == shown.end() ? 0 : *(found + static_cast<long>(moves.size())), from8x + 8);
    // The start again, at 1x, and 90 % at 8x up to the end.
    EXPECT_NE(std::find(shown.begin(), shown.end(), 0u), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), 1u), shown.end());
    EXPECT_NE(std::find(shown.begin(), shown.end(), nearest(length * 9 / 10) + 8), shown.end());
    EXPECT_EQ(shown.back(), count);
    // It closed by itself 3 s after the end, long before the script's end.
    EXPECT_NEAR(played.endTime, played.frames.back().time + THEATRE_END_SECONDS, 0.1);

    // Nothing is heard while paused (after the last frame's sound) or at 8x.
    const auto silent = [&](double from, double to) {
        for (size_t i = 2 * static_cast<size_t>(from * 44100); i < 2 * static_cast<size_t>(to * 44100); ++i)
            if (audio[i] != 0) return false;
        return true;
    };
    ASSERT_GT(audio.size(), 2u * 6 * 44100);
    EXPECT_TRUE(silent(1.2, 3.0)) << "paused";
    EXPECT_TRUE(silent(3.2, 4.2)) << "8x";
    EXPECT_FALSE(silent(4.6, 5.0)) << "1x";
}

}  // namespace
