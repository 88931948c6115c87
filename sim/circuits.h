// The four circuits, the race-wide selection, the best-lap record and the
// outline map drawn from a circuit's curvature values.
#pragma once
#include <cstdint>
#include <string>

#include "shell/base/graphics.h"

struct CarState;

constexpr int CIRCUIT_COUNT = 4;
constexpr int MAX_SEGMENTS = 24;
constexpr float SEGMENT_LENGTH = 100.0f;

// Curvature of each segment, in map degrees (0.017 radian), segment 0 first.
extern const int16_t CIRCUIT_SEGMENT_COUNTS[CIRCUIT_COUNT];
extern const float CIRCUIT_CURVES[CIRCUIT_COUNT][MAX_SEGMENTS];

struct MapPoint {
    float x;
    float y;
};
extern const MapPoint MENU_MAP_START[CIRCUIT_COUNT];  // thumbnail start points
extern const MapPoint RACE_MAP_START[CIRCUIT_COUNT];  // heads-up map start points

struct RaceSettings {
    int16_t playerCount = 1;
    int16_t lapCount = 0;
    int16_t trackIndex = 0;
    int16_t segmentCount = 0;
    int16_t trackLength = 0;
    const float* curves = nullptr;
};
extern RaceSettings raceSettings;

extern float bestLapTimes[CIRCUIT_COUNT];         // -1 means no record yet
extern std::string bestLapNames[CIRCUIT_COUNT];

void selectCircuit(int16_t index);
void resetBestLaps();  // back to the program-start state (tests)

void drawTrackMap(Image* target, float startX, float startY, const CarState* ownCar,
                  const CarState* rivalCar, int16_t segmentCount, const float* curves);
