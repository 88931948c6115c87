// The whole program over the scripted platform: the scripts under
// tests/replays/ and a few inline ones, checked through what the replay
// runner recorded (frames, audio, shots) and the game's state after the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "shell/base/graphics.h"
#include "shell/base/platform.h"
#include "shell/base/platform_scripted.h"
#include "shell/game.h"
#include "sim/circuits.h"
#include "sound/engine_sound.h"
#include "tools/replay/replay_runner.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string scriptText(const std::string& name) {
    const std::string text =
        readFile(std::string(RAVOLTA_SOURCE_DIR) + "/tests/replays/" + name + ".script");
    EXPECT_FALSE(text.empty()) << name;
    return text;
}

std::string outDir(const std::string& name) {
    return (std::filesystem::path(::testing::TempDir()) / ("ravolta-replay-" + std::to_string(::getpid()) + "-" + name)).string();
}

ReplayOutcome play(const std::string& name,
                   void (*probe)(const ReplayFrame&, const RaceFrameReport&) = nullptr) {
    ReplayOptions options;
    options.frameProbe = probe;
    ReplayOutcome outcome = runReplay(scriptText(name), outDir(name), options);
    EXPECT_EQ(outcome.error, "");
    return outcome;
}

// Frames recorded between two times of the scripted timer.
std::vector<const ReplayFrame*> framesBetween(const ReplayOutcome& o, double from, double to) {
    std::vector<const ReplayFrame*> out;
    for (const ReplayFrame& f : o.frames)
        if (f.time >= from && f.time < to) out.push_back(&f);
    return out;
}

constexpr double HALF_SOUND_FRAME = 0.5 / 44100.0;

// Everything a paced frame must show: one frame a period, sound handed over
// for the whole gap, audioClock held to the timer.
void expectSteadyFrames(const ReplayOutcome& o, size_t from, size_t to) {
    for (size_t i = from + 1; i < to; ++i) {
        const ReplayFrame& a = o.frames[i - 1];
        const ReplayFrame& b = o.frames[i];
        EXPECT_EQ(b.frame, a.frame + 1);
        EXPECT_NEAR(b.time - a.time, 0.04, 1e-9) << "frame " << b.frame;
        EXPECT_EQ(b.soundFrames, 1764) << "frame " << b.frame;
        EXPECT_LE(std::fabs(b.audioClock - b.time), HALF_SOUND_FRAME) << "frame " << b.frame;
    }
}

TEST(GameRun, ExitAtTheFirstMenuSetsNoRaceUp) {
    const ReplayOutcome o = play("exit_at_once");
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.frames.empty());
    EXPECT_EQ(o.endTime, 0.0);
    EXPECT_TRUE(scriptedScreenOpen());
    EXPECT_TRUE(scriptedPointerHidden());
    EXPECT_EQ(scriptedLastPlayFlags(), 0u) << "the engine sound was never started";
    EXPECT_EQ(imagesAlive(), 0) << "the run's images released at the end";
}

TEST(GameRun, ClosingTheWindowEndsCleanlyWherever) {
    const std::string start = "0 type {Tab}{Tab}{Tab}{Tab}3{Tab}{Tab}{Tab}{Enter}\n0 down Up\n";
    struct Case {
        const char* what;
        std::string script;
        size_t minFrames;
    };
    const Case cases[] = {
        {"in the menu", "1 quit\n", 0},
        {"a script that runs out in the menu", "", 0},
        {"in a race", start + "2 quit\n", 45},
        {"a script that runs out in a race", start + "2 up Left\n", 45},
        {"while paused", start + "1 type p\n3 quit\n", 20},
        {"while paused with P held", start + "1 down P\n3 quit\n", 20},
    };
    for (const Case& c : cases) {
        const ReplayOutcome o = runReplay(c.script, outDir("quit"));
        EXPECT_EQ(o.status, 0) << c.what;
        EXPECT_GE(o.frames.size(), c.minFrames) << c.what;
        EXPECT_LE(o.frames.size(), c.minFrames + 6) << c.what;
        EXPECT_FALSE(scriptedSoundPlaying()) << c.what;
        EXPECT_EQ(imagesAlive(), 0) << c.what << ": every race's and the run's images released";
    }
}

