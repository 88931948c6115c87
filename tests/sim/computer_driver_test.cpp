// The pit-lane service and the computer driver: its speed rules, steering,
// fuel use and the pit-stop states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>

#include "sim_fixture.h"
#include "sim/computer_driver.h"

TEST_F(SimTest, PitServiceOnlyAtTheStandInTheLastTwoSegments) {
    struct Case {
        float lapPos, lateral, speed;
        bool serviced;
    };
    // Circuit 0: the pit lane runs from 1200 to 1400.
    const Case cases[] = {
        {1200, 130, 0, true},     {1199.99f, 130, 0, false}, {1400, 130, 0, true},
        {1400.5f, 130, 0, false}, {1300, 129.9f, 0, false},  {1300, 130, 0.1f, false},
        {1300, -130, 0, false},   {50, 130, 0, false},
    };
    useCircuit(0, 5);
    for (const Case& c : cases) {
        CarState car;
        car.lapPos = c.lapPos;
        car.lateral = c.lateral;
        car.speed = c.speed;
        car.fuel = 1000;
        car.tyreWear[0] = 10;
        car.tyreWear[3] = 0.5f;
        servicePitLane(car);
        EXPECT_EQ(car.fuel, c.serviced ? 1010.0f : 1000.0f) << "lapPos " << c.lapPos;
        EXPECT_EQ(car.tyreWear[0], c.serviced ? 9.0f : 10.0f) << "lapPos " << c.lapPos;
        EXPECT_EQ(car.tyreWear[3], c.serviced ? 0.0f : 0.5f) << "lapPos " << c.lapPos;
        EXPECT_EQ(car.tyreWear[1], 0.0f);
    }
}

TEST_F(SimTest, FullTankStillGetsItsTyresRenewed) {
    useCircuit(1, 5);
    CarState car;
    car.lapPos = 2350;
    car.lateral = 130;
    car.fuel = 4995;
    for (float& w : car.tyreWear) w = 255;
    for (int i = 0; i < 255; ++i) {
        servicePitLane(car);
        ASSERT_LE(car.fuel, FULL_TANK);
    }
    EXPECT_EQ(car.fuel, FULL_TANK);
    for (float w : car.tyreWear) EXPECT_EQ(w, 0.0f);
    servicePitLane(car);
    for (float w : car.tyreWear) EXPECT_EQ(w, 0.0f);
}

TEST_F(SimTest, PlayerStandingInThePitIsServicedThroughItsUpdate) {
    useCircuit(0, 5);
    CarState car, rival;
    pair(car, rival);
    place(car, 1300, 130, 0);
    car.fuel = 100;
    car.tyreWear[2] = 20;
    for (int i = 0; i < 10; ++i) frame(car, 1);
    // +10 a frame, less the 0.1 every car burns with its engine running.
    EXPECT_NEAR(car.fuel, 100 + 10 * 9.9, 1e-3);
    EXPECT_EQ(car.tyreWear[2], 10.0f);
    EXPECT_EQ(car.pitState, 0);
}

TEST_F(SimTest, ComputerLeavesThePitWithFuelForTheLapsToCome) {
    struct Case {
        int16_t lapCount;
        float lapsDone;
        float startFuel;
        float leaveFuel;
    };
    // Circuit 0 is 1400 long: three laps to go, counting this one, need 2800.
    const Case cases[] = {{5, 2, 2000, 2800}, {10, 2, 2000, 5000}, {5, 3, 1390, 1400}};
    for (const Case& c : cases) {
        useCircuit(0, c.lapCount);
        CarState car, rival;
        pair(car, rival);
        place(car, 1380, 130, 0);
        car.pitState = 1;
        car.lapsDone = c.lapsDone;
        car.fuel = c.startFuel;
        int frames = 0;
        while (car.pitState == 1 && frames < 1000) {
            const float before = car.fuel;
            frame(car, 0);
            ++frames;
            ASSERT_EQ(car.speed, 0.0f);
            if (car.pitState == 1) {
                ASSERT_EQ(car.fuel, before + 10) << "nothing is burnt in the pit";
            }
        }
        EXPECT_EQ(car.pitState, 2);
        EXPECT_EQ(car.fuel, c.leaveFuel) << "laps " << c.lapCount;
        // Pulling out: faster by 0.1 a frame, back to the middle of the road.
        frame(car, 0);
        EXPECT_EQ(car.pitState, 2);
        EXPECT_NEAR(car.speed, 0.1f, 1e-6);
        EXPECT_NEAR(car.lateral, 130 - 0.1f, 1e-4);
        EXPECT_EQ(car.engineTone, 1.0f);
        frames = 0;
        while (car.pitState == 2 && frames < 1000) {
            frame(car, 0);
            ++frames;
            ASSERT_LE(car.speed, 10.0f);
        }
        EXPECT_EQ(car.pitState, 0);
        EXPECT_LE(car.lateral, 0.0f);
    }
}

