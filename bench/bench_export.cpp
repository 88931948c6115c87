// Encode speed of the video export at scale 2 (the page as the game shows
// it), with the encoders on every core as the game runs them: a 10-second
// clip of game-like pages with its engine-like sound, open to close, in VP9
// (.webm), H.264 (.mp4) and lossless FFV1 (.mkv), the median of 5 clips.
// The pages are drawn here rather than by the race: sky and hills, a
// textured ground in perspective with a road, kerbs and dashes that scroll
// and bend, the car, lines of display text that change every frame,
// enlarged twice one pixel up and left as the race draws its view. The
// target is ten times the race's 25 frames a second in each lossy codec.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/paired_blocks.h"
#include "export/video_export.h"
#include "shell/base/graphics.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t CLIP_FRAMES = 250;  // 10 s of race
constexpr int32_t DISTINCT_PAGES = 125;

std::string assetFile(const char* name) {
    for (const char* dir : {".", "assets", "../assets", "../../assets"}) {
        const fs::path path = fs::path(dir) / name;
        if (fs::exists(path)) return path.string();
    }
    return name;
}

// A bitmap, or a noise tile of the same kind where the file is missing.
Image* loadOr(const char* name, int32_t w, int32_t h, uint32_t base) {
    Image* image = createImage(w, h);
    if (!loadBitmapInto(assetFile(name), image)) {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t n = (static_cast<uint32_t>(x * 73856093) ^ static_cast<uint32_t>(y * 19349663)) % 40;
                setPixel(image, static_cast<float>(x), static_cast<float>(y), base + n * 0x010101u);
            }
    }
    return image;
}

uint32_t texel(const Image* tile, int32_t x, int32_t y) {
    const int32_t w = tile->width, h = tile->height;
    x = ((x % w) + w) % w;
    y = ((y % h) + h) % h;
    return reinterpret_cast<const uint32_t*>(tile->pixels + static_cast<ptrdiff_t>(y) * tile->pitch)[x];
}

struct GameLikePages {
    std::vector<std::vector<uint32_t>> pages;

    GameLikePages() {
        Image* grass = loadOr("ravolta_tex0.bmp", 64, 64, 0xFF205010);
        Image* asphalt = loadOr("ravolta_tex1.bmp", 64, 64, 0xFF404040);
        Image* car = loadOr("ravolta_car.bmp", 50, 20, 0xFFC02020);
        Image* view = createImage(320, 200);
        double distance = 0.0, heading = 0.0;
        for (int32_t frame = 0; frame < DISTINCT_PAGES; ++frame) {
            distance += 7.3;  // about racing speed
            const double curve = 40.0 * std::sin(frame / 40.0);
            heading += curve * 0.05;
            drawView(view, grass, asphalt, car, frame, distance, heading, curve);
            pages.push_back(enlarged(view));
        }
        for (Image* image : {grass, asphalt, car, view}) destroyImage(image);
    }

    static void drawView(Image* view, const Image* grass, const Image* asphalt, const Image* car, int32_t frame,
                         double distance, double heading, double curve) {
        auto px = [&](int32_t y) { return reinterpret_cast<uint32_t*>(view->pixels + static_cast<ptrdiff_t>(y) * view->pitch); };
        // Sky and a strip of hills that turns with the heading.
        for (int32_t y = 0; y < 100; ++y)
            for (int32_t x = 0; x < 320; ++x) {
                const double u = x + heading;
                const double hill = 70 + 10 * std::sin(u / 23.0) + 5 * std::sin(u / 7.3);
                const auto shade = static_cast<uint32_t>(y * 120 / 100);
                px(y)[x] = y > hill ? 0xFF3A6A30 + ((static_cast<uint32_t>(u) / 3 % 4) << 8)
                                    : 0xFF000000u | (0x30 + shade / 2) << 16 | (0x50 + shade / 2) << 8 | (0xC0 + shade / 4);
            }
        // The ground as the race draws it: a flat layer (textures scrolled by
        // the distance and heading, the road band bent by the curve, kerbs
        // and centre dashes striped by the distance) seen in perspective,
        // its row 0 at the horizon one to one, its row 139 at the bottom
        // 2.5 times as large.
        for (int32_t y = 100; y < 200; ++y) {
            const double h = 1.0 + 1.5 * (y - 100) / 99.0;
            const double ly = (y - 100) * 1.4;
            const double bend = curve * (140 - ly) * (140 - ly) * 0.00006;
            const double half = 20 + ly * 0.35;
            const auto stripe = static_cast<int64_t>(std::floor((ly - distance) / 8));
            const auto dash = static_cast<int64_t>(std::floor((ly - distance) / 12));
            for (int32_t x = 0; x < 320; ++x) {
                const double lx = 160 + (x - 160) / h;
                const double side = std::fabs(lx - 160 - bend);
                const auto tx = static_cast<int32_t>(std::floor(lx + heading));
                const auto ty = static_cast<int32_t>(std::floor(ly - distance));
                uint32_t colour = side < half ? texel(asphalt, tx, ty) : texel(grass, tx, ty);
                if (side >= half && side < half + 6) colour = stripe % 2 != 0 ? 0xFFD02020 : 0xFFF0F0F0;
                if (side < 1.5 && dash % 2 == 0) colour = 0xFFF0F0F0;
                px(y)[x] = colour;
            }
        }
        blitImage(view, 135, 170, car, BLIT_TRANSPARENT);
        // The display's text: changing figures every frame.
        char line[64];
        std::snprintf(line, sizeof line, "SPEED %3d   LAP 2/5   %d:%05.2f", 150 + frame % 40, frame / 1500,
                      frame * 0.04);
        drawText(view, 8, 8, line, 0xFFFFE040);
        drawText(view, 8, 18, "ANN        AVG 1:02.48", 0xFFFFFFFF);
        drawText(view, 8, 28, "BEST 1:01.50 ZED", 0xFFFFFFFF);
    }

