// The replay theatre and the video export of a recorded race: opening a
// 10-minute race (run through once, a snapshot every 2 s), a seek anywhere in
// it with the frame drawn (from anywhere to anywhere, each just behind a
// snapshot's spacing at the worst: the median of 15 blocks' slowest seeks,
// beside the frame's drawing alone), and the whole export of a 20-second
// race at scale 2 with the encoders on every core, the race's own drawing
// and sound included, in H.264 and VP9 (the median of 9 exports). The
// targets: a seek under 50 ms, an export ten times as fast as the race.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/paired_blocks.h"
#include "record/recording.h"
#include "render/race_scene.h"
#include "shell/base/graphics.h"
#include "shell/game.h"
#include "shell/race_export.h"
#include "shell/race_loop.h"
#include "sim/circuits.h"
#include "sim/race.h"
#include "theatre/replay_seek.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void findAssets() {
    for (const char* dir : {".", "assets", "../assets", "../../assets"}) {
        if (fs::exists(fs::path(dir) / "ravolta_tex1.bmp")) {
            fs::current_path(dir);
            return;
        }
    }
}

// A one-player race on circuit 2 driven by a small robot that holds the
// throttle, steers back towards the middle of the road and, low on fuel at
// the end of a lap, stands at the right-hand edge until the tank is more
// than half full: `frames` long (10 minutes: ten laps).
std::unique_ptr<Recording> robotRace(size_t frames) {
    auto recording = std::make_unique<Recording>();
    RaceSettings settings;
    selectCircuit(settings, 1);
    settings.playerCount = 1;
    settings.lapCount = 99;
    const float noBest[CIRCUIT_COUNT] = {-1, -1, -1, -1};
    Race race{};
    initRace(race, settings, noBest, RandomState{{1, 2, 3, 4}});
    recording->start = race;
    recording->names.cars[0] = "ANN";
    recording->names.cars[1] = "BOB";
    recording->skySeed = RandomState{{5, 6, 7, 8}};
    bool pitting = false;
    for (size_t f = 0; f < frames; ++f) {
        FrameInput input;
        const CarState& car = race.cars[0];
        if (!pitting && car.fuel < 1500 && car.lapPos > race.settings.trackLength - 150) pitting = true;
        if (pitting && car.fuel >= 3000 && car.speed == 0) pitting = false;
        DrivingInput& keys = input.inputs[0];
        keys.throttle = !pitting;
        keys.brake = pitting;
        keys.left = !pitting && car.lateral > 20;
        keys.right = pitting || car.lateral < -20;
        input.raceClock[0] = input.raceClock[1] = 0.04 * static_cast<double>(f + 1);
        stepRace(race, input);
        recording->frames.push_back(recordedFrame(race, input, 1764, false));
    }
    return recording;
}

FrameInput inputAt(const void* context, size_t frame) {
    return frameInputOf(static_cast<const Recording*>(context)->frames[frame]);
}

constexpr size_t TEN_MINUTES = 15000;

void BM_TheatreOpen(benchmark::State& state) {
    const auto recording = robotRace(TEN_MINUTES);
    for (auto _ : state) {
        ReplayTape tape;
        makeReplayTape(tape, recording->start, ReplayFrames{recording.get(), inputAt, TEN_MINUTES});
        benchmark::DoNotOptimize(tape.end);
    }
}
BENCHMARK(BM_TheatreOpen)->Unit(benchmark::kMillisecond);

// From one frame to another, far or near, each time the one just behind a
// snapshot's spacing at the worst, and the frame at the place drawn.
void BM_TheatreSeek(benchmark::State& state) {
    findAssets();
    const auto recording = robotRace(TEN_MINUTES);
    ReplayTape tape;
    makeReplayTape(tape, recording->start, ReplayFrames{recording.get(), inputAt, TEN_MINUTES});
    auto run = std::make_unique<RunState>();
    setPages(1, 0);
    makeGameImages(run->images);
    RaceSession session;
    session.layout = ViewLayout{false, 0};
    makeRaceImages(session.images, false, 1, recording->skySeed, run->images);
    session.names = recording->names;
    session.race = recording->start;
    size_t at = 0;
    uint64_t step = 0;
    const auto seek = [&] {
        // Spread over the race, landing just before the next snapshot.
        step = step * 6364136223846793005ull + 1442695040888963407ull;
        const size_t frame = std::min(TEN_MINUTES, (step >> 33) % (TEN_MINUTES / SNAPSHOT_SPACING) * SNAPSHOT_SPACING +
                                                        SNAPSHOT_SPACING - 1);
        seekReplay(tape, session.race, at, frame);
        renderRaceFrame(*run, session);
        benchmark::DoNotOptimize(session.race);
    };
    for (auto _ : state) seek();
    const auto draw = [&] {
        renderRaceFrame(*run, session);
        benchmark::ClobberMemory();
    };
    std::vector<double> slowest, draws;
    for (int block = 0; block < MEDIAN_BLOCKS; ++block) {
        double worst = 0;
        for (int i = 0; i < 20; ++i) worst = std::max(worst, blockSeconds(1, seek));
        slowest.push_back(worst);
        draws.push_back(blockSeconds(20, draw));
    }
    state.counters["worst_ms"] = medianOf(slowest) * 1e3;
    state.counters["draw_ms"] = medianOf(draws) * 1e3;
    releaseRaceImages(session.images);
    releaseGameImages(run->images);
}
BENCHMARK(BM_TheatreSeek)->Unit(benchmark::kMicrosecond);

constexpr size_t EXPORTED_FRAMES = 500;  // 20 s of race

void BM_RaceExport(benchmark::State& state, const char* extension) {
    findAssets();
    const auto recording = robotRace(EXPORTED_FRAMES);
    ExportOptions options;
    options.path = (fs::temp_directory_path() / ("ravolta-bench-race-" + std::to_string(getpid()) + extension)).string();
    std::vector<double> exports;
    for (auto _ : state) {
        const auto start = Clock::now();
        std::string error;
        if (!exportRecording(*recording, options, nullptr, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        exports.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::error_code ignored;
    fs::remove(options.path, ignored);
    if (const double seconds = medianOf(exports); seconds > 0) {
        state.counters["fps"] = EXPORTED_FRAMES / seconds;
        state.counters["x_realtime"] = EXPORTED_FRAMES / seconds / 25.0;
    }
}
BENCHMARK_CAPTURE(BM_RaceExport, h264, ".mp4")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(9);
BENCHMARK_CAPTURE(BM_RaceExport, vp9, ".webm")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(9);

}  // namespace
