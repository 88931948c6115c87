// Generated scenery: the 3 x 3 blur, the recursive random painter that grows
// grey streaks in the sky, the random sky itself, the tiled ground textures,
// the haze gradient and the horizon of sky, hills and specks.
#include "render/scenery.h"

#include <cmath>

#include "render/image_utils.h"
#include "shell/base/random.h"
#include "sim/circuits.h"

namespace {

constexpr int32_t HORIZON_WIDTH = 370;
constexpr int32_t TEXTURE_WIDTH = 320;
constexpr int32_t TEXTURE_HEIGHT = 200;
constexpr int32_t TILE_STEP = 64;
constexpr Color HILL_GREEN = 0xFF208020;
constexpr Color BLACK = 0xFF000000;

struct SpeckMaxima {
    int32_t red, green, blue;
};
constexpr SpeckMaxima SPECK_MAXIMA[CIRCUIT_COUNT] = {
    {64, 255, 64}, {255, 255, 64}, {255, 64, 255}, {255, 64, 64}};

inline int32_t roundToInt(double v) { return static_cast<int32_t>(std::lrint(v)); }

inline Color greyColour(int32_t g) {
    return 0xFF000000u + static_cast<uint32_t>(g) * 0x10000u + static_cast<uint32_t>(g) * 0x100u +
           static_cast<uint32_t>(g);
}

// A pixel the painter may still enter. Painted pixels are grey and so are
// never open again.
inline bool isOpen(Color c) {
    const uint32_t r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    return (r != g && g != b && r != b) || (r == 0 && g == 0 && b != 0);
}

// Draws one random number and says whether a direction is taken.
inline bool chanceTaken(RandomState& random) { return randomUniform(random) * 100.0 <= 90.0; }

}  // namespace

void blurImage(Image* image) {
    const ImageInfo src = imageInfo(image);
    if (src.pixels == nullptr) return;
    Image* blurred = createImage(src.width, src.height);
    const ImageInfo dst = imageInfo(blurred);
    if (dst.pixels == nullptr) return;
    for (int32_t y = 1; y <= src.height - 2; ++y)
        for (int32_t x = 1; x <= src.width - 2; ++x) {
            int32_t red = 0, green = 0, blue = 0;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const Color c = readPixel(src.pixels, src.bytesPerPixel, src.pitch, x + dx,
                                              y + dy);
                    red += (c >> 16) & 0xFF;
                    green += (c >> 8) & 0xFF;
                    blue += c & 0xFF;
                }
            const uint32_t r = static_cast<uint32_t>(roundToInt(red / 9.0));
            const uint32_t g = static_cast<uint32_t>(roundToInt(green / 9.0));
            const uint32_t b = static_cast<uint32_t>(roundToInt(blue / 9.0));
            writePixel(dst.pixels, dst.bytesPerPixel, dst.pitch, x, y,
                       0xFF000000u | r << 16 | g << 8 | b);
        }
    // The transparent copy leaves the border (still MASK_COLOR in the copy)
    // alone and clears the alpha of every pixel it writes.
    blitImage(image, 0, 0, blurred, BLIT_TRANSPARENT);
    destroyImage(blurred);
}

void growPattern(RandomState& random, uint8_t* pixels, int32_t width, int32_t height, int32_t pitch,
                 int32_t bytesPerPixel, int16_t x, int16_t y, int16_t level) {
    writePixel(pixels, bytesPerPixel, pitch, x, y, greyColour(255 - level));
    if (level <= 0) return;
    const int16_t next = static_cast<int16_t>(level - 1);
    auto openAt = [&](int32_t nx, int32_t ny) {
        return isOpen(readPixel(pixels, bytesPerPixel, pitch, nx, ny));
    };

    // Every direction draws its number, even where the edge closes it, and
    // only after the previous direction's growth has returned.
    const int16_t right = static_cast<int16_t>(x + 1 == width ? 0 : x + 1);
    if (chanceTaken(random) && openAt(right, y))
        growPattern(random, pixels, width, height, pitch, bytesPerPixel, right, y, next);

    const int16_t left = static_cast<int16_t>(x - 1 == -1 ? width - 1 : x - 1);
    if (chanceTaken(random) && openAt(left, y))
        growPattern(random, pixels, width, height, pitch, bytesPerPixel, left, y, next);

    if (chanceTaken(random) && y + 1 < height && openAt(x, y + 1))
        growPattern(random, pixels, width, height, pitch, bytesPerPixel, x, static_cast<int16_t>(y + 1),
                    next);

    // Growth never enters row 0, not even from row 1.
    if (chanceTaken(random) && y - 1 > 0 && openAt(x, y - 1))
        growPattern(random, pixels, width, height, pitch, bytesPerPixel, x, static_cast<int16_t>(y - 1),
                    next);
}

