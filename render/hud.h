// The heads-up display of a player's view and the race-time text.
#pragma once
#include <string>

#include "shell/base/graphics.h"
#include "sim/race.h"

constexpr float SPEED_TO_MPH = 15.0f;

// The display of race.cars[carIndex]'s view.
void drawHud(const Race& race, int carIndex, Image* view, const RaceNames& names);
std::string formatRaceTime(float t);
