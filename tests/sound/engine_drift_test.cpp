// Long races against a player whose clock is not the timer's (a device a
// hundred parts per million fast or slow, SDL's disk driver 5 % fast), read
// frame by frame or in 512-frame blocks: the engine sound must restart the
// playback now and then, one glitch each, instead of crackling once writer
// and player have drifted apart; at the timer's own rate it never restarts.
// Also the scripted player's clock rate, block reads and reported position.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "race_audio.h"
#include "shell/base/platform.h"
#include "shell/base/platform_scripted.h"
#include "sound/engine_sound.h"

namespace {

constexpr uint32_t LOOPING = SND_ASYNC | SND_MEMORY | SND_LOOP | SND_NOSTOP;

// The run's synthesiser, one for the program as the game has it; every test
// starts it afresh.
EngineSound& sound() {
    static EngineSound theSound;
    return theSound;
}

void resetSound() { ::resetSound(sound()); }

struct DriftResult {
    int restarts;
    int64_t clicks;
    int64_t clicksAwayFromRestarts;  // clicks not where a restart is first heard
    int32_t minTrail, maxTrail;      // as reported after batches without a restart
    int32_t fewestBatchesApart;      // between two restarts
};

DriftResult listenToDrift(const RacePlan& plan) {
    const RaceLog log = runRace(plan, sound());
    const ChannelModel m = channelModel(plan, 0);
    std::vector<int64_t> where;
    DriftResult r{log.restarts, countPlayedClicks(steadyFrom(log), steadyTo(log), m, m, &where), 0,
                  SOUND_RING_FRAMES, -1, INT32_MAX};
    // A restart after batch i is heard from the frame the player takes next,
    // or once the block it already holds has played out.
    std::vector<int64_t> heardFrom;
    int32_t lastRestart = -1;
    for (int32_t i = 0; i < static_cast<int32_t>(log.writes.size()); ++i) {
        const WriteRecord& w = log.writes[i];
        if (w.restarted) {
            heardFrom.push_back(w.playerFrame);
            if (lastRestart >= 0) r.fewestBatchesApart = std::min(r.fewestBatchesApart, i - lastRestart);
            lastRestart = i;
        } else {
            r.minTrail = std::min(r.minTrail, reportedTrail(w));
            r.maxTrail = std::max(r.maxTrail, reportedTrail(w));
        }
    }
    for (int64_t g : where) {
        const auto after = std::upper_bound(heardFrom.begin(), heardFrom.end(), g);
        const bool atRestart = after != heardFrom.begin() && g - *(after - 1) <= plan.audioBlock;
        r.clicksAwayFromRestarts += atRestart ? 0 : 1;
    }
    return r;
}

RacePlan longRace(double ppm, int32_t block, int32_t phase, double seconds) {
    RacePlan r;
    r.speed1 = 6.5f;  // a pass-old frame is 0.29 of a period off: every stale read shows
    r.seconds = seconds;
    r.maxLateness = 0.003;
    r.keepRings = false;
    r.audioRate = 44100.0 * (1.0 + 1e-6 * ppm);
    r.audioBlock = block;
    r.blockPhase = phase;
    r.seed = static_cast<uint32_t>(7 + phase + block);
    return r;
}

// Without the restarts each of these races clicks at nearly every batch for
// minutes on end (about 20,000 clicks in the fifteen-minute ones).
TEST(EngineDrift, PlayerOnAnotherClockIsRestartedRatherThanHeardCrackling) {
    const struct {
        double ppm;
        int32_t block, phase;
        double seconds;
    } cases[] = {
        {+100.0, 1, 0, 900.0},     {-100.0, 1, 0, 900.0},     {+50000.0, 1, 0, 900.0},
        {+100.0, 512, 200, 900.0}, {-100.0, 512, 400, 900.0}, {+50000.0, 512, 0, 900.0},
        {-50000.0, 512, 300, 60.0},
    };
    for (const auto& c : cases) {
        resetSound();
        const RacePlan plan = longRace(c.ppm, c.block, c.phase, c.seconds);
        const DriftResult r = listenToDrift(plan);
        const double driftPerBatch = std::abs(c.ppm) * 1e-6 * 1764.0;
        const double drift = driftPerBatch * 25.0 * c.seconds;
        std::printf("%+8.0f ppm  block %3d  %4.0f s: drift %7.0f frames, %4d restarts (fewest "
                    "%4d batches apart), %4lld clicks (%lld elsewhere), trail %4d..%4d\n",
                    c.ppm, c.block, c.seconds, drift, r.restarts,
                    r.restarts > 1 ? r.fewestBatchesApart : 0, static_cast<long long>(r.clicks),
                    static_cast<long long>(r.clicksAwayFromRestarts), r.minTrail, r.maxTrail);
        const std::string what = std::to_string(c.ppm) + " ppm, block " + std::to_string(c.block);
        // Each restart is one glitch (two clicks at most, where the block a
        // device already holds went stale first); nothing else is heard.
        EXPECT_EQ(r.clicksAwayFromRestarts, 0) << what;
        EXPECT_LE(r.clicks, (std::abs(c.ppm) <= 100.0 ? 1 : 2) * r.restarts) << what;
        // Drift further than the ring's safe range needs a restart, and a
        // restart buys a good part of the range before the next one.
        EXPECT_GE(r.restarts, drift > 2000.0 ? 1 : 0) << what;
        if (r.restarts > 1) {
            EXPECT_GE(r.fewestBatchesApart * driftPerBatch, 300.0) << what;
        }
    }
}

// At the timer's own rate nothing moves the trail, whatever the block phase,
// the set-up time or the jitter: the check must never fire.
TEST(EngineDrift, PlayerOnTheTimersClockIsNeverRestarted) {
    for (int32_t phase : {0, 1, 150, 300, 511}) {
        resetSound();
        RacePlan plan = longRace(0.0, 512, phase, 180.0);
        plan.setupSeconds = 0.0025 * (phase % 4);
        plan.maxWorkload = 0.035;
        const DriftResult r = listenToDrift(plan);
        std::printf("block phase %3d: %d restarts, %lld clicks, trail %4d..%4d\n", phase,
                    r.restarts, static_cast<long long>(r.clicks), r.minTrail, r.maxTrail);
        EXPECT_EQ(r.restarts, 0) << phase;
        EXPECT_EQ(r.clicks, 0) << phase;
    }
}

// A player that gains or loses more than a batch's worth every frame cannot
// be helped; once restarted, it is not restarted again at the next batch.
TEST(EngineDrift, PlayerThatCannotBeKeptUpWithIsNotRestartedAtEveryBatch) {
    for (double rate : {2.0 * 44100.0, 0.5 * 44100.0}) {
        resetSound();
        RacePlan plan = longRace(0.0, 1, 0, 10.0);
        plan.audioRate = rate;
        const DriftResult r = listenToDrift(plan);
        std::printf("player at %.0f frames/s: %d restarts, fewest %d batches apart\n", rate,
                    r.restarts, r.fewestBatchesApart);
        EXPECT_GE(r.fewestBatchesApart, 2) << rate;
    }
}

std::vector<int16_t> leftSamples(size_t from) {
    std::vector<int16_t> left;
    for (size_t i = 2 * from; i < scriptedAudio().size(); i += 2) left.push_back(scriptedAudio()[i]);
    return left;
}

TEST(ScriptedPlayer, TakesBlocksWholeAndReportsItsPosition) {
    resetSound();
    static uint8_t image[44 + 4 * 4096];
    initWaveHeader(*reinterpret_cast<WaveHeader*>(image), 4096, 44100, 16, 2);
    auto slot = [](int k) { return reinterpret_cast<int16_t*>(image + 44 + 4 * k); };
    for (int k = 0; k < 4096; ++k) slot(k)[0] = slot(k)[1] = static_cast<int16_t>(k);
    const double frame = 1.0 / 44100.0;

    EXPECT_EQ(playbackFrame(), -1);
    scriptedSetAudioBlock(512);
    setPlaybackStartFrame(4000);
    ASSERT_TRUE(PlaySoundA(image, nullptr, LOOPING));
    EXPECT_EQ(playbackFrame(), 4000) << "nothing taken yet";
    scriptedAdvance(0.5 * frame);
    EXPECT_EQ(playbackFrame(), 4000);
    scriptedAdvance(frame);
    EXPECT_EQ(playbackFrame(), (4000 + 512) % 4096) << "the first block is taken whole";
    // Written now: too late for the block in hand, in time for the next.
    slot(4001)[0] = slot(420)[0] = -1;
    scriptedAdvance(511 * frame);
    EXPECT_EQ(playbackFrame(), 416);
    scriptedAdvance(200 * frame);
    const std::vector<int16_t> heard = leftSamples(0);
    ASSERT_EQ(heard.size(), 712u);
    EXPECT_EQ(heard[0], 4000);
    EXPECT_EQ(heard[1], 4001);
    EXPECT_EQ(heard[511], 415);
    EXPECT_EQ(heard[516], -1);
    // Stopped mid-block: the block in hand is still heard, then silence.
    PlaySoundA(nullptr, nullptr, SND_SYNC);
    EXPECT_EQ(playbackFrame(), -1);
    scriptedAdvance(600 * frame);
    const std::vector<int16_t> after = leftSamples(712);
    EXPECT_EQ(after[0], 616);
    EXPECT_EQ(after[311], 927);
    EXPECT_EQ(after[312], 0);
    EXPECT_EQ(scriptedPlayStarts(), 1);
}

TEST(ScriptedPlayer, RunsOnItsOwnClock) {
    resetSound();
    scriptedAdvance(1.0);
    scriptedSetAudioRate(46305.0);
    scriptedAdvance(2.0);
    scriptedSetAudioRate(43659.0);
    scriptedAdvance(1.0);
    EXPECT_EQ(scriptedAudio().size() / 2, size_t{44100 + 2 * 46305 + 43659});
    scriptedReset();
    scriptedAdvance(1.0);
    EXPECT_EQ(scriptedAudio().size() / 2, size_t{44100}) << "a reset restores the timer's rate";
}

}  // namespace