    // View pixel (c, r) as the 2 x 2 block at page columns 2c - 3, 2c - 2 and
    // rows 2r - 3, 2r - 2; the last three columns and rows stay black.
    static std::vector<uint32_t> enlarged(const Image* view) {
        std::vector<uint32_t> page(static_cast<size_t>(EXPORT_PAGE_WIDTH) * EXPORT_PAGE_HEIGHT, 0xFF000000u);
        for (int32_t y = 0; y < 397; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(view->pixels + static_cast<ptrdiff_t>((y + 3) / 2) * view->pitch);
            for (int32_t x = 0; x < 637; ++x) page[static_cast<size_t>(y) * EXPORT_PAGE_WIDTH + x] = row[(x + 3) / 2];
        }
        return page;
    }
};

const GameLikePages& gameLikePages() {
    static const GameLikePages pages;
    return pages;
}

// An engine-like hum, one frame's worth, its pitch rising and falling.
std::vector<int16_t> engineSound() {
    std::vector<int16_t> sound(2 * static_cast<size_t>(EXPORT_FRAME_SOUND_FRAMES) * CLIP_FRAMES);
    double phase = 0.0;
    for (size_t i = 0; i < sound.size() / 2; ++i) {
        phase += 2 * M_PI * (90 + 40 * std::sin(i / 30000.0)) / EXPORT_SOUND_RATE;
        const auto v = static_cast<int16_t>(6000 * std::sin(phase) + 2500 * std::sin(3 * phase));
        sound[2 * i] = v;
        sound[2 * i + 1] = static_cast<int16_t>(v / 2);
    }
    return sound;
}

void BM_ExportClip(benchmark::State& state, const char* extension, bool lossless) {
    const GameLikePages& pages = gameLikePages();
    const std::vector<int16_t> sound = engineSound();
    const fs::path path = fs::temp_directory_path() / ("ravolta-bench-" + std::to_string(getpid()) + extension);
    ExportOptions options;
    options.path = path.string();
    options.scale = 2;
    options.lossless = lossless;
    int64_t bytes = 0;
    std::vector<double> clips;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        VideoExport video;
        std::string error;
        if (!openVideoExport(video, options, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetLabel(video.videoCodec + " + " + video.audioCodec);
        for (int32_t frame = 0; frame < CLIP_FRAMES; ++frame) {
            // Forwards through the pages, then back: the picture never jumps.
            const int32_t cycle = frame % (2 * DISTINCT_PAGES);
            const std::vector<uint32_t>& page = pages.pages[cycle < DISTINCT_PAGES ? cycle : 2 * DISTINCT_PAGES - 1 - cycle];
            exportVideoFrame(video, reinterpret_cast<const uint8_t*>(page.data()), EXPORT_PAGE_WIDTH * 4);
            exportAudio(video, sound.data() + 2 * static_cast<size_t>(frame) * EXPORT_FRAME_SOUND_FRAMES,
                        EXPORT_FRAME_SOUND_FRAMES);
        }
        if (!closeVideoExport(video, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        clips.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        bytes = static_cast<int64_t>(fs::file_size(path));
    }
    std::error_code ignored;
    fs::remove(path, ignored);
    if (const double seconds = medianOf(clips); seconds > 0.0) {
        state.counters["fps"] = CLIP_FRAMES / seconds;
        state.counters["x_realtime"] = CLIP_FRAMES / seconds / 25.0;
    }
    state.counters["kbit_s"] = static_cast<double>(bytes) * 8 / 10.0 / 1000.0;
}
BENCHMARK_CAPTURE(BM_ExportClip, vp9, ".webm", false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_ExportClip, h264, ".mp4", false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_ExportClip, lossless, ".mkv", true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
