// The car record, car set-up at the start line, and the per-frame update.
#pragma once
#include <cstdint>

struct Race;
struct FrameInput;

constexpr float ROAD_EDGE = 130.0f;
constexpr float FULL_TANK = 5000.0f;
constexpr uint16_t TREAD_MASK_A = 0xC30C;
constexpr uint16_t TREAD_MASK_B = 0x3CF3;

// One car's part of the race. Its sprite, its driver's name and its rival
// are not here: the sprite belongs to the picture (drawn from treadPhase and
// the wear), the name to the race's set-up, and the rival is the race's
// other car. Laid out without padding; the race's field list names every
// field.
struct CarState {
    int16_t player = 0;
    int16_t pitState = 0;
    float curve = 0;
    float heading = 0;
    float curveRate = 0;
    float lateral = 0;
    float drift = 0;
    float roadPhase = 0;
    float segment = 0;
    float segmentPos = 0;
    float lapPos = 0;
    float speed = 0;
    float engineTone = 0;
    float fuel = 0;
    float lapsDone = 0;
    float tyreWear[4] = {0, 0, 0, 0};
    float raceTime = 0;
    // The tread phase the tyre marks were last drawn with (the frame counter
    // while the car moved, 0 standing), or -1 before the car's first update
    // of the race: the sprite then shows no marks yet.
    int32_t treadPhase = -1;
};

// The driving state at the start line; heading and engineTone are kept.
void initCar(CarState& car, float startLateral, int16_t playerNumber);
// Advances race.cars[carIndex] by one frame; the other car is its rival.
void updateCar(Race& race, int carIndex, int16_t humanControlled, const FrameInput& input);
