// Rollback against the plain truth: a race run frame by frame with both
// inputs known must come out bit for bit the same when one side's inputs
// arrive late, in bursts, twice or out of order and wrong predictions are
// run again; the window holds what it promises; and the sync test (every
// frame rolled back and run again through the owner's save, load and
// advance) finds nothing in any recorded race of the replays, and finds
// an owner that forgets part of the race.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "net/online_race.h"
#include "net/protocol.h"
#include "net/rollback.h"
#include "record/recording.h"
#include "shell/base/platform_scripted.h"
#include "sim/race.h"
#include "tools/replay/replay_runner.h"

namespace {

constexpr int32_t FRAMES = 1800;  // a lap and a half of circuit 0: one car finishes

// The rollback's owner, as the online race is: the race and a copy of it
// before each recent frame. A recorded race's frames run with their own
// race clocks; an online race's with the frame's.
struct RaceOwner {
    Race race;
    Race saved[ROLLBACK_HISTORY];
    const std::vector<RecordedFrame>* recorded = nullptr;
    bool forgetsFuel = false;  // a fault for the sync test to find
    std::vector<uint64_t> confirmed;  // hash of the race after each confirmed frame
};

void saveRace(void* context, int32_t frame) {
    auto& o = *static_cast<RaceOwner*>(context);
    o.saved[frame % ROLLBACK_HISTORY] = o.race;
}

void loadRace(void* context, int32_t frame) {
    auto& o = *static_cast<RaceOwner*>(context);
    const float fuel = o.race.cars[1].fuel;
    o.race = o.saved[frame % ROLLBACK_HISTORY];
    if (o.forgetsFuel) o.race.cars[1].fuel = fuel;
}

void advanceRace(void* context, int32_t frame, const FrameInputs& in) {
    auto& o = *static_cast<RaceOwner*>(context);
    FrameInput input = onlineFrameInput(frame, in.cars[0], in.cars[1]);
    if (o.recorded != nullptr) {
        const FrameInput recorded = frameInputOf((*o.recorded)[static_cast<size_t>(frame)]);
        input.raceClock[0] = recorded.raceClock[0];
        input.raceClock[1] = recorded.raceClock[1];
    }
    stepRace(o.race, input);
}

void noteConfirmed(void* context, int32_t frame, const FrameInputs&) {
    auto& o = *static_cast<RaceOwner*>(context);
    ASSERT_EQ(frame, static_cast<int32_t>(o.confirmed.size()));
    o.confirmed.push_back(hashRace(o.saved[(frame + 1) % ROLLBACK_HISTORY]));
}

uint64_t hashOwner(void* context) { return hashRace(static_cast<RaceOwner*>(context)->race); }

RollbackGame gameOf(RaceOwner& owner) {
    return RollbackGame{&owner, saveRace, loadRace, advanceRace, noteConfirmed, hashOwner};
}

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
        auto owner = std::make_unique<RaceOwner>();
        owner->race = start;
        auto rollback = std::make_unique<Rollback>();
        startRollback(*rollback, gameOf(*owner), localCar);
        const std::vector<DrivingInput>& local = localCar == 0 ? host : join;
        const std::vector<DrivingInput>& remote = localCar == 0 ? join : host;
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
            catchUpRollback(*rollback);
            if (rollbackCanAdvance(*rollback)) advanceRollback(*rollback, local[rollback->nextFrame]);
        }
        for (int32_t first = rollback->remoteKnown + 1; first < FRAMES; first += 16)
            addRemoteInputs(*rollback, first, std::min(16, FRAMES - first), remote.data() + first);
        catchUpRollback(*rollback);
        ASSERT_EQ(owner->confirmed.size(), truth.size());
        for (int32_t f = 0; f < FRAMES; ++f) ASSERT_EQ(owner->confirmed[f], truth[f]) << "frame " << f;
        EXPECT_EQ(hashRace(owner->race), hashRace(truthRace)) << "the race as it stands, best laps and counter included";
        EXPECT_GT(rollback->stats.rollbacks, 50);
        EXPECT_LE(rollback->stats.depthMax, MAX_ROLLBACK);
        EXPECT_EQ(owner->race.frameCounter, 1234 + FRAMES);
    }
}

TEST(Rollback, RunsEightFramesPastTheConfirmedOneAndThenWaits) {
    auto owner = std::make_unique<RaceOwner>();
    owner->race = startingRace();
    auto rollback = std::make_unique<Rollback>();
    startRollback(*rollback, gameOf(*owner), 0);
    int32_t ran = 0;
    while (rollbackCanAdvance(*rollback)) {
        advanceRollback(*rollback, DrivingInput{true, false, false, false});
        ++ran;
    }
    EXPECT_EQ(ran, MAX_ROLLBACK);
    const DrivingInput two[2] = {};
    ASSERT_TRUE(addRemoteInputs(*rollback, 0, 2, two));
    catchUpRollback(*rollback);
    EXPECT_EQ(rollback->confirmed, 1);
    EXPECT_TRUE(rollbackCanAdvance(*rollback));
    // Frames the other side cannot have run yet, or before the race: refused.
    const DrivingInput many[MAX_INPUTS_PER_PACKET] = {};
    EXPECT_FALSE(addRemoteInputs(*rollback, rollback->nextFrame + 2 * MAX_ROLLBACK, 3, many));
    EXPECT_FALSE(addRemoteInputs(*rollback, -1, 2, many));
    EXPECT_FALSE(addRemoteInputs(*rollback, MAX_NET_FRAME - 1, 1, many));
    EXPECT_FALSE(remoteFramePlausible(*rollback, MAX_NET_FRAME));
    EXPECT_EQ(rollback->remoteKnown, 1);
}

