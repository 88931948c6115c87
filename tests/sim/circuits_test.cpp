// Circuit selection into a race's settings, and the outline map:
// its walk (closure, crossings, fit), the line and outline, the start mark
// and the car markers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "sim_fixture.h"
#include "sim/track_map.h"
#include "support/test_support.h"

namespace {

// One step below WHITE in each colour channel, so an exact pixel comparison can tell the line from
// the white inside of the start mark.
constexpr Color LINE = 0xFFFEFEFE;
constexpr Color BLACK = 0xFF000000;
constexpr Color WHITE = 0xFFFFFFFF;
constexpr Color RED = 0xFFFF0000;
constexpr Color GREEN = 0xFF00FF00;

// Twice the signed area of the triangle o, a, b: the sign tells on which side of the line from o
// to a the point b lies, and 0 means all three are in line. The coordinates are widened to double
// before subtracting, to keep rounding from flipping the sign of a thin triangle.
double cross(MapPoint o, MapPoint a, MapPoint b) {
    return (static_cast<double>(a.x) - o.x) * (static_cast<double>(b.y) - o.y) -
           (static_cast<double>(a.y) - o.y) * (static_cast<double>(b.x) - o.x);
}

// True when each segment has its two ends on strictly opposite sides of the other. A zero product
// means an end lies on the other's line, so segments that touch or overlap do not count as
// crossing.
bool segmentsCross(MapPoint a, MapPoint b, MapPoint c, MapPoint d) {
    const double d1 = cross(c, d, a), d2 = cross(c, d, b);
    const double d3 = cross(a, b, c), d4 = cross(a, b, d);
    return ((d1 > 0) != (d2 > 0)) && ((d3 > 0) != (d4 > 0)) && d1 != 0 && d2 != 0 && d3 != 0 &&
           d4 != 0;
}

// Self-crossings of the closed walk: start point, every step, back to the start.
int countCrossings(const std::vector<MapPoint>& path, MapPoint start) {
    // The path leaves out the start point, so it is put in front. Edge i then runs from loop[i] to
    // loop[(i + 1) % n], and the last edge closes the loop. The inner loop begins at i + 2 because
    // neighbouring edges share a point.
    std::vector<MapPoint> loop{start};
    loop.insert(loop.end(), path.begin(), path.end());
    const size_t n = loop.size();
    int crossings = 0;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1) continue;  // neighbours across the closing edge
            if (segmentsCross(loop[i], loop[(i + 1) % n], loop[j], loop[(j + 1) % n])) ++crossings;
        }
    return crossings;
}

// Matches the whole colour value, alpha included, so a blended or slightly different shade is not
// counted.
int countColour(const Image* image, Color colour) {
    int count = 0;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x)
            if (getPixel(image, static_cast<float>(x), static_cast<float>(y)) == colour) ++count;
    return count;
}

class TrackMapTest : public SimTest {
protected:
    Image* image = nullptr;
    void SetUp() override {
        SimTest::SetUp();
        image = createImage(320, 200);
        // A fatal failure in SetUp keeps the test body from running, so no test draws on a null
        // image.
        ASSERT_NE(image, nullptr);
    }
    void TearDown() override {
        destroyImage(image);
        SimTest::TearDown();
    }
};

}  // namespace

// Compares the whole array, not just the segments in use, so values left behind the last segment
// by an earlier selection show up as a difference.
static bool sameCurves(const RaceSettings& settings, int circuit) {
    return std::equal(std::begin(settings.curves), std::end(settings.curves),
                      std::begin(CIRCUIT_CURVES[circuit]));
}

TEST(SelectCircuit, FillsTheRaceSettingsWithACopyOfTheCircuit) {
    const int16_t lengths[CIRCUIT_COUNT] = {1400, 2400, 1800, 2300};
    // A closed outline that does not cross itself turns through about 360 degrees in all, one way
    // or the other, as the first three sums do. The -7 of circuit 3 means its left and right turns
    // nearly cancel, as in a figure of eight.
    const float sums[CIRCUIT_COUNT] = {-366, 370, 375, -7};
    RaceSettings settings;
    settings.playerCount = 2;
    settings.lapCount = 9;
    // Counting down puts the 1400 long circuit 0 right after the 2400 long circuit 1, so curves
    // the longer one leaves in the settings would be caught by sameCurves.
    for (int16_t i = CIRCUIT_COUNT - 1; i >= 0; --i) {
        selectCircuit(settings, i);
        EXPECT_EQ(settings.trackIndex, i);
        EXPECT_EQ(settings.segmentCount, CIRCUIT_SEGMENT_COUNTS[i]);
        EXPECT_EQ(settings.trackLength, lengths[i]);
        EXPECT_TRUE(sameCurves(settings, i)) << "circuit " << i;
        float sum = 0;
        for (int k = 0; k < settings.segmentCount; ++k) sum += settings.curves[k];
        EXPECT_EQ(sum, sums[i]) << "circuit " << i;
        // The table itself must be zero past the last segment. Together with sameCurves this
        // proves the unused end of the settings is zero too.
        for (int k = settings.segmentCount; k < MAX_SEGMENTS; ++k)
            EXPECT_EQ(CIRCUIT_CURVES[i][k], 0.0f);
    }
    EXPECT_EQ(settings.playerCount, 2);  // the rest of the choice stays
    EXPECT_EQ(settings.lapCount, 9);
    // Circuit 2 is neither the default nor the one the loop ended on, so a rejected index that
    // fell back to circuit 0 would be noticed.
    selectCircuit(settings, 2);
    selectCircuit(settings, 7);  // not a circuit: the selection stays
    selectCircuit(settings, -1);
    EXPECT_EQ(settings.trackIndex, 2);
    EXPECT_TRUE(sameCurves(settings, 2));
}

