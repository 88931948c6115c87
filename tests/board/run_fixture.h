// Board runs driven in the simulation alone: a time trial set up as a board
// sets one up, driven by the trial fixture's plain driver for a number of
// laps, kept as the game records it, with the race clock moving a frame's
// time a frame.
#pragma once
#include <string>
#include <vector>

#include "board/board_run.h"
#include "record/recording.h"
#include "trial/lap_fixture.h"

#ifndef RAVOLTA_VERSION
#define RAVOLTA_VERSION "0"
#endif

inline RunConditions fixtureConditions(int16_t track = 0, int16_t laps = 3, uint64_t seed = 7) {
    RunConditions c;
    c.track = track;
    c.laps = laps;
    seedRandom(c.seed, seed);
    return c;
}

// `laps` whole laps below `topSpeed`, ending as the last crosses the line.
inline Recording drivenRun(const RunConditions& conditions, float laps, float topSpeed = 7.0f,
                           const std::string& name = "Tess") {
    Recording run;
    run.gameVersion = RAVOLTA_VERSION;
    run.start = boardRunStart(conditions);
    run.names.cars[0] = name;
    run.names.cars[1] = "";
    Race race = run.start;
    double clock = 0;
    for (int i = 0; i < 40000 && race.cars[0].lapsDone < laps; ++i) {
        FrameInput input;
        input.inputs[0] = keepToTheMiddle(race.cars[0], topSpeed);
        input.raceClock[0] = clock;
        stepRace(race, input);
        run.frames.push_back(recordedFrame(race, input, 1764, false));
        clock += 0.04;
    }
    return run;
}

inline std::vector<FrameLap> lapsOf(const Recording& run) {
    bool onLine = false;
    return timeRunLaps(run.start, run.frames, onLine);
}

inline RunFault verifyBytes(const std::string& bytes, const std::vector<FrameLap>& claim, VerifiedRun& out) {
    return verifyRun(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), {RAVOLTA_VERSION}, claim, out);
}
