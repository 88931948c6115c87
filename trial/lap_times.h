// A lap's times and how a time trial shows them: the clock that follows one
// car through a lap (its time at each segment it enters and at the line),
// the texts of lap times and differences, and the notes under the heads-up
// display that compare a lap with the best one, segment by segment.
#pragma once
#include <string>

#include "render/trial_view.h"
#include "sim/race.h"

// Seconds of the car's race clock from the lap's start: at the line, and on
// entering each segment after the first (splits[k] for segment k, from 1);
// -1 where the lap has not got to yet.
struct LapTimes {
    double lapTime = -1;
    double splits[MAX_SEGMENTS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                   -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

// Follows race.cars[car] through the lap it is on.
struct LapClock {
    int car = 0;
    double startClock = 0;    // the car's race clock as the lap began
    float startLapsDone = 0;  // the laps it had done then
    float segment = 0;        // the segment it was last seen in
    LapTimes times;
};

// The lap starts now, as the race stands (at its set-up, or just after the
// car crossed the line).
void startLapClock(LapClock& clock, const Race& race, int car);

enum class LapEvent { NONE, SEGMENT, LAP };
// After each step: SEGMENT when the car has entered a new segment (its
// number in `segment`), LAP when it has crossed the line (times.lapTime set;
// the next lap's clock is started by the caller).
LapEvent followLap(LapClock& clock, const Race& after, int& segment);

// "0:41.28": minutes, seconds and hundredths (rounded to the nearest).
std::string formatLapTime(double seconds);
// "+0.42" slower, "-1.10" faster, "\xF1" "0.00" level, to the hundredth.
std::string formatDifference(double seconds);
Color differenceColour(double seconds);

// The note lines: the lap raced against (a ghost), the last lap's time with
// its difference from that lap, the latest split, and what a board said.
constexpr int NOTE_RACED = 0;
constexpr int NOTE_LAP = 1;
constexpr int NOTE_SPLIT = 2;
constexpr int NOTE_BOARD = 3;

// "GHOST Ann 0:40.18", or nothing without a lap to race.
void showRacedLap(TrialView& view, const LapTimes* raced, const std::string& driver);
// On entering `segment`: "SPLIT +0.42" against the raced lap's time there.
void showSplit(TrialView& view, const LapTimes& lap, const LapTimes* raced, int segment);
// At the line: "LAP 3 0:41.28 -1.10" (no difference without a lap to race);
// the split line is cleared for the next lap.
void showLap(TrialView& view, int lapNumber, const LapTimes& lap, const LapTimes* raced);
