// The race's set-up at the start line and the per-frame dynamics under a
// player's keys: throttle, brake, drag, fuel, steering, curvature and drift,
// road edges, collision, laps, finish and the best-lap record, and the tread
// phase the sprite's tyre marks are drawn with.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sim_fixture.h"

TEST_F(SimTest, CarsStartOnTheLineWithAFullTankAndNewTyres) {
    for (CarState& c : race.cars) {
        c.heading = 77;
        c.engineTone = 0.5f;
        c.lapPos = 900;
        c.segment = 9;
        c.segmentPos = 3;
        c.speed = 8;
        c.lapsDone = 3;
        c.fuel = 12;
        c.raceTime = 99;
        c.pitState = 2;
        c.curve = 40;
        c.curveRate = 1;
        c.drift = 2;
        c.roadPhase = -300;
        c.treadPhase = 41;
        for (float& w : c.tyreWear) w = 100;
    }
    race.frameCounter = 1234;
    race.raceClock[0] = 5;
    race.raceClock[1] = 6;
    race.bestLapSetBy[2] = 1;
    RaceSettings chosen;
    selectCircuit(chosen, 3);
    chosen.playerCount = 2;
    chosen.lapCount = 7;
    const float best[CIRCUIT_COUNT] = {-1, 20.5f, 30, -1};
    RandomState seed;
    seedRandom(seed, 99);
    initRace(race, chosen, best, seed);

    EXPECT_EQ(race.cars[0].lateral, -50.0f);
    EXPECT_EQ(race.cars[1].lateral, 50.0f);
    EXPECT_EQ(race.cars[0].player, 1);
    EXPECT_EQ(race.cars[1].player, 2);
    for (const CarState& c : race.cars) {
        EXPECT_EQ(c.fuel, FULL_TANK);
        for (float v : {c.curve, c.curveRate, c.drift, c.roadPhase, c.segment, c.segmentPos,
                        c.lapPos, c.speed, c.lapsDone, c.raceTime, c.tyreWear[0],
                        c.tyreWear[1], c.tyreWear[2], c.tyreWear[3]})
            EXPECT_EQ(v, 0.0f);
        EXPECT_EQ(c.pitState, 0);
        EXPECT_EQ(c.treadPhase, -1) << "no tyre marks before the first update";
        EXPECT_EQ(c.heading, 77.0f);  // carried over, like the engine tone
        EXPECT_EQ(c.engineTone, 0.5f);
    }
    // The race takes the settings, best laps and seed it is given, its clocks
    // start at 0 and the frame counter goes on.
    EXPECT_EQ(race.settings.trackIndex, 3);
    EXPECT_EQ(race.settings.playerCount, 2);
    EXPECT_EQ(race.settings.lapCount, 7);
    EXPECT_TRUE(std::equal(std::begin(race.settings.curves), std::end(race.settings.curves),
                           std::begin(CIRCUIT_CURVES[3])));
    for (int i = 0; i < CIRCUIT_COUNT; ++i) {
        EXPECT_EQ(race.bestLapTimes[i], best[i]);
        EXPECT_EQ(race.bestLapSetBy[i], 0);
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(race.random.words[i], seed.words[i]);
    EXPECT_EQ(race.raceClock[0], 0.0);
    EXPECT_EQ(race.raceClock[1], 0.0);
    EXPECT_EQ(race.frameCounter, 1234);
}

// ---- dynamics under a player's keys ----

TEST_F(SimTest, ThrottleFromStandstillOnAStraight) {
    CarState& car = pair();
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
    CarState& car = pair();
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
    CarState& car = pair();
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
        // Player 2 drives car 2, with the other car as its rival.
        CarState& car = pair(c.player - 1);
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
        CarState& car = pair();
        place(car, 500, 0, 6);
        for (int i = 0; i < 4; ++i) car.tyreWear[i] = c.wear[i];
        frame(car, 1);
        EXPECT_NEAR(std::fabs(car.lateral), car.speed * c.factor, 1e-4);
    }
    // Steering stops at the edges.
    scriptedReset();
    scriptedSetKeyHeld(SCAN_RIGHT, true);
    CarState& car = pair();
    place(car, 500, 127, 6);
    frame(car, 1);
    EXPECT_EQ(car.lateral, 130.0f);
}

TEST_F(SimTest, AtStandstillNothingMoves) {
    customCurves[5] = 90;
    CarState& car = pair();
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
    CarState& car = pair();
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
    CarState& car = pair();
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
        useBend(c.curve);
        CarState& car = pair();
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
    useBend(100);
    CarState& car = pair();
    place(car, 500, -130, 5);
    car.tyreWear[0] = 250;
    seedRandom(race.random, 99);
    RandomState numbers = race.random;
    const double r0 = randomUniform(numbers), r1 = randomUniform(numbers);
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
        CarState& car = pair();
        CarState& rival = race.cars[1];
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
    CarState& a = pair();
    CarState& b = race.cars[1];
    place(a, 800, 0, 6);
    place(b, 800, 20, 6);
    update(a, 1);
    update(b, 1);
    EXPECT_EQ(a.speed, 0.0f);
    EXPECT_EQ(b.speed, 0.0f);
}

