// Car set-up (tint, number, reset) and the per-frame dynamics under a
// player's keys: throttle, brake, drag, fuel, steering, curvature and drift,
// road edges, collision, laps, finish and the best-lap record, tyre marks.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "sim_fixture.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr Color BODY = 0xFF1EF064;  // (30, 240, 100)
constexpr Color BLACK = 0xFF000000;
constexpr Color WHITE = 0xFFFFFFFF;
constexpr Color NUMBER = 0xFF0000FF;
constexpr Color GREY = 0xFF808080;
constexpr Color NEW_TYRE = 0xFF000100;

// A 24-bit bottom-up .bmp, rows padded to four bytes.
void writeBmp(const fs::path& path, int width, int height, const std::function<Color(int, int)>& pixel) {
    const int rowBytes = (width * 3 + 3) & ~3;
    const uint32_t dataSize = static_cast<uint32_t>(rowBytes * height);
    std::vector<uint8_t> file(54 + dataSize, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, 54 + dataSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    file[26] = 1;
    file[28] = 24;
    put32(34, dataSize);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Color c = pixel(x, y);
            uint8_t* p = &file[54 + static_cast<size_t>(height - 1 - y) * rowBytes + 3 * x];
            p[0] = c & 0xFF;
            p[1] = (c >> 8) & 0xFF;
            p[2] = (c >> 16) & 0xFF;
        }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
}

// A car body of one colour with an outline pixel, a highlight and a
// transparent corner away from where the number goes.
Color testBody(int x, int y) {
    if (x == 0 && y == 0) return 0xFF00FF;
    if (x == 3 && y == 2) return 0x000000;
    if (x == 45 && y == 3) return 0xFFFFFF;
    return BODY;
}

// Runs the test inside a scratch directory holding its own ravolta_car.bmp.
class CarSetupTest : public SimTest {
protected:
    fs::path previous, scratch;
    CarState car, other;
    void SetUp() override {
        SimTest::SetUp();
        previous = fs::current_path();
        scratch = fs::temp_directory_path() / ("ravolta_sim_" + std::to_string(::getpid()));
        fs::create_directories(scratch);
        fs::current_path(scratch);
    }
    void TearDown() override {
        destroyImage(car.sprite);
        destroyImage(other.sprite);
        fs::current_path(previous);
        fs::remove_all(scratch);
        SimTest::TearDown();
    }
    static Color at(const CarState& c, int x, int y) {
        return getPixel(c.sprite, static_cast<float>(x), static_cast<float>(y));
    }
    // Whether (x, y) is a set pixel of the digit drawn at (22, 7).
    static bool digitPixel(char digit, int x, int y) {
        const int gx = x - 22, gy = y - 7;
        if (gx < 0 || gx > 7 || gy < 0 || gy > 7) return false;
        return (fontGlyph(static_cast<uint8_t>(digit))[gy] >> (7 - gx)) & 1;
    }
};

}  // namespace

TEST_F(CarSetupTest, TintClampsEachChannelAndSparesBlackWhiteAndMask) {
    writeBmp("ravolta_car.bmp", 50, 20, testBody);
    struct Case {
        int16_t player, red, green, blue;
        Color body;
    };
    const Case cases[] = {{1, 50, -50, -50, 0xFF50BE32}, {2, -50, 50, -50, 0xFF00FF32}};
    for (const Case& c : cases) {
        initCar(car, 0, c.player, c.red, c.green, c.blue, other);
        ASSERT_NE(car.sprite, nullptr);
        EXPECT_EQ(car.player, c.player);
        const char digit = static_cast<char>('0' + c.player);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 50; ++x) {
                Color expected = c.body;
                if (digitPixel(digit, x, y)) expected = NUMBER;
                else if (x == 0 && y == 0) expected = MASK_COLOR;
                else if (x == 3 && y == 2) expected = BLACK;
                else if (x == 45 && y == 3) expected = WHITE;
                ASSERT_EQ(at(car, x, y), expected) << "player " << c.player << " at " << x << "," << y;
            }
    }
}

