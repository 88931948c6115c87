// The pit-lane service for every car and the computer driver of car 2 in a
// one-player race: two steps of updateCar.
#pragma once
#include "sim/car.h"

void servicePitLane(CarState& car);
void driveComputerCar(CarState& car);
