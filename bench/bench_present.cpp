// Timings of the present path's own work: the whole picture enlarged into a
// window's pixels at the screen sizes players have (2x at 1280 x 800, 5x at
// 3840 x 2160, the 4:3 shape at 2x, a 16-bit display), against a plain copy
// of the same number of window bytes as its floor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "shell/base/enlarge.h"

namespace {

constexpr int WIDTH = 640;
constexpr int HEIGHT = 400;

struct Output {
    int width, height, bytes;
    bool classic;
};
constexpr Output OUTPUTS[] = {
    {1280, 800, 4, false}, {3840, 2160, 4, false}, {1280, 960, 4, true}, {1280, 800, 2, false}};

std::vector<uint32_t> noisyPicture() {
    std::vector<uint32_t> picture(WIDTH * HEIGHT);
    std::mt19937 rng(7);
    for (uint32_t& p : picture) p = rng();
    return picture;
}

PixelLayout layoutFor(int bytes) {
    PixelLayout l;
    if (bytes == 2) {
        l.bytes = 2;
        l.redShift = 11;
        l.greenShift = 5;
        l.redLoss = 3;
        l.greenLoss = 2;
        l.blueLoss = 3;
    }
    return l;
}

void BM_EnlargePicture(benchmark::State& state) {
    const Output out = OUTPUTS[state.range(0)];
    const std::vector<uint32_t> picture = noisyPicture();
    const Placement placement = placePicture(out.width, out.height, WIDTH, HEIGHT, out.classic);
    const PixelLayout layout = layoutFor(out.bytes);
    const int pitch = out.width * out.bytes;
    std::vector<uint8_t> window(static_cast<size_t>(pitch) * out.height);
    for (auto _ : state) {
        enlargeRows(placement, layout, reinterpret_cast<const uint8_t*>(picture.data()), 4 * WIDTH, 0,
                    HEIGHT, window.data(), pitch);
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::to_string(out.width) + "x" + std::to_string(out.height) + "x" +
                   std::to_string(8 * out.bytes) + (out.classic ? " 4:3" : ""));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(placement.width) *
                            placement.height * out.bytes);
}
BENCHMARK(BM_EnlargePicture)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The floor: the enlarged picture's bytes written by memcpy from a cached row.
void BM_EnlargeFloor(benchmark::State& state) {
    const Output out = OUTPUTS[state.range(0)];
    const Placement placement = placePicture(out.width, out.height, WIDTH, HEIGHT, out.classic);
    const size_t rowBytes = static_cast<size_t>(placement.width) * out.bytes;
    std::vector<uint8_t> row(rowBytes, 1);
    std::vector<uint8_t> window(rowBytes * placement.height);
    for (auto _ : state) {
        for (int y = 0; y < placement.height; ++y)
            std::memcpy(window.data() + y * rowBytes, row.data(), rowBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rowBytes) * placement.height);
}
BENCHMARK(BM_EnlargeFloor)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

}  // namespace
