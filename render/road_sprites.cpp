// The wrapped scrolling copy, the road band with kerbs and centre dashes, and
// scaled, keyed, clipped sprite drawing (plus the doubled copy of a whole view
// onto the screen that the four scale-2 passes amount to).
#include "render/road_sprites.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "shell/base/pixel_rows.h"

namespace {

constexpr double BEND_GROWTH = 0.0015;
constexpr double STRIPE_ROWS = 25.0;
constexpr double DASH_HALF_PERIOD = 30.0;
constexpr Color KERB_EDGE = 0xFF000000;
constexpr Color DASH_WHITE = 0xFFFFFFFF;

// The image itself, or the work page for none: the pages' own size, so that
// drawing asks nothing of the display (a video export has none).
ImageInfo surfaceOf(const Image* target) {
    if (target != nullptr) return imageInfo(target);
    ImageInfo info = imageInfo(shownPage());
    info.pixels = workPagePixels();
    return info;
}

inline uint8_t* pixelAt(const ImageInfo& info, int64_t x, int64_t y) {
    return info.pixels + y * info.pitch + x * info.bytesPerPixel;
}

inline Color loadPixel(const ImageInfo& info, int64_t x, int64_t y) {
    Color c;
    std::memcpy(&c, pixelAt(info, x, y), sizeof c);
    return c;
}

inline void storePixel(const ImageInfo& info, int64_t x, int64_t y, Color c) {
    std::memcpy(pixelAt(info, x, y), &c, sizeof c);
}

inline bool isEven(double rounded) { return (std::llrint(rounded) & 1) == 0; }

int64_t floorDiv(int64_t a, int64_t b) {  // b > 0
    int64_t q = a / b;
    if (a % b != 0 && a < 0) --q;
    return q;
}

int64_t ceilDiv(int64_t a, int64_t b) { return -floorDiv(-a, b); }

struct SpriteFrame {
    int32_t halfW, halfH;
    int32_t columns, rows;  // sprite columns and rows visited
    int32_t xLimit, yLimit;
};

SpriteFrame frameFor(const ImageInfo& s, float scale) {
    SpriteFrame f;
    f.halfW = static_cast<int32_t>(std::lrint(s.width / 2.0));
    f.halfH = static_cast<int32_t>(std::lrint(s.height / 2.0));
    f.columns = std::min(2 * f.halfW, s.width);
    f.rows = std::min(2 * f.halfH, s.height);
    // Fixed bounds: a 320 x 200 view at scale 1 or less, the screen at scale 2.
    if (scale <= 1.0f) {
        f.xLimit = 319;
        f.yLimit = 199;
    } else {
        f.xLimit = static_cast<int32_t>(std::lrint(320.0f * scale - 1.0f));
        f.yLimit = static_cast<int32_t>(std::lrint(200.0f * scale - 1.0f));
    }
    return f;
}

}  // namespace

void copyWrappedReference(const Image* source, Image* target, int32_t xOffset, int32_t yOffset) {
    const ImageInfo s = imageInfo(source);
    const ImageInfo t = surfaceOf(target);
    if (s.width <= 0 || s.height <= 0) return;
    const int32_t xo = std::abs(xOffset % s.width);
    const int32_t yo = std::abs(yOffset % s.height);
    // The loops run over the source; a smaller target is clipped, not overrun.
    const int32_t rows = std::min(s.height, t.height), columns = std::min(s.width, t.width);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c)
            storePixel(t, c, r, loadPixel(s, (c + xo) % s.width, (r + yo) % s.height));
}

