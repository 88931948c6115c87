// Rollback against the plain truth: a race run frame by frame with both
// inputs known must come out bit for bit the same when one side's inputs
// arrive late, in bursts, twice or out of order and wrong predictions are
// run again; the window, the snapshot and the hash hold what they promise.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "net/rollback.h"
#include "shell/base/platform_scripted.h"
#include "shell/race_state.h"
#include "shell/base/random.h"
#include "sim/car.h"
#include "sim/circuits.h"
#include "sim/driving_input.h"

namespace {

constexpr int32_t FRAMES = 1800;  // a lap and a half of circuit 0: one car finishes

class RollbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        scriptedReset();
        resetBestLaps();
        selectCircuit(0);
        raceSettings.playerCount = 1;
        raceSettings.lapCount = 1;
        raceClockSource = RaceClockSource::GIVEN;
        car1.name = "host";
        car2.name = "join";
        initCar(car1, -50.0f, 1, 50, -50, -50, car2);
        initCar(car2, 50.0f, 2, -50, 50, -50, car1);
        seedRandom(99);
        frameCounter = 1234;
    }
    void TearDown() override {
        raceClockSource = RaceClockSource::TIMER;
        for (CarState* c : {&car1, &car2}) {
            destroyImage(c->sprite);
            c->sprite = nullptr;
        }
        resetBestLaps();
        raceSettings.lapCount = 0;
        scriptedReset();
    }
};

// A driver that keeps its car off the edges and changes its mind often; its
// choices are kept so that the race can be run again from them alone.
DrivingInput drive(std::mt19937& random, const CarState& car) {
    DrivingInput in;
    in.throttle = random() % 12 != 0;
    in.brake = !in.throttle && random() % 2 == 0;
    const float target = static_cast<float>(static_cast<int>(random() % 121) - 60);
    in.left = car.lateral > target + 10;
    in.right = car.lateral < target - 10;
    return in;
}

TEST_F(RollbackTest, LateAndShuffledRemoteInputsGiveTheSameRaceAsKnownOnes) {
    std::vector<DrivingInput> host, join;
    std::mt19937 hostDriver(1), joinDriver(2);
    const RaceSnapshot start = [] {
        RaceSnapshot s;
        saveRaceSnapshot(s);
        return s;
    }();
    std::vector<uint64_t> truth;
    for (int32_t f = 0; f < FRAMES; ++f) {
        frameCounter = 1234 + f;
        host.push_back(drive(hostDriver, car1));
        join.push_back(drive(joinDriver, car2));
        runRaceFrame(f, host[f], join[f]);
        frameCounter = 1234 + f + 1;
        RaceSnapshot s;
        saveRaceSnapshot(s);
        truth.push_back(hashRaceSnapshot(s));
    }
    ASSERT_GE(std::max(car1.lapsDone, car2.lapsDone), 1.0f) << "the test wants a finish in it";
    const float bestTruth = bestLapTimes[0];

    for (int localCar : {0, 1}) {
        SCOPED_TRACE(localCar == 0 ? "this side drives car 1" : "this side drives car 2");
        resetBestLaps();
        restoreRaceSnapshot(start);
        startRollback(localCar);
        const std::vector<DrivingInput>& local = localCar == 0 ? host : join;
        const std::vector<DrivingInput>& remote = localCar == 0 ? join : host;
        static std::vector<uint64_t> confirmed;
        confirmed.clear();
        std::mt19937 network(7 + localCar);
        int32_t sent = 0;  // remote frames the other side has produced
        for (int guard = 0; rollback.nextFrame < FRAMES; ++guard) {
            ASSERT_LT(guard, 50 * FRAMES) << "stuck at frame " << rollback.nextFrame;
            // The other side runs up to 8 frames ahead or behind; what it
            // sent arrives in packets of its last few frames, some lost,
            // some late, some twice.
            sent = std::clamp<int32_t>(sent + static_cast<int32_t>(network() % 3), 0,
                                       std::min(FRAMES, rollback.nextFrame + MAX_ROLLBACK));
            const int32_t count = std::min<int32_t>(sent, 1 + network() % 24);
            if (count > 0 && network() % 4 != 0) {
                const int32_t first = sent - count;
                ASSERT_TRUE(addRemoteInputs(first, count, remote.data() + first));
            }
            catchUpRollback([](int32_t f, const RaceSnapshot& after) {
                ASSERT_EQ(f, static_cast<int32_t>(confirmed.size()));
                confirmed.push_back(hashRaceSnapshot(after));
            });
            if (rollbackCanAdvance()) advanceRollback(local[rollback.nextFrame]);
        }
        for (int32_t first = rollback.remoteKnown + 1; first < FRAMES; first += 16)
            addRemoteInputs(first, std::min(16, FRAMES - first), remote.data() + first);
        catchUpRollback([](int32_t, const RaceSnapshot& after) { confirmed.push_back(hashRaceSnapshot(after)); });
        ASSERT_EQ(confirmed.size(), truth.size());
        for (int32_t f = 0; f < FRAMES; ++f) ASSERT_EQ(confirmed[f], truth[f]) << "frame " << f;
        EXPECT_EQ(bestLapTimes[0], bestTruth);
        EXPECT_GT(rollback.stats.rollbacks, 50);
        EXPECT_LE(rollback.stats.depthMax, MAX_ROLLBACK);
        EXPECT_EQ(frameCounter, 1234 + FRAMES);
    }
}