TEST(GameRun, SlowFramesHandOverTheirWholeTime) {
    const ReplayOutcome o = play("slow_frames");
    EXPECT_EQ(o.status, 0);
    ASSERT_FALSE(o.frames.empty());
    EXPECT_EQ(o.frames.front().frame, 1);
    EXPECT_EQ(o.frames.front().race.settings.playerCount, 1);
    EXPECT_EQ(o.frames.front().race.settings.lapCount, 3);
    EXPECT_EQ(o.frames.front().names.cars[0], "Ann            ");
    EXPECT_EQ(o.frames.front().names.cars[1], "Bob            ");

    size_t slow = 0;
    for (size_t i = 1; i < o.frames.size(); ++i) {
        const ReplayFrame& a = o.frames[i - 1];
        const ReplayFrame& b = o.frames[i];
        if (a.time < 2.05 || b.time > 3.0) continue;
        ++slow;
        EXPECT_NEAR(b.time - a.time, 0.1, 1e-9) << "no pacing wait on a slow frame";
        EXPECT_EQ(b.soundFrames, 4410);
        EXPECT_NEAR(b.audioClock - a.audioClock, 0.1, 1e-12);
        EXPECT_LE(std::fabs(b.audioClock - b.time), HALF_SOUND_FRAME);
    }
    EXPECT_GE(slow, 8u);
    // Before and after, the normal pace.
    expectSteadyFrames(o, 0, framesBetween(o, 0.0, 2.0).size());
    const size_t fastAgain = o.frames.size() - framesBetween(o, 3.15, 10.0).size();
    expectSteadyFrames(o, fastAgain, o.frames.size());
}

// A pause from a frame just before `from` to `to`: nothing moves between,
// the frame after follows the one before, and race times leave the pause
// out (one frame's time later, not the pause's; the second car's where it
// races). The two frames, or nulls.
std::pair<const ReplayFrame*, const ReplayFrame*> expectPauseBetween(const ReplayOutcome& o, double from, double to) {
    EXPECT_TRUE(framesBetween(o, from + 0.05, to).empty()) << "nothing moves while paused";
    const auto before = framesBetween(o, from - 0.1, from + 0.05);
    const auto after = framesBetween(o, to, to + 0.1);
    if (before.empty() || after.empty()) {
        ADD_FAILURE() << "no frames around the pause";
        return {nullptr, nullptr};
    }
    const ReplayFrame& last = *before.back();
    const ReplayFrame& first = *after.front();
    EXPECT_EQ(first.frame, last.frame + 1);
    EXPECT_NEAR(first.car1().raceTime - last.car1().raceTime, 0.04, 0.005);
    if (last.race.settings.soloRace == 0) {
        EXPECT_NEAR(first.car2().raceTime - last.car2().raceTime, 0.04, 0.005);
    }
    return {&last, &first};
}

TEST(GameRun, TenSecondPauseLeavesRaceTimesAndHandsTheGapToTheSound) {
    const ReplayOutcome o = play("pause_ten_seconds");
    EXPECT_EQ(o.status, 0);
    const auto [lastBefore, firstAfter] = expectPauseBetween(o, 3.0, 13.0);
    ASSERT_NE(firstAfter, nullptr);
    const ReplayFrame& last = *lastBefore;
    const ReplayFrame& first = *firstAfter;
    EXPECT_NEAR(first.soundFrames, 441000, 2000);
    EXPECT_NEAR(first.audioClock, first.time, HALF_SOUND_FRAME);
    EXPECT_GT(first.car1().speed, last.car1().speed) << "the throttle still works";
    // During the pause the output keeps looping what the ring holds.
    const std::vector<int16_t>& audio = scriptedAudio();
    ASSERT_GE(audio.size(), size_t(2 * 44100 * 13));
    int peak = 0;
    for (size_t i = 2 * 44100 * 5; i < size_t(2 * 44100 * 12); ++i)
        peak = std::max(peak, std::abs(int(audio[i])));
    EXPECT_GT(peak, 1000);
}