void copyWrapped(const Image* source, Image* target, int32_t xOffset, int32_t yOffset) {
    const ImageInfo s = imageInfo(source);
    const ImageInfo t = surfaceOf(target);
    if (s.width <= 0 || s.height <= 0) return;
    if (s.bytesPerPixel != 4 || t.bytesPerPixel != 4) {
        copyWrappedReference(source, target, xOffset, yOffset);
        return;
    }
    const int32_t xo = std::abs(xOffset % s.width);
    const int32_t yo = std::abs(yOffset % s.height);
    const int32_t rows = std::min(s.height, t.height), columns = std::min(s.width, t.width);
    // Each target row is the source row's tail from column xo, then its head.
    const int32_t tail = std::min(s.width - xo, columns);
    const int32_t head = columns - tail;
    for (int32_t r = 0; r < rows; ++r) {
        const int32_t sr = (r + yo) % s.height;
        uint8_t* out = pixelAt(t, 0, r);
        const uint8_t* in = pixelAt(s, 0, sr);
        std::memcpy(out, in + static_cast<size_t>(xo) * 4, static_cast<size_t>(tail) * 4);
        if (head > 0)
            std::memcpy(out + static_cast<size_t>(tail) * 4, in, static_cast<size_t>(head) * 4);
    }
}

namespace {

// std::nearbyint in the default rounding mode, without a call: below 2^23 a
// float plus 2^23 keeps no fraction, so the addition rounds it half to even.
inline float nearestEven(float v) {
    const float a = std::fabs(v);
    if (!(a < 8388608.0f)) return v;
    return std::copysign((a + 8388608.0f) - 8388608.0f, v);
}

// nearbyint(n / 25) for a whole n is floor((n + 12) / 25): n / 25 is never
// within 0.02 of a half.
inline bool stripeIsEven(int64_t n) { return (floorDiv(n + 12, 25) & 1) == 0; }

// nearbyint(n / 30) for a whole n: the halves (n = 30 q + 15) are exact in
// double and go to the even neighbour; nothing else comes near a half.
inline bool dashIsEven(int64_t n) {
    const int64_t q = floorDiv(n, 30), r = n - 30 * q;
    const int64_t nearest = r < 15 ? q : r > 15 ? q + 1 : q + (q & 1);
    return (nearest & 1) == 0;
}

// A solid horizontal line from a to b (either order) on one row, clipped.
inline void span(const ImageInfo& info, uint32_t* row, int64_t a, int64_t b, Color colour) {
    const int64_t from = std::max<int64_t>(std::min(a, b), 0);
    const int64_t to = std::min<int64_t>(std::max(a, b), info.width - 1);
    if (from <= to) std::fill(row + from, row + to + 1, colour);
}

inline void dot(const ImageInfo& info, uint32_t* row, int64_t x, Color colour) {
    if (x >= 0 && x < info.width) row[x] = colour;
}

}  // namespace

// What drawRoadReference draws, in its order, straight into the rows: the
// same single-precision positions, turned into pixels as drawLine would.
void drawRoad(Image* layer, float bend, float vergeWidth, int32_t phase) {
    const ImageInfo info = imageInfo(layer);
    if (info.pixels == nullptr || info.bytesPerPixel != 4) {
        drawRoadReference(layer, bend, vergeWidth, phase);
        return;
    }
    for (int32_t row = std::min(200, info.height - 1); row >= 0; --row) {
        const float y = static_cast<float>(row);
        const double fromBottom = 200.0 - static_cast<double>(y);
        const float off =
            static_cast<float>(fromBottom * fromBottom * static_cast<double>(bend) * BEND_GROWTH);
        const int64_t along = int64_t{phase} + row;
        const Color stripe = stripeIsEven(along) ? KERB_RED : KERB_YELLOW;
        uint32_t* pixels = reinterpret_cast<uint32_t*>(pixelAt(info, 0, row));

        const float xRight = nearestEven(off + 320.0f - vergeWidth);
        span(info, pixels, pixelCoord(xRight + 4.0f), pixelCoord(off + vergeWidth - 4.0f), MASK_COLOR);

        const float xLeft = xRight + nearestEven(off + vergeWidth - xRight);
        for (const float m : {xRight, xLeft}) {
            const int64_t left = pixelCoord(m - 5.0f), right = pixelCoord(m + 5.0f);
            span(info, pixels, left, right, stripe);
            dot(info, pixels, left, KERB_EDGE);
            dot(info, pixels, right, KERB_EDGE);
        }

        if (dashIsEven(along)) {
            const float xC = nearestEven(off + 160.0f);
            span(info, pixels, pixelCoord(xC - 2.0f), pixelCoord(xC + 2.0f), DASH_WHITE);
        }
    }
}

