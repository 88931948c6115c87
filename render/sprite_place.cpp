// The perspective placement of a sprite ahead of a car, bent with the road.
#include "render/sprite_place.h"

#include <cmath>

namespace {

constexpr double SIDEWAYS_PER_DEPTH2_CURVE = 0.00014;

inline int16_t toInt16(double v) { return static_cast<int16_t>(std::lrint(v)); }

double sidewaysAt(double depth, double scale, double across, const CarState& car) {
    return scale * (across + depth * depth * static_cast<double>(car.curve) *
                                 SIDEWAYS_PER_DEPTH2_CURVE);
}

}  // namespace

SpritePlace spriteAtDepth(double depth, double across, const CarState& car, double baseRow, double drop) {
    const double s = 100.0 / (100.0 + depth);
    const double sideways = sidewaysAt(depth, s, across, car);
    return SpritePlace{toInt16(160.0 + sideways), toInt16(baseRow - (drop - drop * s)), static_cast<float>(s)};
}