TEST_F(CarSetupTest, SettingUpAgainGivesOneFreshSprite) {
    writeBmp("ravolta_car.bmp", 50, 20, testBody);
    initCar(other, 50, 2, -50, 50, -50, car);
    const uint64_t fresh = imageHash(other.sprite);
    initCar(car, -50, 2, -50, 50, -50, other);
    place(car, 0, 0, 3);
    car.tyreWear[1] = 200;
    for (int i = 0; i < 5; ++i) frame(car, 1);  // tyre marks drawn over the body
    EXPECT_NE(imageHash(car.sprite), fresh);
    initCar(car, -50, 2, -50, 50, -50, other);
    EXPECT_EQ(imageHash(car.sprite), fresh);  // retinted once, number once, marks gone
}

TEST_F(CarSetupTest, OversizedBitmapIsCutAndAMissingOneLeavesOnlyTheNumber) {
    writeBmp("ravolta_car.bmp", 60, 25, [](int x, int y) { return x >= 50 || y >= 20 ? 0x000000u : 0x808080u; });
    initCar(car, 0, 1, 0, 0, 0, other);
    EXPECT_EQ(at(car, 49, 19), 0xFF808080);
    EXPECT_EQ(imageInfo(car.sprite).width, 50);
    EXPECT_EQ(imageInfo(car.sprite).height, 20);

    fs::remove("ravolta_car.bmp");
    initCar(car, 0, 1, 50, -50, -50, other);
    ASSERT_NE(car.sprite, nullptr);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 50; ++x)
            ASSERT_EQ(at(car, x, y), digitPixel('1', x, y) ? NUMBER : MASK_COLOR) << x << "," << y;
}

TEST_F(CarSetupTest, CarsStartOnTheLineWithAFullTankAndNewTyres) {
    writeBmp("ravolta_car.bmp", 50, 20, testBody);
    car.name = "ANNA";
    other.name = "BRUNO";
    for (CarState* c : {&car, &other}) {
        c->heading = 77;
        c->engineTone = 0.5f;
        c->lapPos = 900;
        c->segment = 9;
        c->segmentPos = 3;
        c->speed = 8;
        c->lapsDone = 3;
        c->fuel = 12;
        c->raceTime = 99;
        c->pitState = 2;
        c->curve = 40;
        c->curveRate = 1;
        c->drift = 2;
        c->roadPhase = -300;
        for (float& w : c->tyreWear) w = 100;
    }
    initCar(car, -50.0f, 1, 50, -50, -50, other);
    initCar(other, 50.0f, 2, -50, 50, -50, car);
    EXPECT_EQ(car.lateral, -50.0f);
    EXPECT_EQ(other.lateral, 50.0f);
    EXPECT_EQ(car.rival, &other);
    EXPECT_EQ(other.rival, &car);
    for (const CarState* c : {&car, &other}) {
        EXPECT_EQ(c->fuel, FULL_TANK);
        for (float v : {c->curve, c->curveRate, c->drift, c->roadPhase, c->segment, c->segmentPos,
                        c->lapPos, c->speed, c->lapsDone, c->raceTime, c->tyreWear[0],
                        c->tyreWear[1], c->tyreWear[2], c->tyreWear[3]})
            EXPECT_EQ(v, 0.0f);
        EXPECT_EQ(c->pitState, 0);
        EXPECT_EQ(c->heading, 77.0f);  // carried over, like the engine tone
        EXPECT_EQ(c->engineTone, 0.5f);
    }
    EXPECT_EQ(car.name, "ANNA");
    EXPECT_EQ(other.name, "BRUNO");
}

// ---- dynamics under a player's keys ----

TEST_F(SimTest, ThrottleFromStandstillOnAStraight) {
    CarState car, rival;
    pair(car, rival);
    scriptedSetKeyHeld(SCAN_UP, true);
    frame(car, 1);
    EXPECT_NEAR(car.speed, 0.0934, 5e-5);
    EXPECT_EQ(car.engineTone, 1.0f);
    for (int i = 1; i < 100; ++i) frame(car, 1);
    EXPECT_NEAR(car.speed, 7.63, 0.005);
    int frames = 100;
    float top = 0;
    while (car.fuel > 0 && frames < 5000) {
        frame(car, 1);
        ++frames;
        top = std::max(top, car.speed);
        if (frames == 400) {
            EXPECT_NEAR(car.speed, 9.95, 0.05);
        }
        ASSERT_LE(car.speed, 10.0f);
    }
    EXPECT_NEAR(frames, 2380, 2);  // the full tank burnt at 2.1 a frame
    EXPECT_EQ(car.engineTone, 0.1f);
    EXPECT_NEAR(top, 9.95f, 0.005);
    // With the tank empty the throttle does nothing and drag slows the car.
    const float before = car.speed;
    frame(car, 1);
    EXPECT_LT(car.speed, before);
    EXPECT_EQ(car.fuel, 0.0f);
    EXPECT_EQ(car.engineTone, 0.1f);
}

