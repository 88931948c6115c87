// The cost of a rollback at its deepest: the state before the last
// confirmed frame restored and eight frames of both cars run again (each
// frame's state saved, as the online race does), mid-race on circuit 0 with
// the cars' sprites and tyre marks. Target: well under 0.1 ms.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "net/rollback.h"
#include "shell/base/platform_scripted.h"
#include "shell/race_state.h"
#include "shell/base/random.h"
#include "sim/car.h"
#include "sim/circuits.h"
#include "sim/driving_input.h"

namespace {

void findAssets() {
    for (const char* dir : {".", "assets", "../assets", "../../assets"}) {
        if (std::filesystem::exists(std::filesystem::path(dir) / "ravolta_car.bmp")) {
            std::filesystem::current_path(dir);
            return;
        }
    }
}

// Both cars 300 frames into a race, then eight frames run on a prediction.
void raceUnderWay() {
    findAssets();
    scriptedReset();
    resetBestLaps();
    selectCircuit(0);
    raceSettings.lapCount = 3;
    raceClockSource = RaceClockSource::GIVEN;
    initCar(car1, -50.0f, 1, 50, -50, -50, car2);
    initCar(car2, 50.0f, 2, -50, 50, -50, car1);
    seedRandom(5);
    for (int32_t f = 0; f < 300; ++f)
        runRaceFrame(f, {true, false, f % 40 < 5, false}, {true, false, false, f % 50 < 5});
    startRollback(0);
    for (int32_t f = 0; f < MAX_ROLLBACK; ++f) advanceRollback({true, false, f % 3 == 0, false});
}

void BM_RestoreAndRunEightFrames(benchmark::State& state) {
    raceUnderWay();
    for (auto _ : state) {
        rollback.rerunFrom = 0;
        catchUpRollback(nullptr);
        benchmark::DoNotOptimize(car1.lapPos);
    }
    state.counters["depth"] = static_cast<double>(rollback.stats.depthMax);
    raceClockSource = RaceClockSource::TIMER;
}
BENCHMARK(BM_RestoreAndRunEightFrames)->Unit(benchmark::kMicrosecond);

// One plain frame of both cars, for scale.
void BM_OneFrameOfBothCars(benchmark::State& state) {
    raceUnderWay();
    RaceSnapshot start;
    saveRaceSnapshot(start);
    int32_t f = 0;
    for (auto _ : state) {
        if (f % 64 == 0) restoreRaceSnapshot(start);
        runRaceFrame(f++, {true, false, false, false}, {true, false, false, false});
        benchmark::DoNotOptimize(car2.lapPos);
    }
    raceClockSource = RaceClockSource::TIMER;
}
BENCHMARK(BM_OneFrameOfBothCars)->Unit(benchmark::kMicrosecond);

}  // namespace
