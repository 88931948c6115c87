// One player's view of the race for one frame, composed at half size and put
// on the work page enlarged twice.
#pragma once
#include <cstdint>

#include "render/race_scene.h"
#include "shell/base/graphics.h"
#include "sim/race.h"

// The view of race.cars[carIndex]; the other car is its rival.
void renderPlayerView(const Race& race, int carIndex, int16_t splitScreen, Image* view, RaceScene& scene);

// Where a sprite `depth` ahead of `car` and `across` sideways is drawn (its
// reference point and scale), about the view's horizon: baseRow is the own
// car's row and drop the height the sprite falls from it at the horizon.
struct SpritePlace {
    int16_t x;
    int16_t y;
    float scale;
};
SpritePlace spriteAtDepth(double depth, double across, const CarState& car, double baseRow, double drop);
