// One player's view of the race for one frame, composed at half size and put
// on the work page enlarged twice.
#pragma once
#include <cstdint>

#include "render/race_scene.h"
#include "shell/base/graphics.h"
#include "sim/race.h"

// The view of race.cars[carIndex]; the other car is its rival.
void renderPlayerView(const Race& race, int carIndex, int16_t splitScreen, Image* view, RaceScene& scene);