void drawRoadReference(Image* layer, float bend, float vergeWidth, int32_t phase) {
    // Row 200 lies below the layer; the graphics service clips it.
    for (float y = 200.0f; y >= 0.0f; y -= 1.0f) {
        const double fromBottom = 200.0 - static_cast<double>(y);
        const float off =
            static_cast<float>(fromBottom * fromBottom * static_cast<double>(bend) * BEND_GROWTH);
        // In double: a long race drives the phase far beyond what a float
        // sum could hold to the unit, and the stripes must keep moving.
        const double along = static_cast<double>(phase) + static_cast<double>(y);
        const Color stripe = isEven(std::nearbyint(along / STRIPE_ROWS)) ? KERB_RED : KERB_YELLOW;

        // Sums of single-precision layer positions stay in single precision.
        const float xRight = std::nearbyint(off + 320.0f - vergeWidth);
        drawLine(layer, xRight + 4.0f, y, off + vergeWidth - 4.0f, y, MASK_COLOR, SHAPE_LINE);

        const float xLeft = xRight + std::nearbyint(off + vergeWidth - xRight);
        for (const float m : {xRight, xLeft}) {
            drawLine(layer, m - 5.0f, y, m + 5.0f, y, stripe, SHAPE_LINE);
            setPixel(layer, m - 5.0f, y, KERB_EDGE);
            setPixel(layer, m + 5.0f, y, KERB_EDGE);
        }

        if (isEven(std::nearbyint(along / DASH_HALF_PERIOD))) {
            const float xC = std::nearbyint(off + 160.0f);
            drawLine(layer, xC - 2.0f, y, xC + 2.0f, y, DASH_WHITE, SHAPE_LINE);
        }
    }
}

void drawScaledSpriteReference(int16_t x, int16_t y, float scale, const Image* sprite,
                               Image* target) {
    const ImageInfo s = imageInfo(sprite);
    if (s.pixels == nullptr) return;
    const ImageInfo t = surfaceOf(target);
    const SpriteFrame f = frameFor(s, scale);
    for (int32_t sy = 0; sy < f.rows; ++sy)
        for (int32_t sx = 0; sx < f.columns; ++sx) {
            const Color c = loadPixel(s, sx, sy);
            if (c == MASK_COLOR) continue;
            const float xf = static_cast<float>(x) + static_cast<float>(sx - f.halfW + 1) * scale;
            const float yf = static_cast<float>(y) + static_cast<float>(sy - f.halfH + 1) * scale;
            if (!(xf >= 0.0f && xf <= static_cast<float>(f.xLimit) && yf >= 0.0f &&
                  yf <= static_cast<float>(f.yLimit)))
                continue;
            const int64_t px = std::llrint(xf), py = std::llrint(yf);
            if (px < t.width && py < t.height) storePixel(t, px, py, c);
        }
}

