// Cost of one frame's engine-sound batch on the game thread: a normal 0.04 s
// frame (1,764 sound frames) and a whole pass after a long frame (4,096).
#include <benchmark/benchmark.h>

#include "render/player_view.h"
#include "shell/race_state.h"
#include "sim/circuits.h"
#include "sound/engine_sound.h"

namespace {

void BM_SynthesizeEngine(benchmark::State& state) {
    raceSettings.playerCount = static_cast<int16_t>(state.range(1));
    car1.speed = 7.3f;
    car1.engineTone = 1.0f;
    car1.lateral = -20.0f;
    car2.speed = 5.1f;
    car2.engineTone = 0.5f;
    car2.lateral = 35.0f;
    rivalSoundPan = 140.0;
    rivalSoundVolume = 0.6;
    const auto frames = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        synthesizeEngine(frames);
        benchmark::DoNotOptimize(engineSoundBuffer);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
    raceSettings.playerCount = 1;
}
BENCHMARK(BM_SynthesizeEngine)->ArgsProduct({{1764, 4096}, {1, 2}})->ArgNames({"frames", "players"});

}  // namespace