TEST_F(SimTest, EmptyTankCoastsToRestFromTenInAbout580Frames) {
    CarState car, rival;
    pair(car, rival);
    place(car, 0, 0, 10);
    car.fuel = 0;
    scriptedSetKeyHeld(SCAN_UP, true);
    int frames = 0;
    while (car.speed > 0 && frames < 2000) {
        frame(car, 1);
        ++frames;
    }
    EXPECT_NEAR(frames, 580, 10);
}

TEST_F(SimTest, BrakingFromTenStopsIn79Frames) {
    CarState car, rival;
    pair(car, rival);
    place(car, 0, 0, 10);
    scriptedSetKeyHeld(SCAN_DOWN, true);
    int frames = 0;
    while (car.speed > 0 && frames < 500) {
        frame(car, 1);
        ++frames;
    }
    EXPECT_EQ(frames, 79);
    EXPECT_EQ(car.speed, 0.0f);
    EXPECT_NEAR(car.fuel, FULL_TANK - 79 * 0.1, 0.01);  // braking needs no fuel
    EXPECT_EQ(car.engineTone, 0.4f);
}

TEST_F(SimTest, KeysOfEachPlayerAndTheirPrecedence) {
    struct Case {
        int16_t player;
        std::vector<int> keys;
        float speedChange;    // before drag
        float lateralChange;  // at speed 5, new tyres
    };
    const Case cases[] = {
        {1, {SCAN_UP}, 0.1f, 0},          {1, {SCAN_UP, SCAN_DOWN}, 0.1f, 0},
        {1, {SCAN_DOWN}, -0.1f, 0},       {1, {SCAN_LEFT}, 0, -5},
        {1, {SCAN_RIGHT}, 0, 5},          {1, {SCAN_LEFT, SCAN_RIGHT}, 0, -5},
        {1, {SCAN_W, SCAN_A}, 0, 0},      {2, {SCAN_W, SCAN_S}, 0.1f, 0},
        {2, {SCAN_S, SCAN_D}, -0.1f, 5},  {2, {SCAN_A, SCAN_D, SCAN_UP}, 0, -5},
    };
    for (const Case& c : cases) {
        scriptedReset();
        for (int k : c.keys) scriptedSetKeyHeld(k, true);
        CarState car, rival;
        pair(car, rival);
        car.player = c.player;
        place(car, 500, 0, 5);
        frame(car, 1);
        const double s = 5.0 + c.speedChange;
        EXPECT_NEAR(car.speed, s - s * s * 0.000734 - 0.0066, 1e-5) << "player " << c.player;
        // Steering uses the speed after the throttle, brake and drag.
        EXPECT_NEAR(car.lateral, c.lateralChange == 0 ? 0 : (c.lateralChange > 0 ? 1 : -1) * car.speed, 1e-5)
            << "player " << c.player;
    }
}

TEST_F(SimTest, SteeringWeakensWithTheWearOfTheSideSteeredTowards) {
    struct Case {
        int key;
        float wear[4];
        float factor;
    };
    const Case cases[] = {
        {SCAN_LEFT, {255, 255, 0, 0}, 2.0f / 512},  {SCAN_LEFT, {0, 0, 255, 255}, 1.0f},
        {SCAN_RIGHT, {0, 0, 255, 255}, 2.0f / 512}, {SCAN_RIGHT, {128, 0, 0, 128}, 0.75f},
    };
    for (const Case& c : cases) {
        scriptedReset();
        scriptedSetKeyHeld(c.key, true);
        CarState car, rival;
        pair(car, rival);
        place(car, 500, 0, 6);
        for (int i = 0; i < 4; ++i) car.tyreWear[i] = c.wear[i];
        frame(car, 1);
        EXPECT_NEAR(std::fabs(car.lateral), car.speed * c.factor, 1e-4);
    }
    // Steering stops at the edges.
    scriptedReset();
    scriptedSetKeyHeld(SCAN_RIGHT, true);
    CarState car, rival;
    pair(car, rival);
    place(car, 500, 127, 6);
    frame(car, 1);
    EXPECT_EQ(car.lateral, 130.0f);
}