// Settings nobody has chosen yet hold circuit 0 whole, so a race is never
// run on a circuit that is not one.
TEST(SelectCircuit, DefaultSettingsAreCircuitZero) {
    const RaceSettings fresh;
    RaceSettings zero;
    // Selecting circuit 3 first moves the fields away from their defaults, so the comparison below
    // depends on selectCircuit really writing circuit 0.
    selectCircuit(zero, 3);
    selectCircuit(zero, 0);
    EXPECT_EQ(fresh.trackIndex, zero.trackIndex);
    EXPECT_EQ(fresh.segmentCount, zero.segmentCount);
    EXPECT_EQ(fresh.trackLength, zero.trackLength);
    EXPECT_TRUE(sameCurves(fresh, 0));
    EXPECT_EQ(fresh.playerCount, 1);
    EXPECT_EQ(fresh.lapCount, 0);
    EXPECT_EQ(fresh.soloRace, 0);
}

TEST(TrackMapWalk, EveryOutlineClosesOnItsStartAndFitsItsArea) {
    for (int i = 0; i < CIRCUIT_COUNT; ++i) {
        const auto menu = trackMapPath(MENU_MAP_START[i].x, MENU_MAP_START[i].y,
                                       CIRCUIT_SEGMENT_COUNTS[i], CIRCUIT_CURVES[i]);
        // Ten steps per segment, so 14 segments give 140 points. This is an ASSERT because front()
        // and back() below need a path that is not empty.
        ASSERT_EQ(menu.size(), static_cast<size_t>(CIRCUIT_SEGMENT_COUNTS[i]) * 10);
        EXPECT_EQ(menu.front().x, MENU_MAP_START[i].x + 1.0f);  // first step: one pixel right
        EXPECT_EQ(menu.front().y, MENU_MAP_START[i].y);
        // The last point should come back to the start, which is not itself in the path, so the
        // distance between them is the error of closure.
        const double gap = std::hypot(menu.back().x - MENU_MAP_START[i].x,
                                      menu.back().y - MENU_MAP_START[i].y);
        EXPECT_LT(gap, 1.55) << "circuit " << i;  // circuit 1 misses by the most, 1.52
        for (const MapPoint& p : menu) {
            EXPECT_TRUE(p.x >= 0 && p.x < 320 && p.y >= 0 && p.y < 200) << "circuit " << i;
        }
        const auto race = trackMapPath(RACE_MAP_START[i].x, RACE_MAP_START[i].y,
                                       CIRCUIT_SEGMENT_COUNTS[i], CIRCUIT_CURVES[i]);
        for (const MapPoint& p : race) {
            // The race map has to fit in the top 100 rows, half the height the menu map may use.
            EXPECT_TRUE(p.x >= 0 && p.x < 320 && p.y >= 0 && p.y < 100) << "circuit " << i;
        }
    }
}

TEST(TrackMapWalk, OnlyCircuitThreeCrossesItself) {
    const int expected[CIRCUIT_COUNT] = {0, 0, 0, 1};
    for (int i = 0; i < CIRCUIT_COUNT; ++i) {
        const MapPoint start = MENU_MAP_START[i];
        const auto path = trackMapPath(start.x, start.y, CIRCUIT_SEGMENT_COUNTS[i], CIRCUIT_CURVES[i]);
        EXPECT_EQ(countCrossings(path, start), expected[i]) << "circuit " << i;
    }
}

