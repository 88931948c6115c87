// What the audio output plays while races run as the program runs them: the
// writer must stay ahead of the player in every race, whatever the previous
// race left behind, for a reader taking one frame at a time and for one
// taking 512-frame blocks; a player started out of step is set right; the
// pitch heard must follow the speed; slow frames and a pause glitch once and
// then the stream is clean again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "race_audio.h"
#include "shell/base/platform_scripted.h"
#include "sim/circuits.h"
#include "sound/engine_sound.h"

namespace {

// The run's synthesiser, one for the program as the game has it; every test
// starts it afresh.
EngineSound& sound() {
    static EngineSound theSound;
    return theSound;
}

void resetSound() { ::resetSound(sound()); }

// Races in a row with leftovers all round the ring (and -1: whatever the race
// before left), one and two players, set-up taking 0 to 8 ms, 0 to 5 ms of
// work per frame and pacing waits that overrun by up to 3 ms.
std::vector<RacePlan> raceSeries() {
    const int32_t leftovers[] = {-1, 0, 1, 1000, -1, 2047, 2500, 3149, 3150, -1, 4000, 4095};
    const float speeds[] = {0.0f, 2.5f, 4.0f, 6.5f, 9.0f, 10.0f};
    std::vector<RacePlan> races;
    for (int i = 0; i < static_cast<int>(std::size(leftovers)); ++i) {
        RacePlan r;
        r.playerCount = static_cast<int16_t>(i % 3 == 2 ? 2 : 1);
        r.speed1 = speeds[i % 6];
        r.speed2 = speeds[(i + 3) % 6];
        r.leftoverPos = leftovers[i];
        r.setupSeconds = 0.008 * ((i * 37) % 11) / 10.0;
        r.seconds = 1.5 + 0.1 * (i % 4);
        r.maxWorkload = 0.005;
        r.maxLateness = 0.003;
        r.seed = 100 + i;
        races.push_back(r);
    }
    return races;
}

// A stale frame one pass old must show as a jump: the phase gained over a
// pass must not be a whole number of periods.
bool passOldFramesShow(const RacePlan& r) {
    for (float speed : {r.speed1, r.speed2}) {
        const double turns = SOUND_RING_FRAMES * phaseStepFor(speed);
        if (std::fabs(turns - std::nearbyint(turns)) < 0.01) return false;
    }
    return true;
}

struct RaceResult {
    Distances where;
    int64_t continuousClicks;
    int64_t worstBlockClicks;
    int restarts;
};

RaceResult listen(const RacePlan& plan) {
    const RaceLog log = runRace(plan, sound());
    EXPECT_GE(log.startSlot, 0) << "the first frame played should be a marked slot";
    const Stream played = capturedStream();
    const ChannelModel left = channelModel(plan, 0);
    const ChannelModel right = channelModel(plan, 1);
    const int64_t from = steadyFrom(log);
    const int64_t to = steadyTo(log);

    RaceResult result{distances(log), countClicks(played, from, to, left, right), 0, log.restarts};
    // Where the platform says the player stands must agree with what it played.
    for (const WriteRecord& w : log.writes)
        if (w.playerSlot != (log.startSlot + (w.playerFrame - log.firstFrame)) % SOUND_RING_FRAMES) {
            ADD_FAILURE() << "reported position differs at capture frame " << w.playerFrame;
            break;
        }
    // The emulated reader taking one frame at a time must hear exactly what
    // the scripted platform played.
    const Stream single = blockReaderStream(log, 1, 0, 0);
    for (int64_t g = log.firstFrame; g < log.endFrame; ++g)
        if (single.at(g, 0) != played.at(g, 0) || single.at(g, 1) != played.at(g, 1)) {
            ADD_FAILURE() << "emulated reader differs at frame " << g;
            break;
        }
    for (int32_t shift : {0, 128, 256, 384, 511}) {
        const Stream blocks = blockReaderStream(log, 512, shift, 0);
        result.worstBlockClicks =
            std::max(result.worstBlockClicks, countClicks(blocks, from, to, left, right));
    }
    return result;
}

void printRow(const RacePlan& r, const RaceResult& res) {
    std::printf("  leftover %5d  players %d  set-up %4.1f ms  trail %4d..%4d  "
                "margins low %5d high %5d  clicks %3lld  block clicks %3lld\n",
                r.leftoverPos, r.playerCount, 1000 * r.setupSeconds, res.where.minTrail,
                res.where.maxTrail, res.where.lowMargin, res.where.highMargin,
                static_cast<long long>(res.continuousClicks),
                static_cast<long long>(res.worstBlockClicks));
}

TEST(EnginePlayback, WriterStaysAheadOfThePlayerInEveryRace) {
    resetSound();
    std::printf("with the playback start arranged:\n");
    for (const RacePlan& r : raceSeries()) {
        ASSERT_TRUE(passOldFramesShow(r));
        const RaceResult res = listen(r);
        printRow(r, res);
        // Writer and player advance together: the distance never drifts
        // (the writer's rounding to whole frames moves it by one at most).
        EXPECT_LE(res.where.maxTrail - res.where.minTrail, 1);
        // Room on both sides for a block reader's 511 frames of skew.
        EXPECT_GE(res.where.lowMargin, 512);
        EXPECT_GE(res.where.highMargin, 512);
        EXPECT_EQ(res.continuousClicks, 0);
        EXPECT_EQ(res.worstBlockClicks, 0);
        EXPECT_EQ(res.restarts, 0);
    }
}

// The same races with the player put back to data frame 0 right after the
// start, wherever that leaves it: a player that would run into stale frames
// before the next batch (or whose unread frames were overwritten, which
// wraps the trail round to a small one) is restarted after the first batch,
// and the rest of the race is clean.
TEST(EnginePlayback, PlayerStartedOutOfStepIsSetRightAtTheFirstBatch) {
    resetSound();
    std::printf("with the player put back to frame 0:\n");
    int restarted = 0;
    for (RacePlan r : raceSeries()) {
        r.startAtZero = true;
        r.keepRings = false;
        const RaceLog log = runRace(r, sound());
        ASSERT_EQ(log.startSlot, 0);
        // From what was played: the slot the player had reached at the first
        // batch, against a batch of up to 3 ms late.
        const WriteRecord& first = log.writes[0];
        const auto trail = static_cast<int32_t>(
            (first.newest - (first.playerFrame - log.firstFrame) % SOUND_RING_FRAMES +
             SOUND_RING_FRAMES) % SOUND_RING_FRAMES);
        const bool outOfStep = trail < 1764 + 133;
        const ChannelModel left = channelModel(r, 0);
        const ChannelModel right = channelModel(r, 1);
        const int64_t clicks = countPlayedClicks(steadyFrom(log), steadyTo(log), left, right);
        std::printf("  leftover %5d  trail at the first batch %4d  restarts %d  clicks %lld\n",
                    r.leftoverPos, trail, log.restarts, static_cast<long long>(clicks));
        if (outOfStep) {
            EXPECT_TRUE(first.restarted) << r.leftoverPos;
        }
        EXPECT_LE(log.restarts, first.restarted ? 1 : 0) << r.leftoverPos;
        EXPECT_EQ(clicks, 0) << r.leftoverPos;
        restarted += log.restarts;
    }
    EXPECT_GT(restarted, 0);
}

TEST(EnginePlayback, FundamentalFollowsTheSpeed) {
    resetSound();
    for (float speed : {0.0f, 10.0f}) {
        for (int16_t players : {int16_t{1}, int16_t{2}}) {
            RacePlan r;
            r.playerCount = players;
            r.speed1 = speed;
            r.speed2 = speed;
            r.seconds = 6.0;
            r.maxLateness = 0.003;
            const RaceLog log = runRace(r, sound());
            const Stream played = capturedStream();
            const double expected = (1.0 + speed) * 40.0 / 3.0;
            for (int channel = 0; channel < 2; ++channel) {
                const double f =
                    sawtoothFrequency(played, steadyFrom(log), steadyTo(log), channel);
                std::printf("speed %4.1f  players %d  channel %d: %.4f Hz (expected %.4f)\n",
                            speed, players, channel, f, expected);
                EXPECT_NEAR(f, expected, 0.01 * expected);
            }
        }
    }
}

TEST(EnginePlayback, SlowFramesAndAPauseGlitchOnlyWhereTheyHappen) {
    resetSound();
    struct Event {
        int slowFrameAt;
        double slowSeconds;
        int pauseAt;
    };
    // 0.07 s: the player runs into stale frames once; 0.1 s and 0.3 s: more
    // than a pass elapses and the ring is rewritten whole; then a 10 s pause.
    const Event events[] = {{30, 0.07, -1}, {30, 0.1, -1}, {30, 0.3, -1}, {-1, 0.0, 30}};
    for (const Event& e : events) {
        RacePlan r;
        r.speed1 = 3.3f;
        r.leftoverPos = 3000;
        r.seconds = 3.0 + (e.pauseAt >= 0 ? 10.0 : 0.0);
        r.maxLateness = 0.003;
        r.slowFrameAt = e.slowFrameAt;
        r.slowFrameSeconds = e.slowSeconds;
        r.pauseAt = e.pauseAt;
        r.keepRings = false;
        const RaceLog log = runRace(r, sound());
        const Stream played = capturedStream();
        const ChannelModel m = channelModel(r, 0);
        const int eventFrame = e.slowFrameAt >= 0 ? e.slowFrameAt : e.pauseAt;
        const int64_t before = log.writes[eventFrame - 1].playerFrame;
        const int64_t after = log.writes[eventFrame].playerFrame;
        // While paused the ring loops as it stands; that is not counted.
        // A slow frame loops it too: one jump each time the player runs
        // past the newest frame, and one where fresh frames take over.
        const int64_t glitchFrom = e.pauseAt >= 0 ? after : before;
        const int64_t allowed = e.pauseAt >= 0 ? 1 : 2 + (after - before) / SOUND_RING_FRAMES;
        std::vector<int64_t> where;
        const int64_t beforeClicks = countClicks(played, steadyFrom(log), before, m, m);
        const int64_t aroundClicks = countClicks(played, glitchFrom, after + 4096, m, m, &where);
        const int64_t afterClicks = countClicks(played, after + 4096, steadyTo(log), m, m);
        std::printf("slow frame %.2f s / pause %s: clicks before %lld, at the event %lld, after %lld\n",
                    e.slowSeconds, e.pauseAt >= 0 ? "10 s" : "none",
                    static_cast<long long>(beforeClicks), static_cast<long long>(aroundClicks),
                    static_cast<long long>(afterClicks));
        EXPECT_EQ(beforeClicks, 0);
        EXPECT_LE(aroundClicks, allowed);
        EXPECT_EQ(afterClicks, 0);
    }
}

// Three minutes of racing: the distance between writer and player is the
// same at the last batch as at the first, and playback is never restarted.
TEST(EnginePlayback, DistanceHoldsOverALongRace) {
    resetSound();
    RacePlan r;
    r.speed1 = 6.5f;
    r.seconds = 180.0;
    r.maxLateness = 0.003;
    r.keepRings = false;
    const RaceLog log = runRace(r, sound());
    EXPECT_EQ(log.restarts, 0);
    const Distances d = distances(log);
    EXPECT_LE(d.maxTrail - d.minTrail, 1);
    EXPECT_GE(d.lowMargin, 512);
    const ChannelModel m = channelModel(r, 0);
    EXPECT_EQ(countClicks(capturedStream(), steadyFrom(log), steadyTo(log), m, m), 0);
}

// A lap's engine: car 1 pulls away from standstill to speed 10 over 6 s and
// weaves across the road, the rival passes from right to left and fades out.
void lapFrame(int, double t, Race& race, EngineSound& engine) {
    CarState& car1 = race.cars[0];
    CarState& car2 = race.cars[1];
    car1.speed = static_cast<float>(std::min(10.0, 10.0 * t / 6.0));
    car1.engineTone = t < 6.0 ? 1.0f : 0.5f;
    car1.lateral = static_cast<float>(60.0 * std::sin(t * 1.3));
    car2.speed = 8.0f;
    car2.engineTone = 1.0f;
    engine.rivalSoundPan = std::max(0.0, 320.0 * (t - 1.0) / 4.0);
    engine.rivalSoundVolume = std::max(0.0, 1.0 - t / 5.0);
}

void writeWav(const std::string& path, const std::vector<int16_t>& samples) {
    WaveHeader h;
    initWaveHeader(h, static_cast<uint32_t>(samples.size() / 2), 44100, 16, 2);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&h), sizeof h);
    for (int16_t s : samples) {
        const char b[2] = {static_cast<char>(s & 0xFF), static_cast<char>((s >> 8) & 0xFF)};
        out.write(b, 2);
    }
}

