// A run for the boards: a whole time trial from its set-up, in the recording
// format, and what a board makes of it. The set-up a board run must have
// (the game's time trial on a circuit, for a lap count, from a seed), its
// laps timed by their frames at 25 a second (never by the race-clock
// readings the run carries), the checks of those readings against the
// frames, and the verification that runs the whole run again with the
// game's own step and accepts it only when it gives exactly the laps
// claimed. The game and the board service use the same code, so a run
// either side timed is timed alike on the other.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "record/recording.h"
#include "sim/race.h"
#include "trial/ghost_lap.h"

// The largest run a board reads: about 25 minutes of frames.
constexpr size_t MAX_RUN_BYTES = 1u << 20;
// Lap counts a board keeps: 1 to 99, and the endless trial (0 on a board).
constexpr int16_t MAX_BOARD_LAPS = 99;
constexpr int32_t FRAMES_PER_SECOND = 25;
// How far the readings may run ahead of the frames before the run counts as
// slowed down: two seconds, and 5 % of its length (late frames on a busy
// machine, or a browser's page that paces a little slow; a game slowed to
// drive with more care is slowed by more). Behind them by more than half a
// second, they were made up.
constexpr double CLOCK_AHEAD_SECONDS = 2.0;
constexpr double CLOCK_AHEAD_SHARE = 0.05;
constexpr double CLOCK_BEHIND_SECONDS = 0.5;

// What a run starts from, which the board hands out in a ticket.
struct RunConditions {
    int16_t track = 0;
    int16_t laps = 1;  // as the race holds it: ENDLESS_LAPS for the endless trial
    RandomState seed{};
};

// The race a board run starts from: the game's time trial as its set-up
// makes it (car 1 alone at the line, the circuit, the laps, the seed; the
// best laps none).
Race boardRunStart(const RunConditions& conditions);
// The conditions a race was set up with, when it is a board run's start.
RunConditions conditionsOf(const Race& start);
// A board's lap count for a race's (0 for the endless trial), and back.
int16_t boardLaps(int16_t raceLaps);
int16_t raceLaps(int16_t boardLaps);
bool isBoardLapCount(int16_t raceLaps);

// One lap as its frames time it: the frames from the lap's start to the
// line, and to the entry of each segment after the first (0 where the lap
// did not enter it).
struct FrameLap {
    int32_t frames = 0;
    int32_t splits[MAX_SEGMENTS] = {};
    bool pad = false;  // a pad drove any frame of it
    bool operator==(const FrameLap& other) const;
};

// Every whole lap of car 1 in the run from `start` with `frames`, as their
// frames time them; `endsOnLine` is whether the last frame crossed the line.
std::vector<FrameLap> timeRunLaps(const Race& start, const std::vector<RecordedFrame>& frames, bool& endsOnLine);
// The fastest of them (the earliest of equals); -1 for none.
int fastestLapIndex(const std::vector<FrameLap>& laps);
// A lap's time in seconds, as the boards show it.
double lapSeconds(int32_t frames);

// The laps as one line of text: the claim a submission signs and sends.
// Each lap "FRAMES:S1,S2,...", the laps joined by ';'.
std::string claimText(const std::vector<FrameLap>& laps);

enum class RunFault {
    NONE,
    TOO_LARGE,        // more than MAX_RUN_BYTES
    DAMAGED,          // not a whole recording: cut, padded or changed bytes
    UNKNOWN_VERSION,  // recorded by a game whose rules the board does not hold
    NOT_A_TRIAL,      // its start is not a board run's set-up
    CHANGED_INPUTS,   // inputs a time trial never gives (car 2's, its clock)
    CLOCK_AHEAD,      // its readings ran ahead of its frames: slowed down
    CLOCK_BEHIND,     // its readings fell behind its frames or went back
    NOT_ON_LINE,      // it does not end as a lap crosses the line
    NO_LAP,           // no whole lap in it
    WRONG_CLAIM,      // the laps claimed are not those the run gives
};
// The answer's words for a fault.
const char* runFaultText(RunFault fault);

// What a verified run is.
struct VerifiedRun {
    std::string gameVersion;
    RunConditions conditions;
    std::vector<FrameLap> laps;
    int fastest = -1;        // the board's entry: the run's fastest lap
    int32_t frameCount = 0;  // the whole run's
    GhostLap lap;            // the fastest lap, to be raced and watched
    std::string detail;      // what the fault was, more closely
};

// Decodes, checks and runs the run again. `knownVersions` are the game
// versions whose rules this build holds (its own); the claim must be the
// run's laps exactly. On a fault `out.detail` says what was found.
RunFault verifyRun(const uint8_t* data, size_t size, const std::vector<std::string>& knownVersions,
                   const std::vector<FrameLap>& claim, VerifiedRun& out);

// A lap as a recording of that one lap (the race as it began, its frames, the
// end mark), as the game keeps its best laps, recorded by `gameVersion`.
std::string encodeLapRecording(const GhostLap& lap, const std::string& gameVersion);
// A whole run as the game records it.
std::string encodeRun(const Recording& run);
// A lap's frame as a recording keeps it.
RecordedFrame recordedOfLapFrame(const LapFrame& frame);