TEST_F(SimTest, AtStandstillNothingMoves) {
    customCurves[5] = 90;
    CarState car, rival;
    pair(car, rival);
    place(car, 550, 20, 0);
    car.curve = 0;  // not yet eased to the 90 of this segment
    scriptedSetKeyHeld(SCAN_LEFT, true);
    frame(car, 1);
    EXPECT_EQ(car.curve, 0.0f);
    EXPECT_EQ(car.drift, 0.0f);
    EXPECT_EQ(car.lateral, 20.0f);
    EXPECT_EQ(car.lapPos, 550.0f);
}

TEST_F(SimTest, CurveEasesTowardTheSegmentAndStopsOnIt) {
    customCurves[3] = 100;
    customCurves[4] = -20;
    CarState car, rival;
    pair(car, rival);
    place(car, 300, 0, 10);
    car.curve = 0;
    frame(car, 1);
    EXPECT_NEAR(car.curve, 9.0f, 1e-5);  // 0.9 per unit of speed
    for (int i = 0; i < 20; ++i) frame(car, 1);
    EXPECT_EQ(car.curve, 100.0f);  // reached exactly, no overshoot
    // Entering the next segment records the rate of change ahead.
    place(car, 399.5f, 0, 10);
    car.curve = 100;
    frame(car, 1);
    EXPECT_EQ(car.segment, 4.0f);
    EXPECT_NEAR(car.curveRate, -1.2f, 1e-6);
}

TEST_F(SimTest, HardBendDriftsTheCarToTheOuterEdge) {
    customCurves[2] = 180;
    CarState car, rival;
    pair(car, rival);
    place(car, 200, 0, 10);
    frame(car, 1);
    EXPECT_NEAR(car.drift, -16.2f, 1e-5);
    EXPECT_NEAR(car.lateral, -16.2f, 1e-4);
    // Full throttle and full steering to the right cannot hold it.
    scriptedSetKeyHeld(SCAN_UP, true);
    scriptedSetKeyHeld(SCAN_RIGHT, true);
    bool hitEdge = false;
    for (int i = 0; i < 40 && !hitEdge; ++i) {
        const float speedBefore = car.speed;
        frame(car, 1);
        if (car.tyreWear[0] > 0) {
            hitEdge = true;
            EXPECT_LT(car.speed, speedBefore - 0.8f);  // 1 lost at the edge, the throttle gives a little back
        }
    }
    EXPECT_TRUE(hitEdge);
    EXPECT_GT(car.tyreWear[1], 0.0f);
    EXPECT_EQ(car.tyreWear[2], 0.0f);
    EXPECT_EQ(car.tyreWear[3], 0.0f);
}

TEST_F(SimTest, RoadEdgesStopTheCarPenaliseItAndWearOneSide) {
    struct Case {
        float lateral;
        float curve;
        float speed;
        float lateralAfter;
        bool penalty;
        int wornSide;  // -1 left, 1 right, 0 none
    };
    // Drift at speed 5 in a bend of 100 is -2.25 a frame.
    const Case cases[] = {
        {130, 0, 5, 130, true, 0},       {-130, 0, 5, -130, true, 0},
        {129.9f, 0, 5, 129.9f, false, 0}, {-129, 100, 5, -130, true, -1},
        {129.5f, -100, 5, 130, true, 1},  {130, 0, 0.5f, 130, true, 0},
    };
    for (const Case& c : cases) {
        customCurves.assign(MAX_SEGMENTS, c.curve);
        useCurves(customCurves, 24);
        CarState car, rival;
        pair(car, rival);
        place(car, 500, c.lateral, c.speed);
        frame(car, 1);
        EXPECT_NEAR(car.lateral, c.lateralAfter, 1e-4) << "lateral " << c.lateral;
        double s = c.penalty ? std::max(0.0, c.speed - 1.0) : c.speed;
        s = std::max(0.0, s - s * s * 0.000734 - 0.0066);
        EXPECT_NEAR(car.speed, s, 1e-5) << "lateral " << c.lateral;
        const bool left = car.tyreWear[0] > 0 && car.tyreWear[1] > 0;
        const bool right = car.tyreWear[2] > 0 && car.tyreWear[3] > 0;
        EXPECT_EQ(left, c.wornSide == -1) << "lateral " << c.lateral;
        EXPECT_EQ(right, c.wornSide == 1) << "lateral " << c.lateral;
        for (float w : car.tyreWear) EXPECT_LT(w, 10.0f);
    }
}

