// The walk that turns a circuit's curvature values into map points, one pixel
// per 10 distance units; drawTrackMap draws along exactly this walk.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/circuits.h"

constexpr int MAP_STEPS_PER_SEGMENT = 10;
constexpr Color MAP_LINE_COLOR = 0xFFFEFEFE;

// One step of the walk: one pixel forward along direction a (map degrees).
MapPoint mapStep(MapPoint p, float a);

// Every point the walk visits, in order; segmentCount x 10 of them.
std::vector<MapPoint> trackMapPath(float startX, float startY, int16_t segmentCount,
                                   const float* curves);
