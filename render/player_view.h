// One player's view of the race for one frame, composed at half size and put
// on the work page enlarged twice.
#pragma once
#include <cstdint>

#include "shell/base/graphics.h"
#include "sim/car.h"

// Where the computer car is heard and how loud (one-player races only);
// written by the view, read by the engine sound.
extern double rivalSoundPan;
extern double rivalSoundVolume;

void renderPlayerView(const CarState& car, int16_t splitScreen, Image* view);
