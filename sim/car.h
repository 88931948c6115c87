// Car set-up at the start line, and the per-frame update. The car record
// itself is the race's (sim/race_state.h).
#pragma once
#include <cstdint>

#include "sim/driving_input.h"
#include "sim/race_state.h"

// The driving state at the start line; heading and engineTone are kept.
void initCar(CarState& car, float startLateral, int16_t playerNumber);
// Advances race.cars[carIndex] by one frame; the other car is its rival.
void updateCar(Race& race, int carIndex, int16_t humanControlled, const FrameInput& input);
