// A recorded race as the theatre's list shows it: when it was raced, the
// circuit, the laps, the drivers, who won and in what time, or what is wrong
// with the file. Pure text from the race as it started and as it ended.
#pragma once
#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include "sim/race.h"

struct RaceResult {
    int winner = -1;    // the car that finished first, -1 when none finished
    bool deadHeat = false;  // both finished in the same time
    float time = 0;     // the winner's race time
    int lap = 0;        // unfinished: the lap the leader was on
};

// Who won: the first car over the line after the last lap, by its race time.
RaceResult raceResult(const Race& end);

struct RaceSummary {
    std::string fileName;
    std::tm when{};          // local time the race was recorded
    bool damaged = false;    // nothing of it can be played
    std::string problem;     // damaged: what is wrong
    bool cut = false;        // it stops short of where the race was left
    size_t frames = 0;
    double seconds = 0;      // the race clock at its last frame (raceClockAfter)
    Race start{};
    Race end{};
    RaceNames names;
};

// One line of the list, at most `width` characters:
// "26 Dec 09:02 C1 4L Robot 2:44.08".
std::string summaryItem(const RaceSummary& summary, size_t width);
// The lines about one recording, each at most `width` characters.
std::vector<std::string> summaryDetails(const RaceSummary& summary, size_t width);

// A race time as the list shows it: minutes, seconds and hundredths.
std::string summaryTime(float seconds);