TEST_F(SimTest, TyreDamageDrawsFreshNumbersAndStopsAt255) {
    customCurves.assign(MAX_SEGMENTS, 100);
    useCurves(customCurves, 24);
    CarState car, rival;
    pair(car, rival);
    place(car, 500, -130, 5);
    car.tyreWear[0] = 250;
    seedRandom(99);
    const double r0 = randomUniform(), r1 = randomUniform();
    seedRandom(99);
    frame(car, 1);
    EXPECT_EQ(car.tyreWear[0], static_cast<float>(std::min(255.0, 250 + 10 * r0)));
    EXPECT_EQ(car.tyreWear[1], static_cast<float>(10 * r1));
    for (int i = 0; i < 200; ++i) {
        car.speed = 5;
        frame(car, 1);
        for (float w : car.tyreWear) ASSERT_LE(w, 255.0f);
    }
    EXPECT_EQ(car.tyreWear[0], 255.0f);
    EXPECT_EQ(car.tyreWear[1], 255.0f);
}

TEST_F(SimTest, CollisionStopsTheCarJustBehind) {
    struct Case {
        float lapPos, lateral, rivalLapPos, rivalLateral;
        bool stops;
    };
    // Straight circuit of 2400; the car moves 2.2 a frame at speed 10, checked
    // where it stands before it moves.
    const Case cases[] = {
        {1000, 0, 1004, 0, true},      {1000, 0, 1004.1f, 0, false}, {1000, 0, 999.9f, 0, false},
        {1000, 0, 1000, 0, true},      {1000, 0, 1002, 40, true},    {1000, 0, 1002, -40.1f, false},
        {2398, 0, 1.5f, 10, true},     {2397, 0, 1.5f, 10, false},   {2399, 0, 0.9f, -30, true},
    };
    for (const Case& c : cases) {
        scriptedReset();
        scriptedSetKeyHeld(SCAN_UP, true);
        CarState car, rival;
        pair(car, rival);
        place(car, c.lapPos, c.lateral, 10);
        place(rival, c.rivalLapPos, c.rivalLateral, 0);
        frame(car, 1);
        if (c.stops) {
            EXPECT_EQ(car.speed, 0.0f) << "at " << c.lapPos << " rival " << c.rivalLapPos;
            EXPECT_EQ(car.lapPos, c.lapPos);
        } else {
            EXPECT_GT(car.speed, 9.0f) << "at " << c.lapPos << " rival " << c.rivalLapPos;
        }
        EXPECT_EQ(rival.speed, 0.0f);
        EXPECT_EQ(rival.lapPos, c.rivalLapPos);  // the rival is never written
    }
    // Side by side at the same spot both see the other ahead and both stop.
    CarState a, b;
    pair(a, b);
    place(a, 800, 0, 6);
    place(b, 800, 20, 6);
    update(a, 1);
    update(b, 1);
    EXPECT_EQ(a.speed, 0.0f);
    EXPECT_EQ(b.speed, 0.0f);
}

TEST_F(SimTest, LapCountsInTheUpdateAfterCrossingTheLine) {
    CarState car, rival;
    pair(car, rival);
    place(car, 2399, 0, 10);
    car.lapsDone = 2;
    frame(car, 0);
    EXPECT_NEAR(car.lapPos, 2401.2f, 1e-3);
    EXPECT_EQ(car.segment, 0.0f);
    EXPECT_EQ(car.lapsDone, 2.0f);
    frame(car, 0);
    EXPECT_NEAR(car.lapPos, 1.2f + 2.2f, 1e-3);
    EXPECT_EQ(car.lapsDone, 3.0f);
}