TEST_F(SimTest, LapCountsInTheUpdateAfterCrossingTheLine) {
    CarState& car = pair();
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
    CarState& car = pair();
    settings.lapCount = 1;
    scriptedAdvance(10);
    session.raceStartTime = 4;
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
    EXPECT_EQ(race.bestLapTimes[0], atFinish.raceTime);
    EXPECT_NEAR(race.raceClock[0], 6.04, 1e-9) << "the reading of the last racing frame stays";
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
        std::fill(std::begin(race.bestLapTimes), std::end(race.bestLapTimes), -1.0f);
        std::fill(std::begin(race.bestLapSetBy), std::end(race.bestLapSetBy), int16_t{0});
        session.names = RaceNames{};
        useCircuit(1, c.lapCount);
        race.bestLapTimes[1] = c.record;
        session.names.bestLapNames[1] = c.holder;
        session.names.cars[0] = "CARLA";
        CarState& car = pair();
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
            EXPECT_EQ(race.bestLapTimes[1], -1.0f);
            EXPECT_EQ(race.bestLapSetBy[1], 0);
            continue;
        }
        EXPECT_EQ(race.bestLapTimes[1], c.recordAfter) << "record " << c.record;
        EXPECT_EQ(bestLapHolder(race, session.names, 1), c.holderAfter) << "record " << c.record;
        for (int i = 0; i < CIRCUIT_COUNT; ++i)
            if (i != 1) {
                EXPECT_EQ(race.bestLapTimes[i], -1.0f);
                EXPECT_EQ(race.bestLapSetBy[i], 0);
            }
    }
}

TEST_F(SimTest, BetterFinisherReplacesTheRivalsRecordOfTheSameRace) {
    useCircuit(0, 2);
    CarState& first = pair();
    CarState& second = race.cars[1];
    session.names.cars[0] = "FIRST";
    session.names.cars[1] = "SECOND";
    first.lapsDone = second.lapsDone = 2;
    first.raceTime = 80;   // average 40
    second.raceTime = 70;  // average 35, finished later on a faster clock
    update(first, 1);
    EXPECT_EQ(bestLapHolder(race, session.names, 0), "FIRST");
    update(second, 0);
    update(first, 1);  // the repeated check does not bring the old record back
    EXPECT_EQ(race.bestLapTimes[0], 35.0f);
    EXPECT_EQ(bestLapHolder(race, session.names, 0), "SECOND");
}

TEST_F(SimTest, AverageIsComparedUnroundedWithTheStoredRecord) {
    // Both cars at 100.1 s over 7 laps: the first stores its average as a
    // float, 14.3000002; the second car's average, 14.2999998 unrounded, is
    // below that and takes the record, though it stores the same float.
    useCircuit(0, 7);
    CarState& first = pair();
    CarState& second = race.cars[1];
    session.names.cars[0] = "FIRST";
    session.names.cars[1] = "SECOND";
    first.lapsDone = second.lapsDone = 7;
    first.raceTime = second.raceTime = 100.1f;
    const double average = static_cast<double>(100.1f) / 7;
    ASSERT_LT(average, static_cast<double>(static_cast<float>(average)));
    update(first, 1);
    EXPECT_EQ(race.bestLapTimes[0], 14.3000002f);
    EXPECT_EQ(bestLapHolder(race, session.names, 0), "FIRST");
    update(second, 1);
    EXPECT_EQ(race.bestLapTimes[0], 14.3000002f);
    EXPECT_EQ(bestLapHolder(race, session.names, 0), "SECOND");
    // Each later frame checks both cars again, car 1 first: the record ends
    // every frame with the second car.
    for (int i = 0; i < 3; ++i) {
        update(first, 1);
        update(second, 1);
        EXPECT_EQ(race.bestLapTimes[0], 14.3000002f);
        EXPECT_EQ(bestLapHolder(race, session.names, 0), "SECOND");
    }
}

TEST_F(SimTest, HeadingAndRoadPhaseFollowSpeedAndCurve) {
    customCurves[1] = 50;
    CarState& car = pair();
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

// The sprite's tyre marks are drawn from the wear and the tread phase the
// car's last update left: the frame counter while it moves, 0 standing.
TEST_F(SimTest, TreadPhaseFollowsTheFrameWhileTheCarMovesAndStandsAtZero) {
    CarState& car = pair();
    place(car, 500, 0, 5);
    EXPECT_EQ(car.treadPhase, -1);
    frame(car, 1);
    EXPECT_EQ(car.treadPhase, 0);  // updated in frame 0
    race.frameCounter = 7;
    update(car, 1);
    EXPECT_EQ(car.treadPhase, 7);
    car.speed = 0;
    race.frameCounter = 13;
    update(car, 1);
    EXPECT_EQ(car.treadPhase, 0);
    // A finished car is no longer updated: its marks stay as they were.
    place(car, 500, 0, 5);
    update(car, 1);
    EXPECT_EQ(car.treadPhase, 13);
    car.lapsDone = settings.lapCount;
    race.frameCounter = 20;
    update(car, 1);
    EXPECT_EQ(car.treadPhase, 13);
}