// A wrong prediction run again leaves the race exactly as the right input
// would have: the owner's copy of the race before a frame is all it needs.
TEST(Rollback, AWrongPredictionIsRunAgainFromTheCopyBeforeIt) {
    const Race start = startingRace();
    Race right = start;
    for (int32_t f = 0; f < 5; ++f)
        stepRace(right, onlineFrameInput(f, {true, false, false, false}, {true, false, f >= 2, false}));

    auto owner = std::make_unique<RaceOwner>();
    owner->race = start;
    auto rollback = std::make_unique<Rollback>();
    startRollback(*rollback, gameOf(*owner), 0);
    const DrivingInput remote[5] = {{true, false, false, false}, {true, false, false, false},
                                    {true, false, true, false}, {true, false, true, false},
                                    {true, false, true, false}};
    ASSERT_TRUE(addRemoteInputs(*rollback, 0, 1, remote));
    for (int32_t f = 0; f < 5; ++f) {
        const FrameInputs ran = advanceRollback(*rollback, {true, false, false, false});
        EXPECT_FALSE(ran.cars[1].left) << "frame " << f << ": car 2 predicted from its one known input";
    }
    EXPECT_NE(hashRace(owner->race), hashRace(right));
    ASSERT_TRUE(addRemoteInputs(*rollback, 1, 4, remote + 1));
    catchUpRollback(*rollback);
    EXPECT_EQ(rollback->stats.lastDepth, 3) << "frames 2 to 4 run again";
    EXPECT_EQ(hashRace(owner->race), hashRace(right));
}

// ---- the sync test on the recorded races ----

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every race the replay scripts drive, recorded as the game's --record
// does, and the committed recordings; as name and recording.
std::vector<std::pair<std::string, Recording>> recordedRaces() {
    namespace fs = std::filesystem;
    const fs::path work = fs::path(::testing::TempDir()) / ("ravolta-sync-" + std::to_string(getpid()));
    std::vector<std::pair<std::string, Recording>> races;
    std::vector<fs::path> scripts;
    for (const auto& entry : fs::directory_iterator(fs::path(RAVOLTA_SOURCE_DIR) / "tests/replays"))
        if (entry.path().extension() == ".script") scripts.push_back(entry.path());
    std::sort(scripts.begin(), scripts.end());
    for (const fs::path& script : scripts) {
        const fs::path folder = work / script.stem();
        fs::remove_all(folder);
        fs::create_directories(folder / "out");
        ReplayOptions options;
        options.recordDir = (folder / "races").string();
        runReplay(readText(script.string()), (folder / "out").string(), options);
        std::vector<fs::path> files;
        if (fs::exists(folder / "races"))
            for (const auto& entry : fs::directory_iterator(folder / "races")) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            Recording r;
            std::string error;
            if (loadRecording(file.string(), r, error) == RecordingCheck::WHOLE && !r.frames.empty())
                races.emplace_back(script.stem().string() + "/" + file.filename().string(), std::move(r));
        }
    }
    fs::remove_all(work);
    Recording committed;
    std::string error;
    const std::string path = std::string(RAVOLTA_SOURCE_DIR) + "/tests/record/data/format1_race.ravrec";
    if (loadRecording(path, committed, error) == RecordingCheck::WHOLE) races.emplace_back("format1_race", committed);
    return races;
}

std::vector<FrameInputs> inputsOf(const Recording& r) {
    std::vector<FrameInputs> inputs;
    for (const RecordedFrame& f : r.frames) inputs.push_back(FrameInputs{{f.inputs[0], f.inputs[1]}});
    return inputs;
}

TEST(SyncTest, EveryRecordedRaceRollsBackToTheSameStates) {
    const auto races = recordedRaces();
    ASSERT_GE(races.size(), 8u) << "the replays' races and the committed recording";
    size_t frames = 0;
    for (const auto& [name, recording] : races) {
        SCOPED_TRACE(name);
        Race straight = recording.start;
        for (const RecordedFrame& f : recording.frames) stepRace(straight, frameInputOf(f));
        auto owner = std::make_unique<RaceOwner>();
        owner->race = recording.start;
        owner->recorded = &recording.frames;
        const std::vector<FrameInputs> inputs = inputsOf(recording);
        const int32_t count = static_cast<int32_t>(inputs.size());
        EXPECT_EQ(syncTestRollback(gameOf(*owner), inputs.data(), count, MAX_ROLLBACK), -1);
        EXPECT_EQ(owner->confirmed.size(), inputs.size());
        EXPECT_EQ(hashRace(owner->race), hashRace(straight)) << "rolled back and run again, the race ends as it did";
        frames += inputs.size();
    }
    EXPECT_GT(frames, 5000u) << "the whole races among them";
}

// The sync test sees what a rollback would suffer from: an owner whose
// copy of the race leaves a field out, and a distance of one frame is
// enough to show it.
TEST(SyncTest, FindsAnOwnerThatForgetsPartOfTheRace) {
    const Race start = startingRace();
    std::vector<FrameInputs> inputs(200);
    for (size_t f = 0; f < inputs.size(); ++f) inputs[f] = FrameInputs{{{true, false, f % 30 < 4, false}, {true, false, false, f % 40 < 5}}};
    for (int32_t distance : {1, MAX_ROLLBACK}) {
        SCOPED_TRACE(distance);
        auto owner = std::make_unique<RaceOwner>();
        owner->race = start;
        owner->forgetsFuel = true;
        const int32_t differs = syncTestRollback(gameOf(*owner), inputs.data(), static_cast<int32_t>(inputs.size()), distance);
        EXPECT_GE(differs, 0);
        EXPECT_LT(differs, 10) << "fuel burns from the first frames at full throttle";
    }
}

}  // namespace