TEST_F(RollbackTest, RunsEightFramesPastTheConfirmedOneAndThenWaits) {
    startRollback(0);
    int32_t ran = 0;
    while (rollbackCanAdvance()) {
        advanceRollback(DrivingInput{true, false, false, false});
        ++ran;
    }
    EXPECT_EQ(ran, MAX_ROLLBACK);
    const DrivingInput two[2] = {};
    ASSERT_TRUE(addRemoteInputs(0, 2, two));
    catchUpRollback(nullptr);
    EXPECT_EQ(rollback.confirmed, 1);
    EXPECT_TRUE(rollbackCanAdvance());
    // Frames the other side cannot have run yet, or before the race: refused.
    const DrivingInput many[MAX_INPUTS_PER_PACKET] = {};
    EXPECT_FALSE(addRemoteInputs(rollback.nextFrame + 2 * MAX_ROLLBACK, 3, many));
    EXPECT_FALSE(addRemoteInputs(-1, 2, many));
    EXPECT_EQ(rollback.remoteKnown, 1);
}

TEST_F(RollbackTest, RestoringKeepsTheSpriteLinksAndNamesAndBringsTheRaceBack) {
    RaceSnapshot before;
    saveRaceSnapshot(before);
    Image* const sprite1 = car1.sprite;
    for (int32_t f = 0; f < 50; ++f) runRaceFrame(f, {true, false, f % 3 == 0, false}, {true, false, false, true});
    bestLapTimes[2] = 12.5f;
    bestLapNames[2] = "someone";
    RaceSnapshot after;
    saveRaceSnapshot(after);
    EXPECT_NE(hashRaceSnapshot(before), hashRaceSnapshot(after));
    restoreRaceSnapshot(before);
    RaceSnapshot again;
    saveRaceSnapshot(again);
    EXPECT_EQ(hashRaceSnapshot(again), hashRaceSnapshot(before));
    EXPECT_EQ(car1.sprite, sprite1);
    EXPECT_EQ(car1.rival, &car2);
    EXPECT_EQ(car2.rival, &car1);
    EXPECT_EQ(car1.name, "host");
    EXPECT_EQ(car2.name, "join");
    EXPECT_EQ(bestLapTimes[2], -1.0f);
    EXPECT_EQ(bestLapNames[2], "");
    EXPECT_EQ(frameCounter, 1234);
    // Any one bit of a car or of the generator shows in the hash.
    RaceSnapshot nudged = before;
    nudged.cars[1].tyreWear[3] = std::nextafter(nudged.cars[1].tyreWear[3], 1.0f);
    EXPECT_NE(hashRaceSnapshot(nudged), hashRaceSnapshot(before));
    nudged = before;
    nudged.random.words[3] ^= 1;
    EXPECT_NE(hashRaceSnapshot(nudged), hashRaceSnapshot(before));
}

}  // namespace
