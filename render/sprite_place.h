// Where a sprite ahead of a car stands in that car's view: the one rule the
// rival, the pit building and a time trial's ghost are all placed by.
#pragma once
#include <cstdint>

#include "sim/car.h"

// Where a sprite `depth` ahead of `car` and `across` sideways is drawn (its
// reference point and scale), about the view's horizon: baseRow is the own
// car's row and drop the height the sprite falls from it at the horizon.
struct SpritePlace {
    int16_t x;
    int16_t y;
    float scale;
};
SpritePlace spriteAtDepth(double depth, double across, const CarState& car, double baseRow, double drop);