// The picture out of sight (a browser page hidden) from 3 s pauses the
// race as P does, and the pause stands after it is back in sight until a
// key (here at 8 s; the probe brings the picture back then).
TEST(GameRun, AHiddenPicturePausesARaceUntilAKey) {
    const std::string script = "0 type {Tab}{Tab}{Tab}{Tab}3{Tab}Ann{Tab}Bob{Tab}{Enter}\n0 down Up\n8 type x\n10 quit\n";
    ReplayOptions options;
    options.frameProbe = [](const ReplayFrame& frame, const RaceFrameReport&) {
        scriptedSetScreenHidden(frame.time >= 3.0 && frame.time < 8.0);
    };
    const ReplayOutcome o = runReplay(script, outDir("hidden"), options);
    EXPECT_EQ(o.status, 0);
    const ReplayFrame* const firstAfter = expectPauseBetween(o, 3.0, 8.0).second;
    ASSERT_NE(firstAfter, nullptr);
    expectSteadyFrames(o, static_cast<size_t>(firstAfter - o.frames.data()) + 1, o.frames.size());
}

// The window losing the keyboard's focus (3 s) lets go of every key, as the
// desktop's does, and pauses a race at this keyboard, a time trial too; the
// focus back (4 s), it stands until a key (6 s: a throttle taken again),
// then goes on with the keys as they are held then.
TEST(GameRun, ALostFocusPausesARaceUntilAKeyThenTheKeysThenHeldDrive) {
    const struct {
        const char* what;
        const char* start;
        const char* again;  // the key of 6 s, held from then on
        bool twoCars;
    } cases[] = {
        {"two-player race", "0 type {Tab}{Tab}{Tab}{Tab}3{Tab}Ann{Tab}Bob{Tab}{Enter}\n0 down Up\n0 down W\n", "W",
         true},
        {"time trial", "0 type {Tab}{Tab}{Tab}{Tab}{Tab}Robot{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}{Enter}\n0.04 down Up\n",
         "Up", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string script =
            std::string(c.start) + "3 focus out\n4 focus in\n6 down " + c.again + "\n9 quit\n";
        const ReplayOutcome o = runReplay(script, outDir("focus"));
        EXPECT_EQ(o.status, 0);
        const auto [lastBefore, firstAfter] = expectPauseBetween(o, 3.0, 6.0);
        ASSERT_NE(firstAfter, nullptr);
        EXPECT_NEAR(firstAfter->soundFrames, 3 * 44100, 2000) << "the pause's sound handed over";
        // Half a second on, before any car finds the road's edge.
        const std::vector<const ReplayFrame*> after = framesBetween(o, 6.5, 6.55);
        ASSERT_FALSE(after.empty());
        const ReplayFrame& later = *after.front();
        const auto heldAgain = [&](const ReplayFrame& f) { return c.twoCars ? f.car2() : f.car1(); };
        EXPECT_GT(heldAgain(later).speed, heldAgain(*firstAfter).speed);
        if (c.twoCars) {
            EXPECT_LT(later.car1().speed, firstAfter->car1().speed) << "Up was let go";
        }
        expectSteadyFrames(o, static_cast<size_t>(firstAfter - o.frames.data()) + 1, o.frames.size());
    }
}

TEST(GameRun, HeldPWithRepeatsAndShiftPEachPauseUntilTheNextKey) {
    const ReplayOutcome o = play("pause_held_p");
    EXPECT_EQ(o.status, 0);
    // Paused from the frame that read the first "p" until q at 6 s: the
    // repeats typed while P was down did not resume it or pause it again.
    EXPECT_TRUE(framesBetween(o, 2.05, 6.0).empty());
    const auto resumed = framesBetween(o, 6.0, 10.0);
    ASSERT_FALSE(resumed.empty());
    EXPECT_NEAR(resumed.front()->time, 6.0, 1e-9);
    // Shift-P at 10 s, resumed by a space at 12 s.
    EXPECT_TRUE(framesBetween(o, 10.05, 12.0).empty());
    const auto second = framesBetween(o, 12.0, 14.0);
    ASSERT_FALSE(second.empty());
    EXPECT_NEAR(second.front()->time, 12.0, 1e-9);
    // Between and after the pauses, steady frames.
    const size_t firstResumed = static_cast<size_t>(resumed.front() - o.frames.data());
    expectSteadyFrames(o, firstResumed + 1, firstResumed + resumed.size());
    const size_t secondResumed = static_cast<size_t>(second.front() - o.frames.data());
    expectSteadyFrames(o, secondResumed + 1, o.frames.size());
}

TEST(GameRun, EscapeWhilePausedResumesAndThenEndsTheRace) {
    const ReplayOutcome o = play("pause_escape");
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(framesBetween(o, 2.05, 4.0).empty());
    const auto after = framesBetween(o, 4.0, 100.0);
    ASSERT_EQ(after.size(), 1u) << "one frame finishes, the next one sees Escape held";
    EXPECT_NEAR(after.front()->time, 4.0, 1e-9);
    EXPECT_EQ(o.shotsWritten, std::vector<std::string>{"menu_after_race.png"});
    EXPECT_FALSE(scriptedSoundPlaying());
}

struct ImageSizes {
    int16_t players;
    ImageInfo horizon, scratch, haze, view1, view2;
};
std::vector<ImageSizes> imageSizes;

void recordImageSizes(const ReplayFrame& frame, const RaceFrameReport& report) {
    const RaceImages& images = report.session->images;
    imageSizes.push_back({frame.race.settings.playerCount, imageInfo(images.horizonImage),
                          imageInfo(images.horizonView1), imageInfo(images.hazeGradient),
                          imageInfo(images.viewImage1), imageInfo(images.viewImage2)});
}

TEST(GameRun, TwoPlayerRaceAfterAOnePlayerRace) {
    imageSizes.clear();
    const ReplayOutcome o = play("two_after_one", recordImageSizes);
    EXPECT_EQ(o.status, 0);
    ASSERT_EQ(imageSizes.size(), o.frames.size());
    size_t ones = 0;
    for (size_t i = 0; i < o.frames.size(); ++i) {
        const ReplayFrame& f = o.frames[i];
        EXPECT_EQ(f.frame, static_cast<int32_t>(i + 1)) << "frameCounter runs on across races";
        const ImageSizes& s = imageSizes[i];
        const int32_t row = s.players == 1 ? 100 : 50;
        EXPECT_EQ(f.race.settings.playerCount, s.players);
        EXPECT_EQ(s.horizon.width, 370);
        EXPECT_EQ(s.horizon.height, row);
        EXPECT_EQ(s.scratch.width, 370);
        EXPECT_EQ(s.scratch.height, row);
        EXPECT_EQ(s.haze.width, 320);
        EXPECT_EQ(s.haze.height, 2 * row);
        EXPECT_EQ(s.view1.width, 320);
        EXPECT_EQ(s.view1.height, 2 * row);
        EXPECT_EQ(s.view2.height, s.players == 1 ? 0 : 100);
        if (f.race.settings.playerCount == 1) {
            ++ones;
            EXPECT_EQ(f.race.settings.trackIndex, 1);
        } else {
            EXPECT_EQ(f.race.settings.trackIndex, 0);
        }
    }
    ASSERT_GT(ones, 40u);
    ASSERT_GT(o.frames.size() - ones, 40u);
    // Each race starts its own clock and cars; player 2 drives car 2 with W.
    const ReplayFrame& firstOfSecond = o.frames[ones];
    EXPECT_EQ(firstOfSecond.race.settings.playerCount, 2);
    EXPECT_EQ(firstOfSecond.car1().raceTime, 0.0f);
    EXPECT_LT(firstOfSecond.car1().lapPos, 0.1f);
    EXPECT_EQ(firstOfSecond.car2().lateral, 50.0f);
    EXPECT_GT(o.frames.back().car2().speed, 3.0f);
    EXPECT_GT(o.frames.back().car1().speed, 3.0f);
    EXPECT_EQ(o.frames.back().car2().pitState, 0);
    EXPECT_EQ(o.shotsWritten, (std::vector<std::string>{"one_player.png", "two_players.png"}));
}

}  // namespace

