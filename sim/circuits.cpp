// The four circuits' data, the race-wide selection and the per-circuit
// best-lap record that lives for one run of the program.
#include "sim/circuits.h"

const int16_t CIRCUIT_SEGMENT_COUNTS[CIRCUIT_COUNT] = {14, 24, 18, 23};

const float CIRCUIT_CURVES[CIRCUIT_COUNT][MAX_SEGMENTS] = {
    {0, 90, -135, -105, 0, 180, -90, -158, 0, 0, 0, 0, -230, 82},
    {0, -20, -100, 0, 150, 60, 0, 0, 100, 0, 0, 0, 0, 0, 0, 180, -90, 0, 100, 110, 0, -120, 0,
     0},
    {20, 45, 100, 0, -185, 0, 110, 115, 0, 0, 0, 0, 180, -120, -65, 195, 0, -20},
    {-90, 0, 160, 0, -120, 0, 140, 0, -180, 0, 0, -100, 0, 0, 0, 0, 0, 0, 280, 0, 0, -97, 0},
};

const MapPoint MENU_MAP_START[CIRCUIT_COUNT] = {{100, 50}, {110, 98}, {205, 30}, {195, 105}};
const MapPoint RACE_MAP_START[CIRCUIT_COUNT] = {{280, 25}, {280, 30}, {280, 10}, {260, 40}};

// Circuit 0 is selected from the start, so curves always points at real data
// even before the menu has run.
RaceSettings raceSettings = {1, 0, 0, 14, 1400, CIRCUIT_CURVES[0]};

float bestLapTimes[CIRCUIT_COUNT] = {-1, -1, -1, -1};
std::string bestLapNames[CIRCUIT_COUNT];

void selectCircuit(int16_t index) {
    // An index outside the table would leave curves pointing nowhere; keep the
    // current circuit instead.
    if (index < 0 || index >= CIRCUIT_COUNT) return;
    raceSettings.segmentCount = CIRCUIT_SEGMENT_COUNTS[index];
    raceSettings.trackIndex = index;
    raceSettings.curves = CIRCUIT_CURVES[index];
    raceSettings.trackLength = static_cast<int16_t>(raceSettings.segmentCount * 100);
}

void resetBestLaps() {
    for (int i = 0; i < CIRCUIT_COUNT; ++i) {
        bestLapTimes[i] = -1;
        bestLapNames[i].clear();
    }
}