void fillNoiseImage(Image* image, int32_t seedCount, int16_t trackIndex, RandomState& random) {
    const ImageInfo info = imageInfo(image);
    if (info.pixels == nullptr) return;
    const int32_t track = trackIndex;
    for (int32_t y = 0; y < info.height; ++y)
        for (int32_t x = 0; x < info.width; ++x) {
            const uint32_t green = static_cast<uint32_t>(
                roundToInt(randomUniform(random) * 33 * track + 50 * track));
            const uint32_t blue = static_cast<uint32_t>(roundToInt(randomUniform(random) * 100 + 150));
            writePixel(info.pixels, info.bytesPerPixel, info.pitch, x, y,
                       0xFF000000u + green * 0x100u + blue);
        }
    for (int32_t i = 0; i <= seedCount; ++i) {
        int32_t x = roundToInt(randomUniform(random) * info.width);
        int32_t y = roundToInt(randomUniform(random) * info.height);
        // A draw that rounds up to the size lands just outside: the image
        // wraps horizontally, so x = width is column 0; rows do not wrap, so
        // y = height is the last row.
        if (x >= info.width) x = 0;
        if (y >= info.height) y = info.height - 1;
        growPattern(random, info.pixels, info.width, info.height, info.pitch, info.bytesPerPixel,
                    static_cast<int16_t>(x), static_cast<int16_t>(y), 255);
    }
}

void makeNoiseImage(Image* image, int32_t seedCount, int16_t trackIndex, ReseedingRandom& random) {
    seedRandomFromTimer(random);
    fillNoiseImage(image, seedCount, trackIndex, random.state);
}

Image* makeTiledTexture(const std::string& fileName) {
    Image* texture = createImage(TEXTURE_WIDTH, TEXTURE_HEIGHT);
    if (texture == nullptr) return nullptr;
    int32_t width = 64, height = 64;
    Image* tile = loadBmpImage(fileName, width, height);
    // Steps of 64 whatever the tile's real size; the column at 320 and the
    // bottom of the row at 192 are clipped away.
    for (int32_t y = 0; y <= 192; y += TILE_STEP)
        for (int32_t x = 0; x <= 320; x += TILE_STEP)
            blitImage(texture, static_cast<float>(x), static_cast<float>(y), tile, BLIT_OPAQUE);
    destroyImage(tile);
    blurImage(texture);
    return texture;
}

Image* makeGradient(int16_t rampRows, int16_t height, int16_t maxGrey) {
    Image* gradient = createImage(TEXTURE_WIDTH, height);
    if (gradient == nullptr) return nullptr;
    // Accumulated in single precision: in double the two-player ramp would
    // overshoot to 260 and spill into the neighbouring channels.
    float grey = 0.0f;
    const float step = static_cast<float>(maxGrey) / static_cast<float>(rampRows);
    for (int32_t row = height; row >= 0; --row) {
        const float y = static_cast<float>(row);
        drawLine(gradient, 0, y, 320, y, greyColour(roundToInt(static_cast<double>(grey))),
                 SHAPE_LINE);
        if (grey <= static_cast<float>(maxGrey)) grey = grey + step;
    }
    return gradient;
}

void drawHills(Image* image, int16_t height, int16_t trackIndex, RandomState& random) {
    const ImageInfo info = imageInfo(image);
    if (info.pixels == nullptr) return;
    const SpeckMaxima maxima = SPECK_MAXIMA[trackIndex >= 0 && trackIndex < CIRCUIT_COUNT ? trackIndex : 0];
    float hillHeight = static_cast<float>(randomUniform(random));
    // One column past the image: drawn and clipped, its numbers still drawn.
    for (int32_t i = 0; i <= info.width; ++i) {
        if (hillHeight < 5.0f) hillHeight = 5.0f;
        const float x = static_cast<float>(i);
        drawLine(image, x, static_cast<float>(height) - hillHeight, x, static_cast<float>(height),
                 HILL_GREEN, SHAPE_LINE);
        const int32_t count = roundToInt(randomUniform(random) * 50.0);
        for (int32_t k = 0; k <= count; ++k) {
            const uint32_t red = static_cast<uint32_t>(roundToInt(randomUniform(random) * maxima.red));
            const uint32_t green =
                static_cast<uint32_t>(roundToInt(randomUniform(random) * maxima.green));
            const uint32_t blue = static_cast<uint32_t>(roundToInt(randomUniform(random) * maxima.blue));
            const double row = height - randomUniform(random) * static_cast<double>(hillHeight);
            setPixel(image, x, static_cast<float>(row),
                     0xFF000000u + red * 0x10000u + green * 0x100u + blue);
        }
        if (i % 32 < 16)
            hillHeight = static_cast<float>(static_cast<double>(hillHeight) + randomUniform(random));
        else
            hillHeight = static_cast<float>(static_cast<double>(hillHeight) - randomUniform(random));
    }
}

namespace {

Image* finishHorizon(Image* horizon, int16_t height, int16_t trackIndex, RandomState& random) {
    drawHills(horizon, height, trackIndex, random);
    blurImage(horizon);
    // Only columns 0..320 of the bottom row; the rest keeps its hill colours.
    const float bottom = static_cast<float>(height - 1);
    drawLine(horizon, 0, bottom, 320, bottom, BLACK, SHAPE_LINE);
    return horizon;
}

}  // namespace

Image* makeHorizonFrom(int16_t height, int16_t trackIndex, RandomState random) {
    Image* horizon = createImage(HORIZON_WIDTH, height);
    if (horizon == nullptr) return nullptr;
    fillNoiseImage(horizon, 10, trackIndex, random);
    return finishHorizon(horizon, height, trackIndex, random);
}

Image* makeHorizon(int16_t height, int16_t trackIndex, ReseedingRandom& random) {
    Image* horizon = createImage(HORIZON_WIDTH, height);
    if (horizon == nullptr) return nullptr;
    makeNoiseImage(horizon, 10, trackIndex, random);
    return finishHorizon(horizon, height, trackIndex, random.state);
}
