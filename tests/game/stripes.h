// Reading the kerb stripes off the road layer a view was built from, and how
// far they ran between two frames: shared by the stripe tests of long races.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "render/road_sprites.h"
#include "shell/base/graphics.h"

namespace stripes {

constexpr int PERIOD = 50;  // rows of one red and one yellow stripe

// Per layer row: 1 if its kerbs are red, 2 if yellow, 0 if neither shows.
inline std::vector<int> kerbColours(const Image* layer) {
    std::vector<int> rows;
    if (layer == nullptr) return rows;
    for (int32_t y = 0; y < layer->height; ++y) {
        int colour = 0;
        const auto* row = reinterpret_cast<const Color*>(layer->pixels + static_cast<ptrdiff_t>(layer->pitch) * y);
        for (int32_t x = 0; x < layer->width && colour == 0; ++x) {
            if (row[x] == KERB_RED) colour = 1;
            else if (row[x] == KERB_YELLOW) colour = 2;
        }
        rows.push_back(colour);
    }
    return rows;
}

// How many rows down the stripes moved from `before` to `after` (0 to
// PERIOD - 1), or -1 when no shift explains the new rows.
inline int shift(const std::vector<int>& before, const std::vector<int>& after) {
    if (before.size() != after.size() || before.size() < 2 * PERIOD) return -1;
    for (int k = 0; k < PERIOD; ++k) {
        bool fits = true;
        for (size_t y = static_cast<size_t>(k); y < after.size() && fits; ++y)
            fits = after[y] == 0 || before[y - k] == 0 || after[y] == before[y - k];
        if (fits) return k;
    }
    return -1;
}

// The shift a speed gives, as rows modulo the stripe period.
inline bool shiftMatchesSpeed(int rows, double speed) {
    if (rows < 0) return false;
    const double expected = std::fmod(speed, PERIOD);
    const double off = std::fabs(rows - expected);
    return std::fmin(off, PERIOD - off) <= 1.0;
}

}  // namespace stripes
