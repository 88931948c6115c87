// The browser backend's picture: the game's 640 x 400 page (0xAARRGGBB
// pixels) turned into the canvas's RGBA bytes, only the rows that changed,
// and handed to the page, which shows the canvas at the largest whole
// multiple that fits, crisp, and full screen on a button or Alt+Enter.
#include <algorithm>
#include <cstring>
#include <vector>

#include "shell/base/platform.h"
#include "shell/base/platform_web_parts.h"

namespace {

int32_t screenWidth = 0;
int32_t screenHeight = 0;
std::vector<uint8_t> rgba;  // the canvas's bytes, kept between presents
const uint8_t* lastPage = nullptr;
int32_t lastPitch = 0;

// Four pixels at a time, one byte shuffle each (WebAssembly SIMD): the
// page's blue, green, red bytes the other way round, alpha made opaque.
// Some six times as fast as byte by byte, which took half a millisecond a
// frame, more than drawing the frame.
void convertRow(const uint8_t* row, uint8_t* out, int32_t width) {
    typedef uint8_t Bytes __attribute__((vector_size(16)));
    const Bytes opaque = Bytes{} + 255;
    int32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        Bytes pixels;
        std::memcpy(&pixels, row + 4 * x, sizeof pixels);
        const Bytes canvas =
            __builtin_shufflevector(pixels, opaque, 2, 1, 0, 16, 6, 5, 4, 16, 10, 9, 8, 16, 14, 13, 12, 16);
        std::memcpy(out + 4 * x, &canvas, sizeof canvas);
    }
    for (; x < width; ++x) {
        uint32_t pixel;
        std::memcpy(&pixel, row + 4 * x, 4);
        out[4 * x] = static_cast<uint8_t>(pixel >> 16);
        out[4 * x + 1] = static_cast<uint8_t>(pixel >> 8);
        out[4 * x + 2] = static_cast<uint8_t>(pixel);
        out[4 * x + 3] = 255;  // the display ignores the game's alpha
    }
}

}  // namespace

bool platformOpenScreen(int32_t width, int32_t height, bool) {
    // A page cannot go full screen by itself: only the player's own key or
    // click can ask for it, so the game always starts inside the page.
    if (width != screenWidth || height != screenHeight) {
        screenWidth = width;
        screenHeight = height;
        rgba.assign(4 * static_cast<size_t>(width) * height, 0);
        for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
        lastPage = nullptr;
    }
    rw_open_screen(width, height);
    webPumpEvents();
    return true;
}

int32_t platformDesktopDepth() { return 32; }

void platformSetScreenOptions(const ScreenOptions& options) {
    rw_screen_options(std::max(options.windowScale, 0), options.classicShape ? 1 : 0);
}

bool platformFullScreen() { return rw_full_screen() != 0; }
void platformSetFullScreen(bool full) { rw_set_full_screen(full ? 1 : 0); }

void platformSetTapTargets(const TapTarget* targets, int32_t count) {
    int32_t flat[5 * MOST_TAP_TARGETS];
    count = std::clamp(count, 0, MOST_TAP_TARGETS);
    for (int32_t i = 0; i < count; ++i) {
        const TapTarget& t = targets[i];
        const int32_t one[5] = {t.left, t.top, t.right, t.bottom, t.textField ? 1 : 0};
        std::memcpy(flat + 5 * i, one, sizeof one);
    }
    rw_tap_targets(flat, count);
}

bool screenHidden() { return rw_hidden() != 0; }

void platformPresent(const uint8_t* pixels, int32_t pitch, const uint8_t* changedRows) {
    if (pixels == nullptr || screenWidth <= 0) {
        webPumpEvents();
        return;
    }
    // Another page than last time: its flags say nothing of the canvas.
    const bool first = pixels != lastPage || pitch != lastPitch;
    lastPage = pixels;
    lastPitch = pitch;
    int32_t top = screenHeight, bottom = 0;
    for (int32_t y = 0; y < screenHeight; ++y) {
        if (!first && changedRows != nullptr && changedRows[y] == 0) continue;
        convertRow(pixels + static_cast<size_t>(y) * pitch, rgba.data() + 4 * static_cast<size_t>(y) * screenWidth,
                   screenWidth);
        top = std::min(top, y);
        bottom = y + 1;
    }
    if (top < bottom) rw_present(rgba.data(), top, bottom);
}
