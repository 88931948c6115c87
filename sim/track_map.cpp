// The circuit outline map: the walk over the curvature values, the near-white
// line with its black outline, the start mark and the two cars' markers.
#include "sim/track_map.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "sim/car.h"

namespace {

constexpr double MAP_DEGREE = 0.017;  // radians per map degree
constexpr int MAP_UNITS_PER_STEP = 10;
constexpr Color BLACK = 0xFF000000;
constexpr Color WHITE = 0xFFFFFFFF;
constexpr Color OWN_MARKER = 0xFFFF0000;
constexpr Color RIVAL_MARKER = 0xFF00FF00;

float segmentTurn(const float* curves, int i) {
    return static_cast<float>(static_cast<double>(curves[i]) / 10.0);
}

bool onStep(const CarState* car, int d) {
    return car != nullptr && static_cast<double>(d) <= car->lapPos &&
           car->lapPos < static_cast<double>(d + MAP_UNITS_PER_STEP);
}

void drawMarker(Image* target, MapPoint p, Color colour) {
    drawLine(target, p.x - 1.0f, p.y - 1.0f, p.x + 1.0f, p.y + 1.0f, colour, SHAPE_FILLED_BOX);
}

}  // namespace

MapPoint mapStep(MapPoint p, float a) {
    const double angle = static_cast<double>(a) * MAP_DEGREE;
    return {static_cast<float>(static_cast<double>(p.x) + std::cos(angle) * 1.0),
            static_cast<float>(static_cast<double>(p.y) + std::sin(angle) * 1.0)};
}

namespace {

// Each step of the walk over the curvature values, in order, to `take`.
template <typename Take>
void walkSteps(float startX, float startY, int16_t segmentCount, const float* curves, Take take) {
    MapPoint p{startX, startY};
    float a = 0;
    for (int i = 0; i < segmentCount; ++i) {
        const float turn = segmentTurn(curves, i);
        for (int step = 0; step < MAP_STEPS_PER_SEGMENT; ++step) {
            p = mapStep(p, a);
            take(p);
            a = turn + a;
        }
    }
}

}  // namespace

std::vector<MapPoint> trackMapPath(float startX, float startY, int16_t segmentCount,
                                   const float* curves) {
    std::vector<MapPoint> path;
    if (curves == nullptr) return path;
    walkSteps(startX, startY, segmentCount, curves, [&](MapPoint p) { path.push_back(p); });
    return path;
}

namespace {

// A step's pixel and its four neighbours, rounded as setPixel and getPixel
// round the walk's own float positions.
struct StepPixels {
    int32_t x, y, up, down, left, right;
};

// The walk of one circuit's map at one place, worked out once: its sines,
// cosines and roundings cost far more than the few pixels it draws. Kept in
// fixed storage, so that drawing a map never takes memory from the heap,
// in a race or between races.
constexpr int MOST_MAP_STEPS = MAX_SEGMENTS * MAP_STEPS_PER_SEGMENT;
struct MapWalk {
    float startX = 0, startY = 0;
    int16_t segmentCount = -1;  // -1: nothing kept yet
    float curves[MAX_SEGMENTS] = {};
    int32_t steps = 0;
    MapPoint points[MOST_MAP_STEPS];
    StepPixels pixels[MOST_MAP_STEPS];
};

bool sameWalk(const MapWalk& walk, float startX, float startY, int16_t segmentCount, const float* curves) {
    return walk.segmentCount == segmentCount && walk.startX == startX && walk.startY == startY &&
           std::memcmp(walk.curves, curves, static_cast<size_t>(segmentCount) * sizeof(float)) == 0;
}

void workOut(MapWalk& walk, float startX, float startY, int16_t segmentCount, const float* curves) {
    walk.startX = startX;
    walk.startY = startY;
    walk.segmentCount = segmentCount;
    std::memcpy(walk.curves, curves, static_cast<size_t>(segmentCount) * sizeof(float));
    walk.steps = 0;
    walkSteps(startX, startY, segmentCount, curves, [&](MapPoint p) {
        walk.points[walk.steps] = p;
        walk.pixels[walk.steps] = {pixelCoord(p.x),        pixelCoord(p.y),        pixelCoord(p.y - 1.0f),
                                   pixelCoord(p.y + 1.0f), pixelCoord(p.x - 1.0f), pixelCoord(p.x + 1.0f)};
        ++walk.steps;
    });
}

// The menu shows four circuits and a race one; a few walks are kept, the
// oldest given up first. A circuit holds at most MAX_SEGMENTS curves.
const MapWalk& walkOf(float startX, float startY, int16_t segmentCount, const float* curves) {
    constexpr int KEPT = 8;
    static MapWalk walks[KEPT];
    static int next = 0;
    const int16_t count = std::clamp<int16_t>(segmentCount, 0, MAX_SEGMENTS);
    for (const MapWalk& walk : walks)
        if (sameWalk(walk, startX, startY, count, curves)) return walk;
    MapWalk& replaced = walks[next];
    next = (next + 1) % KEPT;
    workOut(replaced, startX, startY, count, curves);
    return replaced;
}

// The image, or the work page for none.
ImageInfo surfaceOf(Image* target) {
    if (target != nullptr) return imageInfo(target);
    ImageInfo info = imageInfo(shownPage());
    info.pixels = workPagePixels();
    return info;
}

}  // namespace