namespace {

TEST(GameRun, NoWindowEndsAtOnceWithStatusOne) {
    scriptedReset();
    scriptedSetScreenAvailable(false);
    EXPECT_EQ(runGame(), 1);
    EXPECT_FALSE(scriptedPointerHidden()) << "nothing after the failed open";
    EXPECT_EQ(scriptedPresentCount(), 0);
    EXPECT_EQ(imagesAlive(), 0);
    scriptedReset();
}

}  // namespace

// Each run starts as a fresh program does, random generator and engine sound
// included (the program keeps nothing between runs), so a script played
// twice in one process gives the same frames and the same sound (the
// horizon and the tyre damage draw random numbers).
TEST(GameRun, TheSameScriptTwiceInOneProcessPlaysTheSame) {
    const std::string script = scriptText("race_pitstop");
    const ReplayOutcome first = runReplay(script, outDir("twice-a"));
    const std::string firstAudio = readFile(outDir("twice-a") + "/audio.wav");
    const ReplayOutcome second = runReplay(script, outDir("twice-b"));
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(first.frames.size(), second.frames.size());
    for (size_t i = 0; i < first.frames.size(); ++i)
        ASSERT_EQ(replayFrameJson(first.frames[i]), replayFrameJson(second.frames[i])) << i;
    EXPECT_EQ(firstAudio, readFile(outDir("twice-b") + "/audio.wav"));
    EXPECT_EQ(readFile(outDir("twice-a") + "/frames.jsonl"),
              readFile(outDir("twice-b") + "/frames.jsonl"));
}