TEST(EngineRecording, LapWithRisingPitchAndFadingRival) {
    resetSound();
    RacePlan r;
    r.seconds = 9.0;
    r.maxLateness = 0.003;
    r.keepRings = false;
    r.perFrame = lapFrame;
    const RaceLog log = runRace(r, sound());
    const Stream played = capturedStream();

    int peak = 0;
    for (int64_t g = steadyFrom(log); g < log.endFrame; ++g)
        peak = std::max({peak, std::abs(played.at(g, 0)), std::abs(played.at(g, 1))});
    EXPECT_GT(peak, 2000);
    EXPECT_LE(peak, 8192);
    // The rival is silent from 5 s on and car 1 holds speed 10 from 6 s on.
    const int64_t from = log.firstFrame + static_cast<int64_t>(6.5 * 44100);
    const double f = sawtoothFrequency(played, from, log.endFrame - 4410, 0);
    EXPECT_NEAR(f, 11.0 * 40.0 / 3.0, 0.01 * 11.0 * 40.0 / 3.0);

    // RAVOLTA_SOUND_DUMP=dir writes what was played as dir/engine.wav.
    if (const char* dir = std::getenv("RAVOLTA_SOUND_DUMP")) {
        const auto& all = played.samples;
        writeWav(std::string(dir) + "/engine.wav",
                 std::vector<int16_t>(all.begin() + 2 * steadyFrom(log), all.begin() + 2 * log.endFrame));
    }
}

}  // namespace
