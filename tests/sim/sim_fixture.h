// Shared set-up for the simulation tests: a fresh race on a clean clock and
// keys, a custom circuit when a test needs one, cars placed anywhere on it,
// and frames whose input is read from the keys and the timer as the
// program's frame loop reads it.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "shell/base/platform.h"
#include "shell/base/platform_scripted.h"
#include "shell/base/random.h"
#include "shell/game.h"
#include "shell/race_loop.h"
#include "sim/car.h"
#include "sim/circuits.h"
#include "sim/race.h"

class SimTest : public ::testing::Test {
protected:
    // The keys are the run's (the defaults); the race and its clock start
    // are the session's.
    std::unique_ptr<RunState> run = std::make_unique<RunState>();
    RaceSession session;
    Race& race = session.race;
    RaceSettings& settings = session.race.settings;
    // The curvature of each segment of the race's circuit, for a test to bend.
    float (&customCurves)[MAX_SEGMENTS] = session.race.settings.curves;

    void SetUp() override {
        scriptedReset();
        race = Race{};
        seedRandom(race.random, 12345);
        settings.playerCount = 1;
        settings.lapCount = 100;
        useStraight(24);
    }

    void TearDown() override { scriptedReset(); }

    // A circuit of `count` segments, all straight unless a test bends one.
    void useStraight(int count) { useBend(0.0f, count); }

    // A circuit of `count` segments with every one bent by `curve`.
    void useBend(float curve, int count = 24) {
        for (float& c : settings.curves) c = curve;
        settings.segmentCount = static_cast<int16_t>(count);
        settings.trackLength = static_cast<int16_t>(count * 100);
        settings.trackIndex = 0;
    }

    void useCircuit(int index, int laps) {
        selectCircuit(settings, static_cast<int16_t>(index));
        settings.lapCount = static_cast<int16_t>(laps);
    }

    // Puts a car at lapPos with the segment fields to match and the curve of
    // that segment already reached.
    void place(CarState& car, float lapPos, float lateral, float speed) {
        const float segment = std::floor(lapPos / 100.0f);
        car.lapPos = lapPos;
        car.segment = segment;
        car.segmentPos = lapPos - segment * 100.0f;
        car.lateral = lateral;
        car.speed = speed;
        car.curve = settings.curves[static_cast<int>(segment)];
        if (car.fuel == 0) car.fuel = FULL_TANK;
    }

    // Both cars fresh, race.cars[carIndex] at the start line; the other one
    // (its rival) is parked far off to the side so it never gets in the way
    // unless a test moves it. Returns the car.
    CarState& pair(int carIndex = 0) {
        race.cars[0] = CarState{};
        race.cars[1] = CarState{};
        race.cars[0].player = 1;
        race.cars[1].player = 2;
        CarState& car = race.cars[carIndex];
        place(car, 0, 0, 0);
        place(race.cars[1 - carIndex], 0, -1000, 0);
        return car;
    }

    int indexOf(const CarState& car) const { return &car == &race.cars[1] ? 1 : 0; }

    // One car's update with this frame's input read from the keys and the
    // timer, as the program's frame loop reads it.
    void update(const CarState& car, int16_t humanControlled) {
        updateCar(race, indexOf(car), humanControlled, localFrameInput(*run, session));
    }

    // One frame the way the program runs it: update, then the clock and the counter move on.
    void frame(const CarState& car, int16_t humanControlled) {
        update(car, humanControlled);
        scriptedAdvance(FRAME_PERIOD);
        race.frameCounter += 1;
    }
};
