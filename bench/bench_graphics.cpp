// Timings of the raster paths the game runs every frame or every menu pass:
// the enlarged menu blit (fast and box-by-box), the haze blend and a box fill.
#include <benchmark/benchmark.h>

#include <random>

#include "render/image_utils.h"
#include "shell/base/graphics.h"

namespace {

// The fixed seed gives the same pixels on every run, so timings compare between runs. All 32 bits
// of a pixel are random, the top byte included. The caller owns the image and must destroy it.
Image* noisyImage(int w, int h, uint32_t seed) {
    Image* image = createImage(w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) writePixel(image->pixels, 4, image->pitch, x, y, rng());
    return image;
}

void BM_ZoomBlitMenu(benchmark::State& state) {
    Image* menu = noisyImage(320, 200, 1);
    for (auto _ : state) {
        zoomBlit(0, 0, menu, 2);
        // The zoom draws to the work page and not to a local image, so the page's own pixels are
        // what must be kept observable.
        benchmark::DoNotOptimize(workPagePixels()[0]);
        benchmark::ClobberMemory();
    }
    destroyImage(menu);
}
BENCHMARK(BM_ZoomBlitMenu)->Unit(benchmark::kMicrosecond);

// Same seed, size and scale as BM_ZoomBlitMenu, so the two times can be set side by side.
void BM_ZoomBlitReferenceMenu(benchmark::State& state) {
    Image* menu = noisyImage(320, 200, 1);
    for (auto _ : state) {
        zoomBlitReference(0, 0, menu, 2);
        benchmark::DoNotOptimize(workPagePixels()[0]);
        benchmark::ClobberMemory();
    }
    destroyImage(menu);
}
BENCHMARK(BM_ZoomBlitReferenceMenu)->Unit(benchmark::kMicrosecond);

// The view is not refilled between passes: each blend works on the result of the one before.
void BM_BlendView(benchmark::State& state) {
    Image* haze = noisyImage(320, 200, 2);
    Image* view = noisyImage(320, 200, 3);
    for (auto _ : state) {
        blitImage(view, 0, 0, haze, BLIT_BLEND, 90);
        benchmark::DoNotOptimize(view->pixels[0]);
        benchmark::ClobberMemory();
    }
    destroyImage(haze);
    destroyImage(view);
}
BENCHMARK(BM_BlendView)->Unit(benchmark::kMicrosecond);

void BM_FilledBoxView(benchmark::State& state) {
    Image* view = createImage(320, 200);
    Color colour = 0;
    for (auto _ : state) {
        // The colour goes up before each fill (1, 2, 3 and so on), so no pass rewrites the values
        // already there.
        drawLine(view, 0, 0, 319, 199, ++colour, SHAPE_FILLED_BOX);
        benchmark::DoNotOptimize(view->pixels[0]);
        benchmark::ClobberMemory();
    }
    destroyImage(view);
}
BENCHMARK(BM_FilledBoxView)->Unit(benchmark::kMicrosecond);

void BM_TransparentBlitView(benchmark::State& state) {
    // Noise holds no long runs of one colour, so this does not time a layer with large see-through
    // areas.
    Image* layer = noisyImage(320, 200, 4);
    Image* view = createImage(320, 200);
    for (auto _ : state) {
        blitImage(view, 0, 0, layer, BLIT_TRANSPARENT);
        benchmark::DoNotOptimize(view->pixels[0]);
        benchmark::ClobberMemory();
    }
    destroyImage(layer);
    destroyImage(view);
}
BENCHMARK(BM_TransparentBlitView)->Unit(benchmark::kMicrosecond);

}  // namespace
