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
        servicePitLane(settings, car);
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
        servicePitLane(settings, car);
        ASSERT_LE(car.fuel, FULL_TANK);
    }
    EXPECT_EQ(car.fuel, FULL_TANK);
    for (float w : car.tyreWear) EXPECT_EQ(w, 0.0f);
    servicePitLane(settings, car);
    for (float w : car.tyreWear) EXPECT_EQ(w, 0.0f);
}

TEST_F(SimTest, PlayerStandingInThePitIsServicedThroughItsUpdate) {
    useCircuit(0, 5);
    CarState& car = pair();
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
        CarState& car = pair();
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
        CarState& car = pair();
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

TEST_F(SimTest, ComputerHeadingForThePitSteersAtNoLessThanHalfStrength) {
    // Heading for the pit it brakes to 1 and steers right by its speed,
    // weakened by the wear of its left tyres as everywhere else, but never
    // below half strength. Circuit 0's pit lane lies in a bend of -230,
    // whose drift at speed 1 is 0.207 to the right.
    useCircuit(0, 5);
    struct Case {
        float wear0, wear1, steer;
    };
    const Case cases[] = {{0, 0, 1}, {64, 64, 0.75f}, {128, 128, 0.5f}, {255, 255, 0.5f}, {255, 100, 0.5f}};
    for (const Case& c : cases) {
        CarState& car = pair();
        place(car, 1250, -100, 1);
        car.fuel = 1000;
        car.lapsDone = 1;
        car.tyreWear[0] = c.wear0;
        car.tyreWear[1] = c.wear1;
        frame(car, 0);
        EXPECT_EQ(car.speed, 1.0f);
        EXPECT_EQ(car.engineTone, 0.5f);
        EXPECT_NEAR(car.lateral, -100 + 0.207f + c.steer, 1e-4) << c.wear0 << " " << c.wear1;
    }
    // On worn-out tyres from the far edge it still gets to the stand: at
    // 2/512 of full strength it would need some 66,000 frames to cross.
    CarState& car = pair();
    place(car, 1201, -130, 5);
    car.fuel = 1000;
    car.lapsDone = 1;
    car.tyreWear[0] = car.tyreWear[1] = 255;
    for (int i = 0; i < 1000 && car.pitState == 0 && car.lapsDone == 1; ++i) frame(car, 0);
    EXPECT_EQ(car.pitState, 1);
    EXPECT_EQ(car.lateral, 130.0f);
    EXPECT_GT(car.lapPos, 1350.0f);
}

TEST_F(SimTest, ComputerAcceleratesToExactlyTenOnAStraight) {
    CarState& car = pair();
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
    CarState& car = pair();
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
    // it. Standing there, it steers by its setting-off speed instead, worn
    // tyres or not, and gets away: on a straight even on worn-out tyres, at
    // the outer edge of a bend on good ones.
    struct Case {
        float lateral, curve, wear;
    };
    const Case cases[] = {{130, 0, 255}, {-130, 0, 255}, {-130, 180, 0}, {130, -180, 0}};
    for (const Case& c : cases) {
        useBend(c.curve);
        CarState& car = pair();
        place(car, 300, c.lateral, 0);
        car.tyreWear[0] = car.tyreWear[1] = c.wear;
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
    CarState& car = pair();
    place(car, 300, 129.99f, 0);
    frame(car, 0);
    EXPECT_EQ(car.lateral, 129.99f);
}

TEST_F(SimTest, ComputerStopsAcceleratingWhereTheDriftReachesItsSpeed) {
    // In the left-hand bend of -230 the drift, outward to the right, equals
    // the speed at 5 / 1.035, about 4.831: from there on it stops
    // accelerating. In the right-hand bend of 230 the drift is as large but
    // negative, never above the speed, and it accelerates at any speed.
    struct Case {
        float bend, speed, after;
    };
    const Case cases[] = {{-230, 4.82f, 4.92f}, {-230, 4.84f, 4.84f}, {-230, 6, 6}, {-230, 9.5f, 9.5f},
                          {-230, 0.5f, 0.6f},   {230, 4.84f, 4.94f},  {230, 6, 6.1f}, {230, 9.5f, 9.6f}};
    for (const Case& c : cases) {
        useBend(c.bend);
        CarState& car = pair();
        place(car, 1000, c.bend < 0 ? -50.0f : 50.0f, c.speed);
        frame(car, 0);
        EXPECT_NEAR(car.speed, c.after, 1e-5) << "bend " << c.bend << " speed " << c.speed;
        EXPECT_EQ(car.drift > 0, c.bend < 0) << "bend " << c.bend;
    }
    // With the curve still easing in, drift is smaller and it speeds up.
    useBend(-230);
    CarState& car = pair();
    place(car, 1000, -50, 6);
    car.curve = -100;
    frame(car, 0);
    EXPECT_NEAR(car.speed, 6.1f, 1e-5);
}

TEST_F(SimTest, ComputerHoldsALeftHandBendAndSlidesThroughARightHandOne) {
    struct Watch {
        float slowest = 10, fastest = 0, lapPosAt100 = 0;
    };
    auto drive = [this](float bend, CarState& after) {
        useBend(bend);
        CarState& car = pair();
        place(car, 100, 0, 10);
        car.curve = 0;
        Watch w;
        for (int i = 0; i < 600; ++i) {
            frame(car, 0);
            if (i == 100) w.lapPosAt100 = car.lapPos;
            if (i >= 100) {
                w.slowest = std::min(w.slowest, car.speed);
                w.fastest = std::max(w.fastest, car.speed);
            }
        }
        after = car;
        return w;
    };
    // A long left-hand bend of -180 entered at full speed: the drift (16.2
    // outward at speed 10) carries the car to the outer edge, which slows
    // it. From then on it goes no faster than 6.2, the first speed whose
    // drift (6.23) is as large as its steering, and touches the outer edge
    // only now and then, wearing its right tyres a little.
    CarState left;
    const Watch l = drive(-180, left);
    EXPECT_NEAR(l.fastest, 6.2f, 1e-4);
    EXPECT_GE(l.slowest, 5.2f - 1e-4f);
    EXPECT_GT(left.tyreWear[2] + left.tyreWear[3], 0.0f);
    EXPECT_LT(left.tyreWear[2] + left.tyreWear[3], 160.0f);
    EXPECT_EQ(left.tyreWear[0] + left.tyreWear[1], 0.0f);
    // In the right-hand bend of 180 it never holds back: it slides into the
    // left edge again and again and wears out its left tyres, which weaken
    // all its steering, down to 2/512. Then it can hold the bend only at a
    // crawl: the edge takes it down to 0.1 now and then, and it goes on at
    // well under a fifth of its speed on a straight.
    CarState right;
    const Watch r = drive(180, right);
    EXPECT_EQ(right.tyreWear[0], 255.0f);
    EXPECT_EQ(right.tyreWear[1], 255.0f);
    EXPECT_EQ(right.tyreWear[2] + right.tyreWear[3], 0.0f);
    EXPECT_LE(r.slowest, 0.1f + 1e-4f);
    EXPECT_LE(r.fastest, 5.1f + 1e-4f);
    const float covered = right.lapPos - r.lapPosAt100;
    EXPECT_GT(covered, 150.0f);
    EXPECT_LT(covered, 500 * 2.2f / 5);
}

TEST_F(SimTest, ComputerSteersTowardTheDriftWithinARandomBand) {
    useBend(60);
    CarState& car = pair();
    place(car, 100, 100, 10);
    // Far right of its target: it steers left at full strength every frame.
    frame(car, 0);
    const float drift = -(60 * 0.0045f) * (10 * 10 / 5.0f);
    EXPECT_NEAR(car.lateral, 100 + drift - 10, 1e-3);
    // Steering right too weakens with the wear of its left tyres, down to
    // 2/512 of full strength; the right tyres play no part.
    struct Wear {
        float tyres[4];
        float steer;
    };
    const Wear wear[] = {{{64, 64, 0, 0}, 7.5f},
                         {{128, 128, 0, 0}, 5},
                         {{255, 200, 0, 0}, 10 * (1 - 455 / 512.0f)},
                         {{255, 255, 255, 255}, 10 * 2 / 512.0f},
                         {{0, 0, 200, 200}, 10},
                         {{10, 0, 255, 255}, 10 * (1 - 10 / 512.0f)}};
    for (const Wear& w : wear) {
        place(car, 100, -100, 10);
        std::copy(std::begin(w.tyres), std::end(w.tyres), car.tyreWear);
        frame(car, 0);
        EXPECT_NEAR(car.lateral, -100 + drift + w.steer, 1e-3) << "wear " << w.tyres[0] << " " << w.tyres[2];
    }
}

TEST_F(SimTest, ComputerBurnsFuelWhileDrivingAndNoneInThePit) {
    CarState& car = pair();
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
    CarState& car = pair();
    CarState& rival = race.cars[1];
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
        CarState& car = pair();
        CarState& rival = race.cars[1];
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
