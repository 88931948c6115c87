// Shared set-up for the simulation tests: a clean clock, keys, random
// sequence and best-lap record, a custom circuit when a test needs one, and
// cars placed anywhere on it.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "shell/base/platform.h"
#include "shell/base/platform_scripted.h"
#include "shell/race_state.h"
#include "shell/base/random.h"
#include "sim/car.h"
#include "sim/circuits.h"
#include "sim/driving_input.h"

class SimTest : public ::testing::Test {
protected:
    std::vector<float> customCurves;

    void SetUp() override {
        scriptedReset();
        seedRandom(12345);
        resetBestLaps();
        frameCounter = 0;
        raceStartTime = 0.0;
        raceSettings.playerCount = 1;
        raceSettings.lapCount = 100;
        useStraight(24);
    }

    void TearDown() override {
        scriptedReset();
        selectCircuit(0);
        raceSettings.lapCount = 0;
        resetBestLaps();
    }

    // A circuit of `count` segments, all straight unless a test bends one.
    void useStraight(int count) {
        customCurves.assign(MAX_SEGMENTS, 0.0f);
        useCurves(customCurves, count);
    }

    void useCurves(std::vector<float>& curves, int count) {
        raceSettings.curves = curves.data();
        raceSettings.segmentCount = static_cast<int16_t>(count);
        raceSettings.trackLength = static_cast<int16_t>(count * 100);
        raceSettings.trackIndex = 0;
    }

    void useCircuit(int index, int laps) {
        selectCircuit(static_cast<int16_t>(index));
        raceSettings.lapCount = static_cast<int16_t>(laps);
    }

    // Puts a car at lapPos with the segment fields to match and the curve of
    // that segment already reached.
    static void place(CarState& car, float lapPos, float lateral, float speed) {
        const float segment = std::floor(lapPos / 100.0f);
        car.lapPos = lapPos;
        car.segment = segment;
        car.segmentPos = lapPos - segment * 100.0f;
        car.lateral = lateral;
        car.speed = speed;
        car.curve = raceSettings.curves[static_cast<int>(segment)];
        if (car.fuel == 0) car.fuel = FULL_TANK;
    }

    // Two cars linked as rivals; the rival is parked far off to the side so
    // it never gets in the way unless a test moves it.
    void pair(CarState& car, CarState& rival) {
        car.rival = &rival;
        rival.rival = &car;
        place(car, 0, 0, 0);
        place(rival, 0, -1000, 0);
        car.player = 1;
        rival.player = 2;
    }

    // An update with the driving input read from the keys first, as the shell does.
    static void update(CarState& car, int16_t humanControlled) {
        drivingInputs[car.player == 2 ? 1 : 0] = readDrivingKeys(car.player);
        updateCar(car, humanControlled);
    }

    // One frame the way the shell runs it: update, then the clock and the counter move on.
    static void frame(CarState& car, int16_t humanControlled) {
        update(car, humanControlled);
        scriptedAdvance(FRAME_PERIOD);
        frameCounter += 1;
    }
};
