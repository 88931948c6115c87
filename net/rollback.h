// Rollback of an online race: the per-frame inputs of both cars, a saved
// state before every recent frame, prediction of the other side's input,
// and running frames again when its real input differs. No network here:
// the caller hands in what arrived and sends what this side typed.
#pragma once
#include <cstdint>
#include <string>

#include "net/protocol.h"
#include "shell/base/random.h"
#include "sim/car.h"
#include "sim/circuits.h"

// Never more than this many frames past the last confirmed frame.
constexpr int32_t MAX_ROLLBACK = 8;
// Frames of inputs and states kept; more than the window and what the other
// side may still lack of ours.
constexpr int32_t ROLLBACK_HISTORY = 64;
constexpr double NET_FRAME_SECONDS = 0.04;

// What a race frame changes, less the cars' sprites (redrawn by every
// update), rival links and names (never changed in a race).
struct RaceSnapshot {
    CarState cars[2];
    RandomState random;
    int32_t frameCounter = 0;
    float bestLapTimes[CIRCUIT_COUNT];
    std::string bestLapNames[CIRCUIT_COUNT];
};

void saveRaceSnapshot(RaceSnapshot& to);
void restoreRaceSnapshot(const RaceSnapshot& from);
// Both cars and the random generator, bit for bit.
uint64_t hashRaceSnapshot(const RaceSnapshot& snapshot);

// One frame of the race, as both machines run it: the race clock is the
// frame number times 0.04 s, car 1 (the host's) moves first.
void runRaceFrame(int32_t frame, const DrivingInput& car1Input, const DrivingInput& car2Input);

struct RollbackStats {
    int32_t rollbacks = 0;
    int64_t depthSum = 0;
    int32_t depthMax = 0;
    int32_t lastDepth = 0;  // of the last catch-up, 0 when it ran nothing again
};

struct Rollback {
    int localCar = 0;           // 0: this side drives car 1 (host), 1: car 2
    int32_t frameBase = 0;      // frameCounter before frame 0
    int32_t nextFrame = 0;      // frames run so far
    int32_t remoteKnown = -1;   // last frame whose remote input is here
    int32_t confirmed = -1;     // last frame run with both real inputs
    int32_t rerunFrom = -1;     // first frame to run again, -1: none
    DrivingInput inputs[2][ROLLBACK_HISTORY];  // by car, frame % history
    DrivingInput usedRemote[ROLLBACK_HISTORY];  // what the last run of a frame took
    RaceSnapshot before[ROLLBACK_HISTORY];      // the state before frame f
    RollbackStats stats;
};

extern Rollback rollback;  // the one online race; its loop writes it

// Starts at frame 0 from the state as it stands now.
void startRollback(int localCar);
// Whether the next frame would stay within the window.
bool rollbackCanAdvance();
// Takes the other side's inputs for frames first .. first + count - 1.
// Returns false when they cannot be true (frames beyond what it can have
// run); frames already known are skipped, a gap is not filled.
bool addRemoteInputs(int32_t first, int32_t count, const DrivingInput* inputs);
// Runs again from the first frame whose prediction proved wrong, and moves
// the confirmed frame up. Calls onConfirmed(frame, state after it) for each
// frame that became confirmed, in order.
void catchUpRollback(void (*onConfirmed)(int32_t frame, const RaceSnapshot& after));
// Runs the next frame with this side's input and the other side's
// prediction (its last known input).
void advanceRollback(const DrivingInput& localInput);
// The local inputs of frames from .. nextFrame - 1, for sending.
const DrivingInput& localInputAt(int32_t frame);