namespace {

// Where each race's engine sound begins in what the audio output played:
// from the end of the previous race's sound (the start of the capture for
// the first race) to the first frame written by this race's first batch.
struct RaceSoundStart {
    int64_t silentFrom;
    int64_t ownFrom;
};
std::vector<RaceSoundStart> soundStarts;
int64_t playedAtLastFrame = 0;
int playStartsSeen = 0;

void findRaceSoundStarts(const ReplayFrame&, const RaceFrameReport& report) {
    const auto played = static_cast<int64_t>(scriptedAudio().size() / 2);
    if (scriptedPlayStarts() != playStartsSeen) {  // the first frame of a race
        playStartsSeen = scriptedPlayStarts();
        const int32_t written = std::min(report.soundFrames, SOUND_RING_FRAMES);
        const int32_t firstOwn =
            (report.run->sound.soundWritePos - written + 1 + SOUND_RING_FRAMES) % SOUND_RING_FRAMES;
        const int32_t past = (playbackFrame() - firstOwn + SOUND_RING_FRAMES) % SOUND_RING_FRAMES;
        const int64_t ownFrom = past <= written ? played - past : played + (SOUND_RING_FRAMES - past);
        soundStarts.push_back({playedAtLastFrame, ownFrom});
    }
    playedAtLastFrame = played;
}

// Nonzero samples heard before each race's own sound, and the larger step
// (left or right) from silence into its first frame.
struct StartHeard {
    int64_t silentFrames;
    int64_t staleSamples;
    int joinStep;
};

std::vector<StartHeard> raceStartsHeard(const std::string& script) {
    soundStarts.clear();
    playedAtLastFrame = 0;
    playStartsSeen = 0;
    const ReplayOutcome o = play(script, findRaceSoundStarts);
    EXPECT_EQ(o.status, 0);
    const std::vector<int16_t>& audio = scriptedAudio();
    std::vector<StartHeard> heard;
    for (const RaceSoundStart& s : soundStarts) {
        StartHeard h{s.ownFrom - s.silentFrom, 0, 0};
        for (int64_t i = 2 * s.silentFrom; i < 2 * s.ownFrom; ++i) h.staleSamples += audio[i] != 0;
        for (int c = 0; c < 2; ++c) h.joinStep = std::max(h.joinStep, std::abs(audio[2 * s.ownFrom + c]));
        heard.push_back(h);
    }
    return heard;
}

// A race after the first used to open with the last 70 ms the ring held of
// the race before: the old engine note, then a jump into the new one.
TEST(GameRun, EveryRaceStartsInSilenceWithoutAStepIntoItsOwnSound) {
    for (const auto& [script, races] : {std::pair{"two_after_one", 2}, std::pair{"three_races", 3}}) {
        const std::vector<StartHeard> heard = raceStartsHeard(script);
        ASSERT_EQ(heard.size(), static_cast<size_t>(races)) << script;
        for (size_t k = 0; k < heard.size(); ++k) {
            std::printf("%s race %zu: %lld frames before its own sound, %lld nonzero samples, "
                        "step into it %d\n",
                        script, k + 1, static_cast<long long>(heard[k].silentFrames),
                        static_cast<long long>(heard[k].staleSamples), heard[k].joinStep);
            // The player trails the first batch by about 3,150 frames.
            EXPECT_GT(heard[k].silentFrames, 3000) << script << " race " << k + 1;
            EXPECT_EQ(heard[k].staleSamples, 0) << script << " race " << k + 1;
            // The sawtooth rises out of the silence from phase 0.
            EXPECT_LE(heard[k].joinStep, 32) << script << " race " << k + 1;
        }
    }
}

}  // namespace
