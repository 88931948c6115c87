// Timings of the rendering's parts (each fast path beside its reference
// form) and of the race set-up's scenery and ground table; whole frames are
// timed in bench_frame.cpp.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "render/ground.h"
#include "render/road_sprites.h"
#include "render/scenery.h"
#include "render/image_utils.h"
#include "shell/base/graphics.h"
#include "sim/circuits.h"

namespace {

// The bitmaps are read from the working directory; find the assets folder
// from the usual places the benchmark is started from.
void enterAssets() {
    // The first folder holding the marker bitmap wins. Trying "." first makes repeated calls
    // harmless: once the directory has been changed, the next call matches at once and stays put.
    // With no match the directory is left as it was.
    for (const char* dir : {".", "assets", "../assets", "../../assets"}) {
        if (std::filesystem::exists(std::filesystem::path(dir) / "ravolta_tex1.bmp")) {
            std::filesystem::current_path(dir);
            return;
        }
    }
}

// The fixed seed gives the same pixels on each run, so timings can be compared. share(rng) lies in
// [0, 1): the default 0.0 never picks MASK_COLOR, while 0.1 picks it for about one pixel in ten.
// Other pixels get their top byte forced to 0xFF. The caller must destroy the image.
Image* noisyImage(int w, int h, uint32_t seed, double maskShare = 0.0) {
    Image* image = createImage(w, h);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            writePixel(image->pixels, 4, image->pitch, x, y,
                       share(rng) < maskShare ? MASK_COLOR : rng() | 0xFF000000u);
    return image;
}

// Argument 1 times the fast form and 0 the reference, on the same offsets. These run from 200 to
// 399 and from 200 to 370; as 200 and 171 share no factor, a pair comes back only after 34,200
// passes.
void BM_CopyWrapped(benchmark::State& state) {
    Image* source = noisyImage(320, 200, 1);
    Image* target = createImage(320, 200);
    int32_t offset = 0;
    for (auto _ : state) {
        if (state.range(0) != 0)
            copyWrapped(source, target, 200 + offset % 200, 200 + offset % 171);
        else
            copyWrappedReference(source, target, 200 + offset % 200, 200 + offset % 171);
        ++offset;
        // Nothing reads the target, so this makes the compiler treat its memory as used and keep
        // the writes.
        benchmark::ClobberMemory();
    }
    destroyImage(source);
    destroyImage(target);
}
BENCHMARK(BM_CopyWrapped)->Arg(1)->Arg(0)->ArgName("fast")->Unit(benchmark::kMicrosecond);

// Both forms get the same view and position, so the two timings differ only by the routine. The
// pages are set before the loop and stay out of the timing.
void BM_DoubledView(benchmark::State& state) {
    Image* view = noisyImage(320, 200, 2);
    setPages(1, 0);
    for (auto _ : state) {
        if (state.range(0) != 0)
            drawDoubledView(315, 196, view, nullptr);
        else
            drawDoubledViewReference(315, 196, view, nullptr);
        benchmark::ClobberMemory();
    }
    destroyImage(view);
}
BENCHMARK(BM_DoubledView)->Arg(1)->Arg(0)->ArgName("fast")->Unit(benchmark::kMicrosecond);

// Position and size match BM_DoubledView, but about a tenth of the pixels have the mask colour, so
// both kinds of pixel occur within a row.
void BM_ScaledSpriteScaleTwo(benchmark::State& state) {
    Image* view = noisyImage(320, 200, 3, 0.1);
    setPages(1, 0);
    for (auto _ : state) {
        if (state.range(0) != 0)
            drawScaledSprite(315, 196, 2.0f, view, nullptr);
        else
            drawScaledSpriteReference(315, 196, 2.0f, view, nullptr);
        benchmark::ClobberMemory();
    }
    destroyImage(view);
}
BENCHMARK(BM_ScaledSpriteScaleTwo)->Arg(1)->Arg(0)->ArgName("fast")->Unit(benchmark::kMicrosecond);

// The phase falls by one a pass, so successive calls do not repeat the same road position.
void BM_DrawRoad(benchmark::State& state) {
    Image* layer = noisyImage(320, 200, 4);
    int32_t phase = 0;
    for (auto _ : state) {
        drawRoad(layer, 1.02f, VERGE_WIDTH, phase--);
        benchmark::ClobberMemory();
    }
    destroyImage(layer);
}
BENCHMARK(BM_DrawRoad)->Unit(benchmark::kMicrosecond);

// The table is built once before the loop, so only its use is timed. It comes from new[] and needs
// delete[].
void BM_RenderGround(benchmark::State& state) {
    Image* layer = noisyImage(320, 200, 5);
    Image* view = createImage(320, 200);
    int32_t* table = buildGroundMap(100, GROUND_ZOOM_GAIN, view, layer);
    for (auto _ : state) {
        renderGround(table, layer, view);
        benchmark::ClobberMemory();
    }
    delete[] table;
    destroyImage(layer);
    destroyImage(view);
}
BENCHMARK(BM_RenderGround)->Unit(benchmark::kMicrosecond);

// Building and freeing both happen inside the loop, so the allocation counts in the time.
void BM_BuildGroundMap(benchmark::State& state) {
    const int32_t viewHeight = static_cast<int32_t>(state.range(0));
    Image* layer = createImage(320, 200);
    Image* view = createImage(320, viewHeight);
    for (auto _ : state) {
        int32_t* table = buildGroundMap(viewHeight / 2, GROUND_ZOOM_GAIN, view, layer);
        // Using one entry, index 32,000 for 200 rows, keeps the build from being dropped as
        // unused.
        benchmark::DoNotOptimize(table[viewHeight * 160]);
        delete[] table;
    }
    destroyImage(layer);
    destroyImage(view);
}
BENCHMARK(BM_BuildGroundMap)->Arg(200)->Arg(100)->ArgName("viewHeight")->Unit(benchmark::kMicrosecond);

// The random state lives outside the loop and carries on from pass to pass. Each horizon is
// destroyed within its pass, or memory would grow with the iteration count.
void BM_MakeHorizon(benchmark::State& state) {
    ReseedingRandom random;
    for (auto _ : state) {
        Image* horizon = makeHorizon(static_cast<int16_t>(state.range(0)), 1, random);
        benchmark::DoNotOptimize(horizon->pixels[0]);
        destroyImage(horizon);
    }
}
BENCHMARK(BM_MakeHorizon)->Arg(100)->Arg(50)->ArgName("height")->Unit(benchmark::kMicrosecond);

// The second argument is twice the first: 100 rows go with 200, and 50 with 100.
void BM_MakeGradient(benchmark::State& state) {
    const int16_t rows = static_cast<int16_t>(state.range(0));
    for (auto _ : state) {
        Image* gradient = makeGradient(rows, static_cast<int16_t>(2 * rows), 255);
        benchmark::DoNotOptimize(gradient->pixels[0]);
        destroyImage(gradient);
    }
}
BENCHMARK(BM_MakeGradient)->Arg(100)->Arg(50)->ArgName("rampRows")->Unit(benchmark::kMicrosecond);

// The assets folder is entered before the loop, so the search for it is not timed.
void BM_MakeTiledTexture(benchmark::State& state) {
    enterAssets();
    for (auto _ : state) {
        Image* texture = makeTiledTexture("ravolta_tex0.bmp");
        benchmark::DoNotOptimize(texture->pixels[0]);
        destroyImage(texture);
    }
}
BENCHMARK(BM_MakeTiledTexture)->Unit(benchmark::kMicrosecond);

}  // namespace