TEST(TrackMapWalk, EachSegmentTurnsFromItsSecondStep) {
    // A single quarter turn: the first segment runs straight right, the second
    // starts along the old direction and then bends, one tenth per step.
    const float curves[2] = {0, 900};
    const auto path = trackMapPath(10, 10, 2, curves);
    ASSERT_EQ(path.size(), 20u);
    // Eleven points stay level: the ten steps of the first segment and the first step of the
    // second, ending at path[10] with x = 21. The bend first shows at path[11].
    for (int k = 0; k < 11; ++k) {
        EXPECT_FLOAT_EQ(path[k].x, 11.0f + k);
        EXPECT_FLOAT_EQ(path[k].y, 10.0f);
    }
    EXPECT_GT(path[11].y, 10.0f);  // positive curvature bends clockwise: down on screen
}

TEST_F(TrackMapTest, NoSegmentsOrNoCurvesDrawNothing) {
    // The hash is taken before any drawing. Both calls pass real cars, so a marker drawn without a
    // track would change it as well.
    const uint64_t blank = imageHash(image);
    CarState car;
    drawTrackMap(image, 100, 50, &car, &car, 0, CIRCUIT_CURVES[0]);
    drawTrackMap(image, 100, 50, &car, &car, 14, nullptr);
    EXPECT_EQ(imageHash(image), blank);
}

TEST_F(TrackMapTest, LineIsNearWhiteWithABlackOutlineAndAStartMark) {
    const MapPoint start = MENU_MAP_START[0];
    drawTrackMap(image, start.x, start.y, nullptr, nullptr, CIRCUIT_SEGMENT_COUNTS[0],
                 CIRCUIT_CURVES[0]);
    const auto path = trackMapPath(start.x, start.y, CIRCUIT_SEGMENT_COUNTS[0], CIRCUIT_CURVES[0]);
    for (size_t i = 1; i < path.size(); ++i) {
        const MapPoint p = path[i];
        EXPECT_EQ(getPixel(image, p.x, p.y), LINE) << "step " << i;
        for (const MapPoint n : {MapPoint{p.x, p.y - 1}, MapPoint{p.x, p.y + 1},
                                 MapPoint{p.x - 1, p.y}, MapPoint{p.x + 1, p.y}}) {
            // LINE is allowed because the step before or after may be the neighbour. Any other
            // colour would mean a gap in the outline, while an outline painted over an earlier
            // step would fail the check on the step itself.
            const Color c = getPixel(image, n.x, n.y);
            EXPECT_TRUE(c == LINE || c == BLACK) << "neighbour of step " << i << ": " << std::hex << c;
        }
    }
    // The start mark stands across the first step: white inside a black frame,
    // whose left edge the line never reaches.
    const MapPoint first = path.front();
    EXPECT_EQ(getPixel(image, first.x, first.y - 2), WHITE);
    EXPECT_EQ(getPixel(image, first.x, first.y + 2), WHITE);
    for (float dy = -3; dy <= 3; ++dy) EXPECT_EQ(getPixel(image, first.x - 1, first.y + dy), BLACK);
    EXPECT_EQ(getPixel(image, first.x + 1, first.y - 3), BLACK);
    EXPECT_EQ(getPixel(image, first.x + 1, first.y + 3), BLACK);
    // Both car pointers were null, so neither marker colour may appear.
    EXPECT_EQ(countColour(image, RED) + countColour(image, GREEN), 0);
}

TEST_F(TrackMapTest, OutlineClipsAtTheImageEdge) {
    // Start on the left edge, run out through the bottom: nothing wraps or crashes.
    drawTrackMap(image, -5, 195, nullptr, nullptr, CIRCUIT_SEGMENT_COUNTS[1], CIRCUIT_CURVES[1]);
    EXPECT_GT(countColour(image, LINE), 0);
    EXPECT_EQ(getPixel(image, 0, 0), MASK_COLOR);
}

TEST_F(TrackMapTest, CarMarkedOnlyWithinTheLap) {
    const MapPoint start = MENU_MAP_START[0];
    const auto path = trackMapPath(start.x, start.y, 14, CIRCUIT_CURVES[0]);
    struct Case {
        float lapPos;
        int step;  // -1: no marker
    };
    // A step covers 10 units of lap position and the fraction is dropped: 705 gives step 70 and
    // 9.99 gives step 0. The lap of 14 segments runs from 0 up to but not including 1400, so
    // 1399.99 is still on the last step, 139.
    const Case cases[] = {{-0.01f, -1}, {0, 0},     {9.99f, 0},       {10, 1},
                          {705, 70},    {1399.99f, 139}, {1400, -1}, {1401.2f, -1}};
    for (const Case& c : cases) {
        for (int own = 0; own < 2; ++own) {
            // Each case gets a fresh image, since markers left by earlier cases would spoil the
            // count.
            Image* img = createImage(320, 200);
            CarState car;
            car.lapPos = c.lapPos;
            // The first car pointer is the own car, drawn in red, and the second the rival, drawn
            // in green.
            drawTrackMap(img, start.x, start.y, own ? &car : nullptr, own ? nullptr : &car, 14,
                         CIRCUIT_CURVES[0]);
            const Color colour = own ? RED : GREEN;
            if (c.step < 0) {
                EXPECT_EQ(countColour(img, colour), 0) << "lapPos " << c.lapPos;
            } else {
                // Nine pixels are the full 3 by 3 marker, so nothing else on the map may cover it,
                // not even the start mark at step 0.
                EXPECT_EQ(countColour(img, colour), 9) << "lapPos " << c.lapPos;
                const MapPoint p = path[c.step];
                for (float dy = -1; dy <= 1; ++dy)
                    for (float dx = -1; dx <= 1; ++dx)
                        EXPECT_EQ(getPixel(img, p.x + dx, p.y + dy), colour) << "lapPos " << c.lapPos;
            }
            destroyImage(img);
        }
    }
}

