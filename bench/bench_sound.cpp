// Cost of one frame's engine-sound batch on the game thread: a normal 0.04 s
// frame (1,764 sound frames) and a whole pass after a long frame (4,096).
#include <benchmark/benchmark.h>

#include <memory>

#include "sim/race.h"
#include "sound/engine_sound.h"

namespace {

void BM_SynthesizeEngine(benchmark::State& state) {
    const auto players = static_cast<int16_t>(state.range(1));
    auto sound = std::make_unique<EngineSound>();
    Race race;
    race.settings.playerCount = players;
    CarState& car1 = race.cars[0];
    CarState& car2 = race.cars[1];
    car1.speed = 7.3f;
    car1.engineTone = 1.0f;
    car1.lateral = -20.0f;
    car2.speed = 5.1f;
    car2.engineTone = 0.5f;
    car2.lateral = 35.0f;
    sound->rivalSoundPan = 140.0;
    sound->rivalSoundVolume = 0.6;
    const EngineVoices voices{0, players == 1};
    const auto frames = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        synthesizeEngine(*sound, race, voices, frames);
        benchmark::DoNotOptimize(sound->engineSoundBuffer);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_SynthesizeEngine)->ArgsProduct({{1764, 4096}, {1, 2}})->ArgNames({"frames", "players"});

}  // namespace
