// The circuit outline map: the walk over the curvature values, the near-white
// line with its black outline, the start mark and the two cars' markers.
#include "sim/track_map.h"

#include <cmath>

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

// The line must stay near-white so the outline pass can tell it apart from
// everything else, the white start mark included.
void outlineNeighbour(Image* target, float x, float y) {
    if (getPixel(target, x, y) != MAP_LINE_COLOR) setPixel(target, x, y, BLACK);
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

std::vector<MapPoint> trackMapPath(float startX, float startY, int16_t segmentCount,
                                   const float* curves) {
    std::vector<MapPoint> path;
    if (curves == nullptr) return path;
    MapPoint p{startX, startY};
    float a = 0;
    for (int i = 0; i < segmentCount; ++i) {
        const float turn = segmentTurn(curves, i);
        for (int step = 0; step < MAP_STEPS_PER_SEGMENT; ++step) {
            p = mapStep(p, a);
            path.push_back(p);
            a = turn + a;
        }
    }
    return path;
}

void drawTrackMap(Image* target, float startX, float startY, const CarState* ownCar,
                  const CarState* rivalCar, int16_t segmentCount, const float* curves,
                  int32_t frameCounter) {
    if (curves == nullptr) return;
    MapPoint p{startX, startY};
    float a = 0;
    int d = 0;
    bool ownFound = false, rivalFound = false;
    MapPoint ownPoint{}, rivalPoint{};
    for (int i = 0; i < segmentCount; ++i) {
        const float turn = segmentTurn(curves, i);
        for (int step = 0; step < MAP_STEPS_PER_SEGMENT; ++step) {
            p = mapStep(p, a);
            setPixel(target, p.x, p.y, MAP_LINE_COLOR);
            outlineNeighbour(target, p.x, p.y - 1.0f);
            outlineNeighbour(target, p.x, p.y + 1.0f);
            outlineNeighbour(target, p.x - 1.0f, p.y);
            outlineNeighbour(target, p.x + 1.0f, p.y);
            if (d == 0) {
                drawLine(target, p.x - 1.0f, p.y - 3.0f, p.x + 1.0f, p.y + 3.0f, WHITE,
                         SHAPE_FILLED_BOX);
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
            a = turn + a;
            d += MAP_UNITS_PER_STEP;
        }
    }
    // The own marker alternates under and over the rival's, so two cars on
    // the same spot flicker between both colours.
    const bool evenFrame = frameCounter % 2 == 0;
    if (evenFrame && ownFound) drawMarker(target, ownPoint, OWN_MARKER);
    if (rivalFound) drawMarker(target, rivalPoint, RIVAL_MARKER);
    if (!evenFrame && ownFound) drawMarker(target, ownPoint, OWN_MARKER);
}
