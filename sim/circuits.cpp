// The four circuits' data and the selection of one of them.
#include "sim/circuits.h"

// Read-only tables with one entry per circuit, counted from 0, and the function that puts one
// circuit's entries into a race's settings.
const int16_t CIRCUIT_SEGMENT_COUNTS[CIRCUIT_COUNT] = {14, 24, 18, 23};

// Shorter rows are filled up with zeros, so circuit 0's 14 values are followed by ten that its
// segment count leaves out.
const float CIRCUIT_CURVES[CIRCUIT_COUNT][MAX_SEGMENTS] = {
    {0, 90, -135, -105, 0, 180, -90, -158, 0, 0, 0, 0, -230, 82},
    {0, -20, -100, 0, 150, 60, 0, 0, 100, 0, 0, 0, 0, 0, 0, 180, -90, 0, 100, 110, 0, -120, 0,
     0},
    {20, 45, 100, 0, -185, 0, 110, 115, 0, 0, 0, 0, 180, -120, -65, 195, 0, -20},
    {-90, 0, 160, 0, -120, 0, 140, 0, -180, 0, 0, -100, 0, 0, 0, 0, 0, 0, 280, 0, 0, -97, 0},
};

const MapPoint MENU_MAP_START[CIRCUIT_COUNT] = {{100, 50}, {110, 98}, {205, 30}, {195, 105}};
const MapPoint RACE_MAP_START[CIRCUIT_COUNT] = {{280, 25}, {280, 30}, {280, 10}, {260, 40}};

void selectCircuit(RaceSettings& settings, int16_t index) {
    if (index < 0 || index >= CIRCUIT_COUNT) return;
    settings.segmentCount = CIRCUIT_SEGMENT_COUNTS[index];
    settings.trackIndex = index;
    for (int i = 0; i < MAX_SEGMENTS; ++i) settings.curves[i] = CIRCUIT_CURVES[index][i];
    // The 100 must agree with SEGMENT_LENGTH: 14 segments give 1400, and move() wraps the segment
    // at trackLength / 100.
    settings.trackLength = static_cast<int16_t>(settings.segmentCount * 100);
}