TEST_F(SimTest, ComputerPitsOnlyWhenLowOnFuelAndNotOnTheLastLap) {
    struct Case {
        float lapsDone;
        float fuel;
        bool stops;
    };
    const Case cases[] = {{1, 1000, true}, {4, 1000, false}, {1, 1800, false}, {3, 1399, true}};
    for (const Case& c : cases) {
        useCircuit(0, 5);
        CarState car, rival;
        pair(car, rival);
        place(car, 1100, 0, 10);
        car.lapsDone = c.lapsDone;
        car.fuel = c.fuel;
        bool stood = false;
        float stopPos = 0;
        int frames = 0;
        while (car.lapsDone == c.lapsDone && frames < 3000) {
            frame(car, 0);
            ++frames;
            if (car.pitState == 1 && !stood) {
                stood = true;
                stopPos = car.lapPos;
                EXPECT_EQ(car.lateral, 130.0f);
                EXPECT_EQ(car.speed, 0.0f);
            }
            ASSERT_GT(car.fuel, 0.0f);
        }
        EXPECT_EQ(stood, c.stops) << "laps done " << c.lapsDone << " fuel " << c.fuel;
        if (stood) {
            EXPECT_GT(stopPos, 1350.0f);
            EXPECT_LE(stopPos, 1400.0f);
            EXPECT_GE(car.fuel, (5 - c.lapsDone - 1) * 1400 - 50);
        }
    }
}

TEST_F(SimTest, ComputerAcceleratesToExactlyTenOnAStraight) {
    CarState car, rival;
    pair(car, rival);
    for (int i = 1; i <= 100; ++i) {
        frame(car, 0);
        ASSERT_EQ(car.engineTone, 1.0f);
        if (i < 100) {
            ASSERT_LT(car.speed, 10.0f) << "frame " << i;
        }
    }
    EXPECT_GT(car.speed, 10.0f);
    for (int i = 0; i < 50; ++i) {
        frame(car, 0);
        ASSERT_EQ(car.speed, 10.0f);
    }
    EXPECT_EQ(car.lateral, 0.0f);  // on its target all along
}

TEST_F(SimTest, ComputerAtStandstillDoesNotSteerThenSetsOff) {
    CarState car, rival;
    pair(car, rival);
    place(car, 300, 50, 0);
    frame(car, 0);
    EXPECT_EQ(car.lateral, 50.0f);
    EXPECT_NEAR(car.speed, 0.1f, 1e-7);
    frame(car, 0);
    EXPECT_NEAR(car.lateral, 50 - 0.1f, 1e-5);  // now it heads for the middle
}