TEST_F(TrackMapTest, OwnMarkerAlternatesUnderAndOverTheRival) {
    const MapPoint start = MENU_MAP_START[2];
    const auto path = trackMapPath(start.x, start.y, 18, CIRCUIT_CURVES[2]);
    CarState own, rival;
    own.lapPos = rival.lapPos = 333;
    // Both cars are at 333, which falls on step 33, so their markers cover the same pixels and the
    // one drawn last shows.
    const MapPoint p = path[33];
    // The even counters must show the rival on top and the odd ones the own car. In C++ -3 % 2 is
    // -1, so a test for a remainder of 1 would go wrong on negative counters.
    for (int32_t counter : {0, 1, 2, 7, -3}) {
        drawTrackMap(image, start.x, start.y, &own, &rival, 18, CIRCUIT_CURVES[2], counter);
        EXPECT_EQ(getPixel(image, p.x, p.y), counter % 2 == 0 ? GREEN : RED) << "frame " << counter;
    }
    // Apart, both are always visible.
    rival.lapPos = 900;
    // Position 900 puts the rival on step 90 while the own car stays on step 33. No counter is
    // passed, as the drawing order no longer matters.
    drawTrackMap(image, start.x, start.y, &own, &rival, 18, CIRCUIT_CURVES[2]);
    EXPECT_EQ(getPixel(image, p.x, p.y), RED);
    EXPECT_EQ(getPixel(image, path[90].x, path[90].y), GREEN);
}

// The map over a busy picture (some of it already the line's colour) is the
// walk drawn pixel by pixel with setPixel and getPixel, whichever circuits
// were drawn before it and wherever it starts, edges and outside included.
TEST(TrackMapDrawing, IsTheWalkDrawnPixelByPixel) {
    std::mt19937 rng(3);
    Image* drawn = createImage(160, 120);
    Image* want = createImage(160, 120);
    const MapPoint starts[] = {MENU_MAP_START[0], {-5.5f, 100.25f}, {150.7f, -2.0f}, {400, 400}};
    for (int round = 0; round < 24; ++round) {
        const int circuit = round % CIRCUIT_COUNT;
        const MapPoint start = starts[(round / CIRCUIT_COUNT) % 4];
        for (Image* image : {drawn, want})
            for (int y = 0; y < 120; ++y)
                for (int x = 0; x < 160; ++x) setPixel(image, x, y, rng() % 3 == 0 ? LINE : 0xFF000000u | rng());
        for (int y = 0; y < 120; ++y)
            for (int x = 0; x < 160; ++x) setPixel(want, x, y, getPixel(drawn, x, y));
        drawTrackMap(drawn, start.x, start.y, nullptr, nullptr, CIRCUIT_SEGMENT_COUNTS[circuit], CIRCUIT_CURVES[circuit]);
        const auto path = trackMapPath(start.x, start.y, CIRCUIT_SEGMENT_COUNTS[circuit], CIRCUIT_CURVES[circuit]);
        for (size_t i = 0; i < path.size(); ++i) {
            const MapPoint p = path[i];
            setPixel(want, p.x, p.y, LINE);
            for (const MapPoint n : {MapPoint{p.x, p.y - 1.0f}, MapPoint{p.x, p.y + 1.0f}, MapPoint{p.x - 1.0f, p.y},
                                     MapPoint{p.x + 1.0f, p.y}})
                if (getPixel(want, n.x, n.y) != LINE) setPixel(want, n.x, n.y, BLACK);
            if (i == 0) {
                drawLine(want, p.x - 1.0f, p.y - 3.0f, p.x + 1.0f, p.y + 3.0f, WHITE, SHAPE_FILLED_BOX);
                drawLine(want, p.x - 1.0f, p.y - 3.0f, p.x + 1.0f, p.y + 3.0f, BLACK, SHAPE_BOX);
            }
        }
        ASSERT_EQ(imageHash(drawn), imageHash(want)) << "circuit " << circuit << " from " << start.x << "," << start.y;
    }
    destroyImage(drawn);
    destroyImage(want);
}
