// The four circuits, the race-wide selection of one of them, and the outline
// map drawn from a circuit's curvature values.
#pragma once
#include <cstdint>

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

// The selection a race runs with. The circuit's curvature values are held as
// a copy, so that a race is one value with nothing pointing out of it.
struct RaceSettings {
    int16_t playerCount = 1;  // 1: player 1 against the computer car; 2: two players
    int16_t lapCount = 0;
    int16_t trackIndex = 0;
    int16_t segmentCount = 14;
    int16_t trackLength = 1400;
    int16_t soloRace = 0;  // nonzero: car 2 takes no part (a time trial)
    float curves[MAX_SEGMENTS] = {0, 90, -135, -105, 0, 180, -90, -158, 0, 0, 0, 0, -230, 82};
};

// Sets segmentCount, trackIndex, curves and trackLength from circuit
// `index`; an index outside the table keeps the circuit as it is.
void selectCircuit(RaceSettings& settings, int16_t index);

// The circuit's outline with both cars' markers (either may be none; only
// their lapPos is read). The red marker is drawn under the green one on even
// frames and over it on odd ones.
void drawTrackMap(Image* target, float startX, float startY, const CarState* ownCar,
                  const CarState* rivalCar, int16_t segmentCount, const float* curves,
                  int32_t frameCounter = 0);