TEST_F(SimTest, ComputerStandingAtARoadEdgeStepsOffIt) {
    // Exactly at an edge the car counts as off the road, so the edge takes
    // its speed (0.1 after setting off) away again before it can steer with
    // it. Standing there, it steers by its setting-off speed instead.
    struct Case {
        float lateral, curve;
    };
    const Case cases[] = {{130, 0}, {-130, 0}, {-130, 180}, {130, -180}};
    for (const Case& c : cases) {
        customCurves.assign(MAX_SEGMENTS, c.curve);
        useCurves(customCurves, 24);
        CarState car, rival;
        pair(car, rival);
        place(car, 300, c.lateral, 0);
        car.tyreWear[0] = car.tyreWear[1] = 255;
        frame(car, 0);
        const float inward = c.lateral > 0 ? -1.0f : 1.0f;
        EXPECT_NEAR(car.lateral, c.lateral + inward * 0.1f, 1e-5) << c.lateral << " " << c.curve;
        EXPECT_NEAR(car.speed, 0.1f, 1e-7);
        for (int i = 0; i < 100; ++i) frame(car, 0);
        EXPECT_GT(car.speed, 4.0f) << c.lateral << " " << c.curve << ": it got away";
        EXPECT_LT(std::fabs(car.lateral), 130.0f);
        EXPECT_GT(car.lapPos, 330.0f);
    }
    // Standing just inside the edge it does not steer, as anywhere else.
    CarState car, rival;
    pair(car, rival);
    place(car, 300, 129.99f, 0);
    frame(car, 0);
    EXPECT_EQ(car.lateral, 129.99f);
}

TEST_F(SimTest, ComputerStopsAcceleratingWhenTheDriftReachesItsSpeed) {
    // In a bend of 230 either way the drift's size equals the speed at
    // 5 / 1.035, about 4.831: outward to the right (+) in the left-hand bend,
    // to the left (-) in the right-hand one, and the limit is the same.
    struct Case {
        float speed, after;
    };
    const Case cases[] = {{4.82f, 4.92f}, {4.84f, 4.84f}, {6, 6}, {9.5f, 9.5f}, {0.5f, 0.6f}};
    for (const float bend : {-230.0f, 230.0f}) {
        customCurves.assign(MAX_SEGMENTS, bend);
        useCurves(customCurves, 24);
        for (const Case& c : cases) {
            CarState car, rival;
            pair(car, rival);
            place(car, 1000, bend < 0 ? -50.0f : 50.0f, c.speed);
            frame(car, 0);
            EXPECT_NEAR(car.speed, c.after, 1e-5) << "bend " << bend << " speed " << c.speed;
            EXPECT_EQ(car.drift > 0, bend < 0) << "bend " << bend;
        }
        // With the curve still easing in, drift is smaller and it speeds up.
        CarState car, rival;
        pair(car, rival);
        place(car, 1000, -50, 6);
        car.curve = bend < 0 ? -100.0f : 100.0f;
        frame(car, 0);
        EXPECT_NEAR(car.speed, 6.1f, 1e-5) << "bend " << bend;
    }
}

TEST_F(SimTest, ComputerHoldsABendOfEitherHandAtTheSpeedItCanSteer) {
    // A long bend of 180 entered at full speed: the drift (16.2 outward at
    // speed 10) carries the car to the outer edge, which slows it. From then
    // on it goes no faster than 6.2, the first speed whose drift (6.23) is as
    // large as its steering, and rides the outer edge only now and then.
    for (const float bend : {180.0f, -180.0f}) {
        customCurves.assign(MAX_SEGMENTS, bend);
        useCurves(customCurves, 24);
        CarState car, rival;
        pair(car, rival);
        place(car, 100, 0, 10);
        car.curve = 0;
        float slowest = 10, fastest = 0;
        for (int i = 0; i < 600; ++i) {
            frame(car, 0);
            if (i >= 100) {
                slowest = std::min(slowest, car.speed);
                fastest = std::max(fastest, car.speed);
            }
        }
        EXPECT_NEAR(fastest, 6.2f, 1e-4) << "bend " << bend;
        EXPECT_GE(slowest, 5.2f - 1e-4f) << "bend " << bend;
        // Only the outer tyres wear, and only a little.
        const int outer = bend > 0 ? 0 : 2, inner = bend > 0 ? 2 : 0;
        EXPECT_GT(car.tyreWear[outer] + car.tyreWear[outer + 1], 0.0f) << "bend " << bend;
        EXPECT_LT(car.tyreWear[outer] + car.tyreWear[outer + 1], 160.0f) << "bend " << bend;
        EXPECT_EQ(car.tyreWear[inner] + car.tyreWear[inner + 1], 0.0f) << "bend " << bend;
    }
}

