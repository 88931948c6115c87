// The car record, car set-up at the start line, and the per-frame update.
#pragma once
#include <cstdint>
#include <string>

#include "shell/base/graphics.h"

constexpr float ROAD_EDGE = 130.0f;
constexpr float FULL_TANK = 5000.0f;
constexpr uint16_t TREAD_MASK_A = 0xC30C;
constexpr uint16_t TREAD_MASK_B = 0x3CF3;

struct CarState {
    int16_t player = 0;
    float curve = 0;
    float heading = 0;
    float curveRate = 0;
    float lateral = 0;
    float drift = 0;
    float roadPhase = 0;
    Image* sprite = nullptr;
    float segment = 0;
    float segmentPos = 0;
    float lapPos = 0;
    float speed = 0;
    float engineTone = 0;
    float fuel = 0;
    float lapsDone = 0;
    float tyreWear[4] = {0, 0, 0, 0};
    float raceTime = 0;
    int16_t pitState = 0;
    std::string name;
    CarState* rival = nullptr;
};

void initCar(CarState& car, float startLateral, int16_t playerNumber, int16_t redShift,
             int16_t greenShift, int16_t blueShift, CarState& otherCar);
void updateCar(CarState& car, int16_t humanControlled);
