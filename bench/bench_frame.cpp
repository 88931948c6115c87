// Whole-frame timings of the game thread, each beside a floor measured in the
// same process: a one- and a two-player race frame (both views, both cars,
// the page copy and one frame's engine sound; presenting is the scripted
// no-op), one start-menu pass, a race's set-up, start-up's two textures and
// one frame's sound batch. The floor of a frame is a plain memcpy of every
// image that frame fills, once each, into images of the same sizes; the
// ratio to it holds from machine to machine where the times do not.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/paired_blocks.h"
#include "bench/race_under_way.h"
#include "menu/menu_canvas.h"
#include "menu/text_field.h"
#include "render/ground.h"
#include "render/image_utils.h"
#include "render/scenery.h"
#include "shell/game.h"
#include "shell/base/graphics.h"
#include "sim/circuits.h"

namespace {


constexpr int32_t FRAME_SOUND_FRAMES = 1764;  // 0.04 s at 44,100 Hz

// ---- what a frame writes ----

// Bytes of a w x h block of 4-byte pixels.
constexpr size_t block(size_t w, size_t h) { return 4 * w * h; }

// The doubled view leaves the screen's last three columns and rows alone.
constexpr size_t DOUBLED_ON_SCREEN = block(637, 397);
constexpr size_t PAGE_BYTES = block(SCREEN_WIDTH, SCREEN_HEIGHT);
constexpr size_t SOUND_BATCH = 4 * FRAME_SOUND_FRAMES;

// One view's own images at horizon row h (the view is 320 x 2h): the
// wrapped grass and asphalt layers (the road, the transparent merge, the
// sprites, haze and text only rewrite what these already filled), the
// view's h ground rows and h rows of scrolled sky, and the 370-wide
// horizon strip.
std::vector<size_t> viewFills(size_t h) {
    return {block(320, 200), block(320, 200), block(320, h), block(320, h), block(370, h)};
}

std::vector<size_t> onePlayerFills() {
    std::vector<size_t> fills = viewFills(100);
    fills.insert(fills.end(), {DOUBLED_ON_SCREEN, PAGE_BYTES, SOUND_BATCH});
    return fills;
}

// Each view scrolls the two ground layers to its own car.
std::vector<size_t> twoPlayerFills() {
    std::vector<size_t> fills = viewFills(50);
    const std::vector<size_t> second = viewFills(50);
    fills.insert(fills.end(), second.begin(), second.end());
    // The two doubled views meet at row 197 and together cover 637 x 397.
    fills.insert(fills.end(), {DOUBLED_ON_SCREEN, PAGE_BYTES, SOUND_BATCH});
    return fills;
}

// Thumbnail boxes (101 x 51 each) and field interiors on the canvas, the
// canvas grabbed into its scratch image, the enlarged canvas over the whole page.
// The one-pixel outlines, maps and letters are left out.
std::vector<size_t> menuFills() {
    return {4 * block(101, 51), block(15, 9) + 2 * block(119, 9), block(320, 200), PAGE_BYTES};
}

size_t total(const std::vector<size_t>& fills) {
    size_t sum = 0;
    for (size_t bytes : fills) sum += bytes;
    return sum;
}

// ---- the floor ----

struct Floor {
    std::vector<std::vector<uint8_t>> from, to;
    explicit Floor(const std::vector<size_t>& fills) {
        for (size_t bytes : fills) {
            from.emplace_back(bytes, uint8_t{0x5A});
            to.emplace_back(bytes, uint8_t{0});
        }
    }
    void once() {
        for (size_t i = 0; i < from.size(); ++i)
            std::memcpy(to[i].data(), from[i].data(), from[i].size());
        benchmark::ClobberMemory();
    }
};

// Runs the case's loop, then sets its floor beside it: blocks of the case
// and blocks of the floor's copies in turns, each block warm after its first
// pass as the game's images are from frame to frame; the medians are kept.
template <typename Body>
void timedAgainstFloor(benchmark::State& state, const std::vector<size_t>& fills, Body body) {
    for (auto _ : state) body();
    Floor floor(fills);
    auto copy = [&] { floor.once(); };
    const PairedTiming timing = pairedBlocks(20, body, copy);
    state.counters["frame_us"] = timing.a * 1e6;
    state.counters["floor_us"] = timing.b * 1e6;
    state.counters["floor_ratio"] = timing.ratio;
    state.counters["MB_filled"] = static_cast<double>(total(fills)) / 1e6;
}

void BM_Floor(benchmark::State& state, std::vector<size_t> fills) {
    Floor floor(fills);
    for (auto _ : state) floor.once();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(total(fills)));
}
BENCHMARK_CAPTURE(BM_Floor, onePlayer, onePlayerFills())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Floor, twoPlayer, twoPlayerFills())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Floor, menu, menuFills())->Unit(benchmark::kMicrosecond);

