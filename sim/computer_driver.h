// The pit-lane service for every car and the computer driver of car 2 in a
// one-player race: two steps of updateCar.
#pragma once
#include "shell/base/random.h"
#include "sim/circuits.h"
#include "sim/race_state.h"

void servicePitLane(const RaceSettings& settings, CarState& car);
void driveComputerCar(const RaceSettings& settings, CarState& car, RandomState& random);