TEST_F(SimTest, RaceClockRunsFromTheStartAndFreezesAtTheFinish) {
    CarState car, rival;
    pair(car, rival);
    raceSettings.lapCount = 1;
    scriptedAdvance(10);
    raceStartTime = 4;
    place(car, 2399, 0, 10);
    frame(car, 0);
    EXPECT_NEAR(car.raceTime, 6.0f, 1e-5);
    frame(car, 0);  // the lap is counted: the last racing frame
    EXPECT_NEAR(car.raceTime, 6.04f, 1e-5);
    const CarState atFinish = car;
    for (int i = 0; i < 10; ++i) frame(car, 0);
    EXPECT_EQ(car.raceTime, atFinish.raceTime);
    EXPECT_EQ(car.lapPos, atFinish.lapPos);
    EXPECT_EQ(car.speed, atFinish.speed);
    EXPECT_EQ(car.fuel, atFinish.fuel);
    EXPECT_EQ(car.engineTone, atFinish.engineTone);
    EXPECT_EQ(bestLapTimes[0], atFinish.raceTime);
}

TEST_F(SimTest, BestLapKeepsTheBetterAverage) {
    struct Case {
        float record;
        const char* holder;
        float raceTime;
        int16_t lapCount;
        float lapsDone;
        float recordAfter;
        const char* holderAfter;
    };
    const Case cases[] = {
        {-1, "", 90, 3, 3, 30, "CARLA"},         // no record yet
        {25, "DAVE", 90, 3, 3, 25, "DAVE"},      // a better record stands
        {35, "DAVE", 90, 3, 3, 30, "CARLA"},     // a worse one is replaced
        {30, "DAVE", 90, 3, 3, 30, "DAVE"},      // an equal one stands
        {0, "DAVE", 90, 3, 3, 0, "DAVE"},        // zero is a record
        {-1, "", 90, 3, 5, 30, "CARLA"},         // divided by the race's laps, not the laps done
        {-1, "", 90, 3, 2, -1, ""},              // not finished
    };
    for (const Case& c : cases) {
        resetBestLaps();
        useCircuit(1, c.lapCount);
        bestLapTimes[1] = c.record;
        bestLapNames[1] = c.holder;
        CarState car, rival;
        pair(car, rival);
        car.name = "CARLA";
        car.raceTime = c.raceTime;
        car.lapsDone = c.lapsDone;
        place(car, 300, 0, 0);
        if (c.lapsDone < c.lapCount) car.raceTime = 0;
        // The clock moves on, but a finished car's time stays what it was.
        // (Seconds, not minutes: the scripted platform keeps the audio of
        // all clock time.)
        scriptedAdvance(10);
        update(car, 1);
        if (c.lapsDone < c.lapCount) {
            EXPECT_EQ(bestLapTimes[1], -1.0f);
            continue;
        }
        EXPECT_EQ(bestLapTimes[1], c.recordAfter) << "record " << c.record;
        EXPECT_EQ(bestLapNames[1], c.holderAfter) << "record " << c.record;
        for (int i = 0; i < CIRCUIT_COUNT; ++i)
            if (i != 1) {
                EXPECT_EQ(bestLapTimes[i], -1.0f);
            }
    }
}

TEST_F(SimTest, BetterFinisherReplacesTheRivalsRecordOfTheSameRace) {
    useCircuit(0, 2);
    CarState first, second;
    pair(first, second);
    first.name = "FIRST";
    second.name = "SECOND";
    first.lapsDone = second.lapsDone = 2;
    first.raceTime = 80;   // average 40
    second.raceTime = 70;  // average 35, finished later on a faster clock
    update(first, 1);
    EXPECT_EQ(bestLapNames[0], "FIRST");
    update(second, 0);
    update(first, 1);  // the repeated check does not bring the old record back
    EXPECT_EQ(bestLapTimes[0], 35.0f);
    EXPECT_EQ(bestLapNames[0], "SECOND");
}