namespace {

constexpr int32_t SEPARABLE_LIMIT = 256;

// Any other scale: where a sprite column lands, and whether inside the fixed
// bounds, depends on the column alone, and the same for rows; so each is
// worked out once, with the reference's own arithmetic, and the pixels are
// written in its order, so that where several land on one target pixel the
// same one wins.
void drawSeparableSprite(int16_t x, int16_t y, float scale, const ImageInfo& s, const ImageInfo& t) {
    const SpriteFrame f = frameFor(s, scale);
    int64_t columnAt[SEPARABLE_LIMIT], rowAt[SEPARABLE_LIMIT];  // -1: not drawn
    for (int32_t sx = 0; sx < f.columns; ++sx) {
        const float xf = static_cast<float>(x) + static_cast<float>(sx - f.halfW + 1) * scale;
        const bool inside = xf >= 0.0f && xf <= static_cast<float>(f.xLimit);
        const int64_t px = inside ? std::llrint(xf) : -1;
        columnAt[sx] = px < t.width ? px : -1;
    }
    for (int32_t sy = 0; sy < f.rows; ++sy) {
        const float yf = static_cast<float>(y) + static_cast<float>(sy - f.halfH + 1) * scale;
        const bool inside = yf >= 0.0f && yf <= static_cast<float>(f.yLimit);
        const int64_t py = inside ? std::llrint(yf) : -1;
        rowAt[sy] = py < t.height ? py : -1;
    }
    for (int32_t sy = 0; sy < f.rows; ++sy) {
        if (rowAt[sy] < 0) continue;
        const uint32_t* in = reinterpret_cast<const uint32_t*>(pixelAt(s, 0, sy));
        uint32_t* out = reinterpret_cast<uint32_t*>(pixelAt(t, 0, rowAt[sy]));
        for (int32_t sx = 0; sx < f.columns; ++sx) {
            const uint32_t c = in[sx];
            if (c != MASK_COLOR && columnAt[sx] >= 0) out[columnAt[sx]] = c;
        }
    }
}

}  // namespace

// At a whole-number scale every position is an exact integer in single
// precision, so the per-pixel tests reduce to integer ranges worked out once
// per row.
void drawScaledSprite(int16_t x, int16_t y, float scale, const Image* sprite, Image* target) {
    const ImageInfo s = imageInfo(sprite);
    if (s.pixels == nullptr) return;
    const bool wholeScale = scale >= 1.0f && scale <= 64.0f && scale == std::floor(scale);
    if (!wholeScale && s.width <= SEPARABLE_LIMIT && s.height <= SEPARABLE_LIMIT && s.bytesPerPixel == 4) {
        const ImageInfo t = surfaceOf(target);
        if (t.bytesPerPixel == 4) {
            drawSeparableSprite(x, y, scale, s, t);
            return;
        }
    }
    if (!wholeScale || s.width > 4096 || s.height > 4096 || s.bytesPerPixel != 4) {
        drawScaledSpriteReference(x, y, scale, sprite, target);
        return;
    }
    const ImageInfo t = surfaceOf(target);
    if (t.bytesPerPixel != 4) {
        drawScaledSpriteReference(x, y, scale, sprite, target);
        return;
    }
    const SpriteFrame f = frameFor(s, scale);
    const int64_t k = static_cast<int64_t>(scale);
    const int64_t maxX = std::min<int64_t>(f.xLimit, t.width - 1);
    const int64_t maxY = std::min<int64_t>(f.yLimit, t.height - 1);
    // Target column of sprite column sx: x + (sx - halfW + 1) k.
    const int64_t base = int64_t{x} - int64_t{f.halfW - 1} * k;
    const int64_t sxLow = std::max<int64_t>(0, ceilDiv(-base, k));
    const int64_t sxHigh = std::min<int64_t>(f.columns - 1, floorDiv(maxX - base, k));
    if (sxLow > sxHigh) return;
    for (int32_t sy = 0; sy < f.rows; ++sy) {
        const int64_t ty = int64_t{y} + int64_t{sy - f.halfH + 1} * k;
        if (ty < 0 || ty > maxY) continue;
        const uint32_t* in = reinterpret_cast<const uint32_t*>(pixelAt(s, 0, sy));
        uint32_t* out = reinterpret_cast<uint32_t*>(pixelAt(t, 0, ty));
        for (int64_t sx = sxLow; sx <= sxHigh; ++sx) {
            const uint32_t c = in[sx];
            if (c != MASK_COLOR) out[base + sx * k] = c;
        }
    }
}

