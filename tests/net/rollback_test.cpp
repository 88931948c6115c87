// Rollback against the plain truth: a race run frame by frame with both
// inputs known must come out bit for bit the same when one side's inputs
// arrive late, in bursts, twice or out of order and wrong predictions are
// run again; the window holds what it promises.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "net/protocol.h"
#include "net/rollback.h"
#include "sim/race.h"

namespace {

constexpr int32_t FRAMES = 1800;  // a lap and a half of circuit 0: one car finishes

// Both cars driven by players, a one-lap race on circuit 0, part-way into a
// run (the frame counter away from 0).
Race startingRace() {
    RaceSettings settings;
    settings.playerCount = 2;
    settings.lapCount = 1;
    selectCircuit(settings, 0);
    const float best[CIRCUIT_COUNT] = {-1, -1, -1, -1};
    RandomState seed;
    seedRandom(seed, 99);
    Race race;
    race.frameCounter = 1234;
    initRace(race, settings, best, seed);
    return race;
}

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

std::vector<uint64_t> confirmed;

void noteConfirmed(void*, int32_t f, const Race& after) {
    ASSERT_EQ(f, static_cast<int32_t>(confirmed.size()));
    confirmed.push_back(hashRace(after));
}

TEST(Rollback, LateAndShuffledRemoteInputsGiveTheSameRaceAsKnownOnes) {
    std::vector<DrivingInput> host, join;
    std::mt19937 hostDriver(1), joinDriver(2);
    const Race start = startingRace();
    Race truthRace = start;
    std::vector<uint64_t> truth;
    for (int32_t f = 0; f < FRAMES; ++f) {
        host.push_back(drive(hostDriver, truthRace.cars[0]));
        join.push_back(drive(joinDriver, truthRace.cars[1]));
        stepRace(truthRace, onlineFrameInput(f, host[f], join[f]));
        truth.push_back(hashRace(truthRace));
    }
    ASSERT_GE(std::max(truthRace.cars[0].lapsDone, truthRace.cars[1].lapsDone), 1.0f)
        << "the test wants a finish in it";
    ASSERT_GE(truthRace.bestLapTimes[0], 0.0f);

    for (int localCar : {0, 1}) {
        SCOPED_TRACE(localCar == 0 ? "this side drives car 1" : "this side drives car 2");
        Race race = start;
        auto rollback = std::make_unique<Rollback>();
        startRollback(*rollback, race, localCar);
        const std::vector<DrivingInput>& local = localCar == 0 ? host : join;
        const std::vector<DrivingInput>& remote = localCar == 0 ? join : host;
        confirmed.clear();
        std::mt19937 network(7 + localCar);
        int32_t sent = 0;  // remote frames the other side has produced
        for (int guard = 0; rollback->nextFrame < FRAMES; ++guard) {
            ASSERT_LT(guard, 50 * FRAMES) << "stuck at frame " << rollback->nextFrame;
            // The other side runs up to 8 frames ahead or behind; what it
            // sent arrives in packets of its last few frames, some lost,
            // some late, some twice.
            sent = std::clamp<int32_t>(sent + static_cast<int32_t>(network() % 3), 0,
                                       std::min(FRAMES, rollback->nextFrame + MAX_ROLLBACK));
            const int32_t count = std::min<int32_t>(sent, 1 + network() % 24);
            if (count > 0 && network() % 4 != 0) {
                const int32_t first = sent - count;
                ASSERT_TRUE(addRemoteInputs(*rollback, first, count, remote.data() + first));
            }
            catchUpRollback(*rollback, race, noteConfirmed, nullptr);
            if (rollbackCanAdvance(*rollback)) advanceRollback(*rollback, race, local[rollback->nextFrame]);
        }
        for (int32_t first = rollback->remoteKnown + 1; first < FRAMES; first += 16)
            addRemoteInputs(*rollback, first, std::min(16, FRAMES - first), remote.data() + first);
        catchUpRollback(*rollback, race, noteConfirmed, nullptr);
        ASSERT_EQ(confirmed.size(), truth.size());
        for (int32_t f = 0; f < FRAMES; ++f) ASSERT_EQ(confirmed[f], truth[f]) << "frame " << f;
        EXPECT_EQ(hashRace(race), hashRace(truthRace)) << "the race as it stands, best laps and counter included";
        EXPECT_GT(rollback->stats.rollbacks, 50);
        EXPECT_LE(rollback->stats.depthMax, MAX_ROLLBACK);
        EXPECT_EQ(race.frameCounter, 1234 + FRAMES);
    }
}

TEST(Rollback, RunsEightFramesPastTheConfirmedOneAndThenWaits) {
    Race race = startingRace();
    auto rollback = std::make_unique<Rollback>();
    startRollback(*rollback, race, 0);
    int32_t ran = 0;
    while (rollbackCanAdvance(*rollback)) {
        advanceRollback(*rollback, race, DrivingInput{true, false, false, false});
        ++ran;
    }
    EXPECT_EQ(ran, MAX_ROLLBACK);
    const DrivingInput two[2] = {};
    ASSERT_TRUE(addRemoteInputs(*rollback, 0, 2, two));
    catchUpRollback(*rollback, race, nullptr, nullptr);
    EXPECT_EQ(rollback->confirmed, 1);
    EXPECT_TRUE(rollbackCanAdvance(*rollback));
    // Frames the other side cannot have run yet, or before the race: refused.
    const DrivingInput many[MAX_INPUTS_PER_PACKET] = {};
    EXPECT_FALSE(addRemoteInputs(*rollback, rollback->nextFrame + 2 * MAX_ROLLBACK, 3, many));
    EXPECT_FALSE(addRemoteInputs(*rollback, -1, 2, many));
    EXPECT_EQ(rollback->remoteKnown, 1);
}

// A wrong prediction run again leaves the race exactly as the right input
// would have: a copy of the record taken before a frame is all it needs.
TEST(Rollback, AWrongPredictionIsRunAgainFromTheCopyBeforeIt) {
    const Race start = startingRace();
    Race right = start;
    for (int32_t f = 0; f < 5; ++f)
        stepRace(right, onlineFrameInput(f, {true, false, false, false}, {true, false, f >= 2, false}));

    Race race = start;
    auto rollback = std::make_unique<Rollback>();
    startRollback(*rollback, race, 0);
    const DrivingInput remote[5] = {{true, false, false, false}, {true, false, false, false},
                                    {true, false, true, false}, {true, false, true, false},
                                    {true, false, true, false}};
    ASSERT_TRUE(addRemoteInputs(*rollback, 0, 1, remote));
    for (int32_t f = 0; f < 5; ++f) advanceRollback(*rollback, race, {true, false, false, false});
    EXPECT_NE(hashRace(race), hashRace(right)) << "predicted: car 2 kept to its first input";
    ASSERT_TRUE(addRemoteInputs(*rollback, 1, 4, remote + 1));
    catchUpRollback(*rollback, race, nullptr, nullptr);
    EXPECT_EQ(rollback->stats.lastDepth, 3) << "frames 2 to 4 run again";
    EXPECT_EQ(hashRace(race), hashRace(right));
}

}  // namespace
