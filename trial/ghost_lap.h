// A lap to race against: what it takes to run it again exactly (the race as
// the lap began and each frame's input), which car drove it and who, and
// its times. Found in any race run from its start and inputs (a recording),
// or kept as a time trial's lap is driven.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/race.h"
#include "trial/lap_times.h"

// One frame of a lap: the input the step took (the race-clock readings as
// the cars' updates took them), and what a playback of it paces by.
struct LapFrame {
    FrameInput input;
    int32_t soundFrames = 0;
    bool pausedBefore = false;
};

struct GhostLap {
    Race start;     // the race as the lap began
    int car = 0;    // the car whose lap it is
    std::vector<LapFrame> frames;  // the last one crosses the line
    LapTimes times;
    std::string driver;  // its driver's name, without the trailing blanks
    // What its picture is drawn with when it is played back: the race's
    // names and the generator state of its sky.
    RaceNames names;
    RandomState skySeed{};
};

// Runs the lap again from its start and times it. False when its frames do
// not make exactly one whole lap of its car, crossing the line on the last.
bool timeGhostLap(GhostLap& lap);

// The fastest whole lap a player drove (car 1, and car 2 in a race of two
// players) in the race run from `start` with `frames`; a lap starts at the
// race's start or where the one before it ended. False when there is none.
bool findFastestLap(const Race& start, const std::vector<LapFrame>& frames, const RaceNames& names,
                    const RandomState& skySeed, GhostLap& out);


// The run's fastest time-trial lap of each circuit, kept whether or not the
// player's files are (they keep it between runs).
struct TrialBests {
    GhostLap laps[CIRCUIT_COUNT];
    bool have[CIRCUIT_COUNT] = {false, false, false, false};
};