TEST_F(SimTest, AverageIsComparedUnroundedWithTheStoredRecord) {
    // Both cars at 100.1 s over 7 laps: the first stores its average as a
    // float, 14.3000002; the second car's average, 14.2999998 unrounded, is
    // below that and takes the record, though it stores the same float.
    useCircuit(0, 7);
    CarState first, second;
    pair(first, second);
    first.name = "FIRST";
    second.name = "SECOND";
    first.lapsDone = second.lapsDone = 7;
    first.raceTime = second.raceTime = 100.1f;
    const double average = static_cast<double>(100.1f) / 7;
    ASSERT_LT(average, static_cast<double>(static_cast<float>(average)));
    update(first, 1);
    EXPECT_EQ(bestLapTimes[0], 14.3000002f);
    EXPECT_EQ(bestLapNames[0], "FIRST");
    update(second, 1);
    EXPECT_EQ(bestLapTimes[0], 14.3000002f);
    EXPECT_EQ(bestLapNames[0], "SECOND");
    // Each later frame checks both cars again, car 1 first: the record ends
    // every frame with the second car.
    for (int i = 0; i < 3; ++i) {
        update(first, 1);
        update(second, 1);
        EXPECT_EQ(bestLapTimes[0], 14.3000002f);
        EXPECT_EQ(bestLapNames[0], "SECOND");
    }
}

TEST_F(SimTest, HeadingAndRoadPhaseFollowSpeedAndCurve) {
    customCurves[1] = 50;
    CarState car, rival;
    pair(car, rival);
    place(car, 150, 0, 4);
    car.heading = 1;
    car.roadPhase = 10;
    frame(car, 0);
    // The computer adds 0.1 on the way: speed 4.1 moves and turns the car.
    EXPECT_NEAR(car.speed, 4.1f, 1e-6);
    EXPECT_NEAR(car.heading, 1 + 4.1 * 50 * 0.1, 1e-4);
    EXPECT_NEAR(car.roadPhase, 10 - 4.1, 1e-5);
    EXPECT_NEAR(car.lapPos, 150 + 4.1 * 0.22, 1e-4);
    EXPECT_NEAR(car.segmentPos, 50 + 4.1 * 0.22, 1e-4);
}

TEST_F(SimTest, TyrePatchesShowWearAndTheTreadRolls) {
    CarState car, rival;
    pair(car, rival);
    car.sprite = createImage(50, 20);
    place(car, 500, 0, 5);
    car.tyreWear[0] = 127.5f;  // halves go to even
    car.tyreWear[2] = 126.5f;
    car.tyreWear[3] = 255;
    auto px = [&](int x, int y) { return getPixel(car.sprite, static_cast<float>(x), static_cast<float>(y)); };
    frame(car, 1);
    EXPECT_EQ(px(8, 6), 0xFF800180);
    EXPECT_EQ(px(10, 9), 0xFF800180);
    EXPECT_EQ(px(39, 6), 0xFF7E017E);
    EXPECT_EQ(px(41, 9), 0xFF7E017E);
    EXPECT_EQ(px(11, 6), MASK_COLOR);
    const Color rearRight = 0xFFFF01FF;  // worn out, yet not transparent
    // Row 10 + k at phase frameCounter: mask A on the left when even, B when
    // odd; the right side the other way round; bit 15 of the mask first.
    auto expectTread = [&](int32_t phase) {
        for (int k = 0; k < 9; ++k) {
            const bool even = (phase + k) % 2 == 0;
            const uint16_t leftMask = even ? TREAD_MASK_A : TREAD_MASK_B;
            const uint16_t rightMask = even ? TREAD_MASK_B : TREAD_MASK_A;
            for (int i = 0; i < 6; ++i) {
                const bool leftOn = (leftMask >> (15 - i)) & 1;
                const bool rightOn = (rightMask >> (15 - i)) & 1;
                EXPECT_EQ(px(1 + i, 10 + k), leftOn ? GREY : NEW_TYRE) << "phase " << phase << " k " << k;
                EXPECT_EQ(px(43 + i, 10 + k), rightOn ? GREY : rearRight) << "phase " << phase << " k " << k;
            }
        }
    };
    expectTread(0);  // drawn in frame 0
    frameCounter = 7;
    update(car, 1);
    expectTread(7);
    // Standing still the tread shows phase 0 whatever the frame.
    car.speed = 0;
    frameCounter = 13;
    update(car, 1);
    expectTread(0);
    destroyImage(car.sprite);
}
