// Whole-frame timings of the game thread, each beside a floor measured in the
// same process: a one- and a two-player race frame (both views, both cars,
// the page copy and one frame's engine sound; presenting is the scripted
// no-op), one start-menu pass, a race's set-up, start-up's two textures and
// one frame's sound batch. The floor of a frame is a plain memcpy of every
// image that frame fills, once each, into images of the same sizes; the
// ratio to it holds from machine to machine where the times do not.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "menu/menu_canvas.h"
#include "menu/text_field.h"
#include "render/ground.h"
#include "render/image_utils.h"
#include "render/race_scene.h"
#include "render/scenery.h"
#include "shell/game.h"
#include "shell/base/graphics.h"
#include "shell/base/platform.h"
#include "shell/base/platform_scripted.h"
#include "shell/base/random.h"
#include "sim/car.h"
#include "sim/circuits.h"
#include "sim/race.h"
#include "sound/engine_sound.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t FRAME_SOUND_FRAMES = 1764;  // 0.04 s at 44,100 Hz
// A full tank lasts about 2,400 frames of throttle; the cars go back to the
// same mid-race state well before, so every frame is a racing one.
constexpr int64_t FRAMES_PER_STINT = 1000;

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

template <typename Body>
double blockSeconds(int passes, Body& body) {
    const auto t0 = Clock::now();
    for (int i = 0; i < passes; ++i) body();
    return std::chrono::duration<double>(Clock::now() - t0).count() / passes;
}

// Runs the case's loop, then sets its floor beside it: blocks of the case
// and blocks of the floor's copies, taken in turns so that both see the
// same machine, each block warm after its first pass as the game's images
// are from frame to frame. Other work on the machine only ever adds time,
// so the fastest block of each is the figure kept, and their ratio.
template <typename Body>
void timedAgainstFloor(benchmark::State& state, const std::vector<size_t>& fills, Body body) {
    for (auto _ : state) body();
    Floor floor(fills);
    auto copy = [&] { floor.once(); };
    constexpr int BLOCKS = 15, PASSES = 20;
    std::vector<double> frames, floors;
    for (int k = 0; k < BLOCKS; ++k) {
        frames.push_back(blockSeconds(PASSES, body));
        floors.push_back(blockSeconds(PASSES, copy));
    }
    const double frame = *std::min_element(frames.begin(), frames.end());
    const double least = *std::min_element(floors.begin(), floors.end());
    state.counters["frame_us"] = frame * 1e6;
    state.counters["floor_us"] = least * 1e6;
    state.counters["floor_ratio"] = frame / least;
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

// The run's state with its images made, as start-up leaves it.
struct StartUp {
    std::unique_ptr<RunState> run = std::make_unique<RunState>();
    StartUp() {
        setPages(0, 1);
        makeGameImages(run->images);
    }
    ~StartUp() { releaseGameImages(run->images); }
};

// A race under way on circuit 2: a bend, the rival just ahead and in view,
// a lap done, a best lap on the board, throttle held (both throttles in a
// two-player race) and steering a little.
struct RaceUnderWay {
    StartUp startUp;
    RunState& run = *startUp.run;
    RaceSession session;
    CarState& car1 = session.race.cars[0];
    CarState& car2 = session.race.cars[1];
    CarState first, second;

    explicit RaceUnderWay(int16_t players) {
        RaceSettings& settings = run.choice.settings;
        selectCircuit(settings, 1);
        settings.playerCount = players;
        settings.lapCount = 5;
        run.bestLaps.times[1] = 61.5f;
        run.bestLaps.names[1] = "ZED";
        run.choice.names[0] = "ANN";
        run.choice.names[1] = "BOB";
        setUpRace(run, session);
        for (CarState* car : {&car1, &car2}) {
            car->curve = 60.0f;
            car->heading = 123.4f;
            car->roadPhase = -1234.6f;
            car->speed = 7.3f;
            car->lapsDone = 1.0f;
            car->fuel = 3300.0f;
            car->segment = 4.0f;
        }
        car1.lapPos = 430.0f;
        car1.segmentPos = 30.0f;
        car1.lateral = -30.0f;
        car2.lapPos = 445.0f;
        car2.segmentPos = 45.0f;
        car2.lateral = 45.0f;
        first = car1;
        second = car2;
        scriptedSetKeyHeld(SCAN_UP, true);
        scriptedSetKeyHeld(SCAN_W, players == 2);
        // The menu leaves page 1 as the work page for the race.
        setPages(1, 0);
    }
    ~RaceUnderWay() {
        scriptedReset();
        tearDownRace(run, session);
    }

    // Both cars back to the starting state; the frames count on, and each
    // car's sprite keeps its tyre marks until the next frame redraws them.
    void restart() {
        car1 = first;
        car2 = second;
    }

    // One pass of the program's race loop, without the wait for the frame's end.
    void frame() {
        if (quitRequested() || isKeyHeld(SCAN_ESCAPE)) return;
        benchmark::DoNotOptimize(readTypedKey());
        // A gentle weave keeps the car on the road and the steering in use.
        const int32_t frameCounter = session.race.frameCounter;
        scriptedSetKeyHeld(SCAN_LEFT, frameCounter % 50 < 10);
        scriptedSetKeyHeld(SCAN_RIGHT, frameCounter % 50 >= 25 && frameCounter % 50 < 35);
        renderStepAndShow(run, session, localFrameInput(run, session));
        session.lastSoundFrames = FRAME_SOUND_FRAMES;
        synthesizeEngine(run.sound, session.race, EngineVoices{0, !session.layout.splitScreen},
                         FRAME_SOUND_FRAMES);
        raceFrameDone();
        if (session.race.frameCounter % FRAMES_PER_STINT == 0) restart();
        benchmark::ClobberMemory();
    }
};

void BM_OnePlayerRaceFrame(benchmark::State& state) {
    RaceUnderWay race(1);
    timedAgainstFloor(state, onePlayerFills(), [&] { race.frame(); });
}
BENCHMARK(BM_OnePlayerRaceFrame)->Unit(benchmark::kMicrosecond);

void BM_TwoPlayerRaceFrame(benchmark::State& state) {
    RaceUnderWay race(2);
    timedAgainstFloor(state, twoPlayerFills(), [&] { race.frame(); });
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
