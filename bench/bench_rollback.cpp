// The cost of a rollback at its deepest: the race before the last confirmed
// frame restored and eight frames of both cars run again (a copy of the race
// kept after each, as the online race does), mid-race on circuit 0. The step
// draws nothing: the cars' tyre marks are drawn from the race by the
// picture, once a frame, not by every frame run again. Target: well under
// 0.1 ms.
#include <benchmark/benchmark.h>

#include <memory>

#include "net/online_race.h"
#include "net/rollback.h"
#include "shell/base/platform_scripted.h"
#include "shell/base/random.h"
#include "sim/circuits.h"
#include "sim/race.h"

namespace {

// The rollback's owner, as the online race is: the race and a copy of it
// before each recent frame.
struct RollbackUnderWay {
    Race race;
    Race saved[ROLLBACK_HISTORY];
    Rollback rollback;
};

void save(void* context, int32_t frame) {
    auto& under = *static_cast<RollbackUnderWay*>(context);
    under.saved[frame % ROLLBACK_HISTORY] = under.race;
}

void load(void* context, int32_t frame) {
    auto& under = *static_cast<RollbackUnderWay*>(context);
    under.race = under.saved[frame % ROLLBACK_HISTORY];
}

void advance(void* context, int32_t frame, const FrameInputs& inputs) {
    auto& under = *static_cast<RollbackUnderWay*>(context);
    stepRace(under.race, onlineFrameInput(frame, inputs.cars[0], inputs.cars[1]));
}

// Both cars 300 frames into a two-player race, then eight frames run on a
// prediction.
std::unique_ptr<RollbackUnderWay> raceUnderWay() {
    scriptedReset();
    auto under = std::make_unique<RollbackUnderWay>();
    Race& race = under->race;
    RaceSettings settings;
    selectCircuit(settings, 0);
    settings.playerCount = 2;
    settings.lapCount = 3;
    const float noRecords[CIRCUIT_COUNT] = {-1, -1, -1, -1};
    RandomState seed;
    seedRandom(seed, 5);
    initRace(race, settings, noRecords, seed);
    for (int32_t f = 0; f < 300; ++f)
        stepRace(race, onlineFrameInput(f, {true, false, f % 40 < 5, false}, {true, false, false, f % 50 < 5}));
    startRollback(under->rollback, RollbackGame{under.get(), save, load, advance, nullptr, nullptr}, 0);
    for (int32_t f = 0; f < MAX_ROLLBACK; ++f) advanceRollback(under->rollback, {true, false, f % 3 == 0, false});
    return under;
}

void BM_RestoreAndRunEightFrames(benchmark::State& state) {
    const auto under = raceUnderWay();
    for (auto _ : state) {
        under->rollback.rerunFrom = 0;
        catchUpRollback(under->rollback);
        benchmark::DoNotOptimize(under->race.cars[0].lapPos);
    }
    state.counters["depth"] = static_cast<double>(under->rollback.stats.depthMax);
}
BENCHMARK(BM_RestoreAndRunEightFrames)->Unit(benchmark::kMicrosecond);

// One plain frame of both cars, for scale.
void BM_OneFrameOfBothCars(benchmark::State& state) {
    const auto under = raceUnderWay();
    Race& race = under->race;
    const Race start = race;
    int32_t f = 0;
    for (auto _ : state) {
        if (f % 64 == 0) race = start;
        stepRace(race, onlineFrameInput(f++, {true, false, false, false}, {true, false, false, false}));
        benchmark::DoNotOptimize(race.cars[1].lapPos);
    }
}
BENCHMARK(BM_OneFrameOfBothCars)->Unit(benchmark::kMicrosecond);

}  // namespace
