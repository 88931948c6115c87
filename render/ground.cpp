// Ground projection: the per-race table from view pixels to ground-layer byte
// offsets, and the per-frame copy through it.
#include "render/ground.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "shell/base/pixel_rows.h"

namespace {

// One wrap into 0 .. size - 1; the sizes in use never need more.
inline int64_t wrapOnce(int64_t v, int64_t size) {
    if (v < 0) return v + size;
    if (v >= size) return v - size;
    return v;
}

}  // namespace

int32_t* buildGroundMap(int32_t horizonRow, float zoomGain, const Image* view,
                        const Image* sourceLayer) {
    const ImageInfo v = imageInfo(view);
    const ImageInfo s = imageInfo(sourceLayer);
    const int32_t w = v.width, h = v.height;
    int32_t* table = new int32_t[static_cast<size_t>(w) * static_cast<size_t>(h)];

    for (int64_t i = 0; i < int64_t{horizonRow} * w; ++i) table[i] = -1;

    const float columnStep = static_cast<float>(s.width) / static_cast<float>(w);
    const float rowStep = static_cast<float>(s.height) / static_cast<float>(h - horizonRow);
    const float zoomStep = zoomGain / static_cast<float>(h - horizonRow);
    const double halfW = s.width / 2.0, halfH = s.height / 2.0;

    // The running values advance only by single-precision addition: many
    // entries sit a few millionths from a half-way point, and the direction
    // they round depends on exactly that accumulated error.
    float e = 0.0f;
    float zoom = 1.0f;
    for (int32_t r = horizonRow; r < h; ++r) {
        const double z = static_cast<double>(zoom);
        const int64_t sourceRow =
            wrapOnce(std::llrint(halfH + (static_cast<double>(e) - halfH) / z), s.height);
        const int64_t rowBytes = sourceRow * s.pitch;
        int32_t* out = table + static_cast<size_t>(r) * w;
        float u = 0.0f;
        for (int32_t c = 0; c < w; ++c) {
            const int64_t sourceColumn =
                wrapOnce(std::llrint(halfW + (static_cast<double>(u) - halfW) / z), s.width);
            out[c] = static_cast<int32_t>(rowBytes + sourceColumn * s.bytesPerPixel);
            u = u + columnStep;
        }
        e = e + rowStep;
        zoom = zoom + zoomStep;
    }
    return table;
}

// One table read and at most one copy per view pixel; the table's row
// stride is the view width, the view keeps its own pitch. A row all of -1
// (the sky's) is passed over whole, and a row without any (the ground's) is
// copied without a test per pixel.
void renderGround(const int32_t* groundMap, const Image* sourceLayer, Image* view) {
    const ImageInfo s = imageInfo(sourceLayer);
    const ImageInfo v = imageInfo(view);
    constexpr uint32_t NONE = 0xFFFFFFFF;  // -1
    for (int32_t r = 0; r < v.height; ++r) {
        const int32_t* entries = groundMap + static_cast<size_t>(r) * v.width;
        const RowMatch sky = rowMatches(reinterpret_cast<const uint32_t*>(entries), v.width, NONE);
        if (sky == RowMatch::ALL) continue;
        auto* out = reinterpret_cast<uint32_t*>(v.pixels + static_cast<ptrdiff_t>(r) * v.pitch);
        const auto pixelAt = [&](int32_t offset) {
            uint32_t p;
            std::memcpy(&p, s.pixels + offset, sizeof p);
            return p;
        };
        if (sky == RowMatch::NONE) {
            int32_t c = 0;
            for (; c + 4 <= v.width; c += 4) {
                const uint32_t a = pixelAt(entries[c]), b = pixelAt(entries[c + 1]);
                const uint32_t d = pixelAt(entries[c + 2]), e = pixelAt(entries[c + 3]);
                out[c] = a;
                out[c + 1] = b;
                out[c + 2] = d;
                out[c + 3] = e;
            }
            for (; c < v.width; ++c) out[c] = pixelAt(entries[c]);
            continue;
        }
        for (int32_t c = 0; c < v.width; ++c)
            if (entries[c] != -1) out[c] = pixelAt(entries[c]);
    }
}