// The four scale-2 passes at (x, y), (x + 1, y), (x, y - 1), (x + 1, y - 1)
// write disjoint sets of target pixels, so their order cannot matter and each
// sprite pixel can be written as its whole 2 x 2 block at once.
void drawDoubledView(int16_t x, int16_t y, const Image* view, Image* target) {
    const ImageInfo s = imageInfo(view);
    if (s.pixels == nullptr) return;
    const ImageInfo t = surfaceOf(target);
    if (s.bytesPerPixel != 4 || t.bytesPerPixel != 4 || s.width > 4096 || s.height > 4096) {
        drawDoubledViewReference(x, y, view, target);
        return;
    }
    const SpriteFrame f = frameFor(s, 2.0f);
    const int64_t maxX = std::min<int64_t>(f.xLimit, t.width - 1);
    const int64_t maxY = std::min<int64_t>(f.yLimit, t.height - 1);
    // Sprite column sx covers target columns base + 2 sx and base + 2 sx + 1.
    const int64_t base = int64_t{x} - int64_t{f.halfW - 1} * 2;
    const int64_t sxLow = std::max<int64_t>(0, ceilDiv(-base - 1, 2));
    const int64_t sxHigh = std::min<int64_t>(f.columns - 1, floorDiv(maxX - base, 2));
    if (sxLow > sxHigh) return;
    // Sprite columns whose two target columns are both inside; the columns
    // either side of that run are checked one by one.
    int64_t fullLow = std::max<int64_t>(sxLow, ceilDiv(-base, 2));
    int64_t fullHigh = std::min<int64_t>(sxHigh, floorDiv(maxX - base - 1, 2));
    if (fullLow > fullHigh) {
        fullLow = sxHigh + 1;
        fullHigh = sxHigh;
    }
    for (int32_t sy = 0; sy < f.rows; ++sy) {
        const int64_t lower = int64_t{y} + int64_t{sy - f.halfH + 1} * 2;
        uint32_t* rows[2] = {nullptr, nullptr};
        int rowCount = 0;
        if (lower >= 0 && lower <= maxY)
            rows[rowCount++] = reinterpret_cast<uint32_t*>(pixelAt(t, 0, lower));
        if (lower - 1 >= 0 && lower - 1 <= maxY)
            rows[rowCount++] = reinterpret_cast<uint32_t*>(pixelAt(t, 0, lower - 1));
        if (rowCount == 0) continue;
        const uint32_t* in = reinterpret_cast<const uint32_t*>(pixelAt(s, 0, sy));
        auto edge = [&](int64_t sx) {
            const uint32_t c = in[sx];
            if (c == MASK_COLOR) return;
            for (int64_t column = base + 2 * sx; column <= base + 2 * sx + 1; ++column)
                if (column >= 0 && column <= maxX)
                    for (int i = 0; i < rowCount; ++i) rows[i][column] = c;
        };
        for (int64_t sx = sxLow; sx < fullLow; ++sx) edge(sx);
        if (fullLow <= fullHigh) {
            // A run without MASK_COLOR (the usual view row) is written as
            // doubled pairs once and copied to the second row.
            if (!rowHolds(in + fullLow, fullHigh - fullLow + 1, MASK_COLOR)) {
                uint32_t* outs[2] = {rows[0] + base + 2 * fullLow, nullptr};
                if (rowCount == 2) outs[1] = rows[1] + base + 2 * fullLow;
                doubleRow(outs, rowCount, in + fullLow, fullHigh - fullLow + 1);
            } else {
                for (int i = 0; i < rowCount; ++i) {
                    uint32_t* out = rows[i] + base;
                    for (int64_t sx = fullLow; sx <= fullHigh; ++sx) {
                        const uint32_t c = in[sx];
                        if (c == MASK_COLOR) continue;
                        out[2 * sx] = c;
                        out[2 * sx + 1] = c;
                    }
                }
            }
        }
        for (int64_t sx = fullHigh + 1; sx <= sxHigh; ++sx) edge(sx);
    }
}

void drawDoubledViewReference(int16_t x, int16_t y, const Image* view, Image* target) {
    const int16_t x1 = static_cast<int16_t>(x + 1), y1 = static_cast<int16_t>(y - 1);
    drawScaledSpriteReference(x, y, 2.0f, view, target);
    drawScaledSpriteReference(x1, y, 2.0f, view, target);
    drawScaledSpriteReference(x, y1, 2.0f, view, target);
    drawScaledSpriteReference(x1, y1, 2.0f, view, target);
}
