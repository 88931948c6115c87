// The heads-up display of a player's view and the race-time text.
#pragma once
#include <string>

#include "shell/base/graphics.h"
#include "sim/car.h"

constexpr float SPEED_TO_MPH = 15.0f;

void drawHud(const CarState& car, Image* view);
std::string formatRaceTime(float t);