void drawTrackMap(Image* target, float startX, float startY, const CarState* ownCar,
                  const CarState* rivalCar, int16_t segmentCount, const float* curves,
                  int32_t frameCounter) {
    if (curves == nullptr) return;
    const ImageInfo info = surfaceOf(target);
    if (info.pixels == nullptr || info.bytesPerPixel != 4) return;
    const MapWalk& walk = walkOf(startX, startY, segmentCount, curves);
    const auto pixel = [&](int32_t x, int32_t y) -> uint32_t* {
        if (x < 0 || y < 0 || x >= info.width || y >= info.height) return nullptr;
        return reinterpret_cast<uint32_t*>(info.pixels + static_cast<ptrdiff_t>(y) * info.pitch) + x;
    };
    // The line must stay near-white so the outline pass can tell it apart
    // from everything else, the white start mark included.
    const auto outline = [&](int32_t x, int32_t y) {
        if (uint32_t* p = pixel(x, y); p != nullptr && *p != MAP_LINE_COLOR) *p = BLACK;
    };
    bool ownFound = false, rivalFound = false;
    MapPoint ownPoint{}, rivalPoint{};
    for (int32_t i = 0; i < walk.steps; ++i) {
        const StepPixels& at = walk.pixels[i];
        const MapPoint p = walk.points[i];
        if (uint32_t* line = pixel(at.x, at.y)) *line = MAP_LINE_COLOR;
        outline(at.x, at.up);
        outline(at.x, at.down);
        outline(at.left, at.y);
        outline(at.right, at.y);
        const int d = static_cast<int>(i) * MAP_UNITS_PER_STEP;
        if (d == 0) {
            drawLine(target, p.x - 1.0f, p.y - 3.0f, p.x + 1.0f, p.y + 3.0f, WHITE, SHAPE_FILLED_BOX);
            drawLine(target, p.x - 1.0f, p.y - 3.0f, p.x + 1.0f, p.y + 3.0f, BLACK, SHAPE_BOX);
        }
        if (onStep(ownCar, d)) {
            ownFound = true;
            ownPoint = p;
        }
        if (onStep(rivalCar, d)) {
            rivalFound = true;
            rivalPoint = p;
        }
    }
    // The own marker alternates under and over the rival's, so two cars on
    // the same spot flicker between both colours.
    const bool evenFrame = frameCounter % 2 == 0;
    if (evenFrame && ownFound) drawMarker(target, ownPoint, OWN_MARKER);
    if (rivalFound) drawMarker(target, rivalPoint, RIVAL_MARKER);
    if (!evenFrame && ownFound) drawMarker(target, ownPoint, OWN_MARKER);
}