// ---- the game's state, as the program builds it ----

// The bitmaps are read from the working directory; find the assets folder
// from the usual places the benchmark is started from.
void enterAssets() {
    for (const char* dir : {".", "assets", "../assets", "../../assets"}) {
        if (std::filesystem::exists(std::filesystem::path(dir) / "ravolta_tex1.bmp")) {
            std::filesystem::current_path(dir);
            return;
        }
    }
}

void BM_OnePlayerRaceFrame(benchmark::State& state) {
    RaceUnderWay race(1);
    timedAgainstFloor(state, onePlayerFills(), [&] {
        raceUnderWayFrame(race);
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_OnePlayerRaceFrame)->Unit(benchmark::kMicrosecond);

void BM_TwoPlayerRaceFrame(benchmark::State& state) {
    RaceUnderWay race(2);
    timedAgainstFloor(state, twoPlayerFills(), [&] {
        raceUnderWayFrame(race);
        benchmark::ClobberMemory();
    });
}
BENCHMARK(BM_TwoPlayerRaceFrame)->Unit(benchmark::kMicrosecond);

// What one key press in the menu costs before it is seen: the items drawn
// on the canvas, the canvas grabbed and shown twice as large.
void BM_MenuPass(benchmark::State& state) {
    StartUp startUp;
    setPages(1, 0);
    clearScreen();
    MenuFields fields{createTextField(168, 128, 2), createTextField(168, 144, 15),
                      createTextField(168, 160, 15)};
    int16_t focus = 0;
    timedAgainstFloor(state, menuFills(), [&] {
        drawMenuItems(focus, 1, fields);
        showMenuCanvas(startUp.run->images.groundLayer);
        focus = focus == 9 ? 0 : static_cast<int16_t>(focus + 1);
        benchmark::ClobberMemory();
    });
    destroyTextField(fields.laps);
    destroyTextField(fields.name1);
    destroyTextField(fields.name2);
}
BENCHMARK(BM_MenuPass)->Unit(benchmark::kMicrosecond);

// From "One player!" or "Two player!" to the first frame: horizon, haze,
// views, ground table and both cars. Each pass reseeds, so the horizon's
// random streaks (most of the cost) differ from pass to pass as in the game.
void BM_RaceSetUp(benchmark::State& state) {
    StartUp startUp;
    RunState& run = *startUp.run;
    selectCircuit(run.choice.settings, 1);
    run.choice.settings.playerCount = static_cast<int16_t>(state.range(0));
    for (auto _ : state) {
        RaceSession session;
        setUpRace(run, session);
        benchmark::DoNotOptimize(session.images.groundMap);
        state.PauseTiming();
        tearDownRace(run, session);
        run.lastRace = session.race;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RaceSetUp)->Arg(1)->Arg(2)->ArgName("players")->Unit(benchmark::kMillisecond);

// Start-up's share of the game's own work before the first menu picture.
void BM_StartUpTextures(benchmark::State& state) {
    enterAssets();
    for (auto _ : state) {
        Image* asphalt = makeTiledTexture("ravolta_tex1.bmp");
        Image* grass = makeTiledTexture("ravolta_tex0.bmp");
        benchmark::DoNotOptimize(asphalt->pixels[0]);
        benchmark::DoNotOptimize(grass->pixels[0]);
        destroyImage(asphalt);
        destroyImage(grass);
    }
}
BENCHMARK(BM_StartUpTextures)->Unit(benchmark::kMillisecond);

}  // namespace