TEST_F(SimTest, ComputerSteersTowardTheDriftWithinARandomBand) {
    customCurves.assign(MAX_SEGMENTS, 60);
    useCurves(customCurves, 24);
    CarState car, rival;
    pair(car, rival);
    place(car, 100, 100, 10);
    // Far right of its target: it steers left at full strength every frame.
    frame(car, 0);
    const float drift = -(60 * 0.0045f) * (10 * 10 / 5.0f);
    EXPECT_NEAR(car.lateral, 100 + drift - 10, 1e-3);
    // Worn tyres, on either side, leave its steering at full strength.
    const float wear[][4] = {{128, 128, 0, 0}, {255, 255, 255, 255}, {0, 0, 200, 200}};
    for (const auto& w : wear) {
        place(car, 100, -100, 10);
        std::copy(std::begin(w), std::end(w), car.tyreWear);
        frame(car, 0);
        EXPECT_NEAR(car.lateral, -100 + drift + 10, 1e-3) << "wear " << w[0] << " " << w[2];
    }
}

TEST_F(SimTest, ComputerBurnsFuelWhileDrivingAndNoneInThePit) {
    CarState car, rival;
    pair(car, rival);
    place(car, 500, 0, 10);
    frame(car, 0);
    EXPECT_NEAR(car.fuel, FULL_TANK - 2.1, 1e-3);  // 0.21 x 10
    // About one unit of fuel per unit of distance at racing speed.
    const float fuelBefore = car.fuel, posBefore = car.lapPos;
    for (int i = 0; i < 100; ++i) frame(car, 0);
    EXPECT_NEAR((fuelBefore - car.fuel) / (car.lapPos - posBefore), 0.955, 0.001);

    // The last drop empties the tank; from then on the driver does nothing
    // and the car rolls on at its speed.
    car.fuel = 1;
    frame(car, 0);
    EXPECT_EQ(car.fuel, 0.0f);
    EXPECT_EQ(car.engineTone, 0.1f);
    const float lateral = car.lateral;
    for (int i = 0; i < 10; ++i) frame(car, 0);
    EXPECT_EQ(car.speed, 10.0f);
    EXPECT_EQ(car.lateral, lateral);
    EXPECT_EQ(car.fuel, 0.0f);
}

TEST_F(SimTest, ComputerHeldBehindItsRivalCreepsAndIsStoppedAgain) {
    CarState car, rival;
    pair(car, rival);
    place(car, 1000, 0, 10);
    place(rival, 1003, 10, 0);
    for (int i = 0; i < 20; ++i) {
        frame(car, 0);
        ASSERT_EQ(car.speed, 0.0f);
        ASSERT_EQ(car.lapPos, 1000.0f);
        ASSERT_EQ(car.lateral, 0.0f);  // it never steers past
    }
    rival.lapPos = 1010;
    frame(car, 0);
    EXPECT_NEAR(car.speed, 0.1f, 1e-7);
}

TEST_F(SimTest, ComputerIsNotHeldBehindARivalThatHasFinished) {
    // The rival stands just past the line, where finishing left it.
    useCircuit(0, 5);
    struct Case {
        float rivalLaps;
        int16_t humanControlled;
        bool crosses;
    };
    // A rival still racing holds any car; a finished one holds only a player,
    // who can steer round it.
    const Case cases[] = {{5, 0, true}, {4, 0, false}, {5, 1, false}};
    for (const Case& c : cases) {
        CarState car, rival;
        pair(car, rival);
        place(car, 1398.5f, 0, 10);
        place(rival, 2.0f, 10, 0);
        car.lapsDone = 4;
        rival.lapsDone = c.rivalLaps;
        for (int i = 0; i < 5; ++i) frame(car, c.humanControlled);
        EXPECT_EQ(car.lapsDone >= 5, c.crosses) << "rival laps " << c.rivalLaps << " human " << c.humanControlled;
        if (!c.crosses) {
            EXPECT_EQ(car.lapPos, 1398.5f);
        }
    }
}
