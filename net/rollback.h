// Rollback of an online race: the per-frame inputs of both cars, a copy of
// the race before every recent frame, prediction of the other side's input,
// and running frames again when its real input differs. No network here:
// the caller hands in what arrived and sends what this side typed.
#pragma once
#include <cstdint>

#include "sim/race.h"

// Never more than this many frames past the last confirmed frame.
constexpr int32_t MAX_ROLLBACK = 8;
// Frames of inputs and states kept; more than the window and what the other
// side may still lack of ours.
constexpr int32_t ROLLBACK_HISTORY = 64;
constexpr double NET_FRAME_SECONDS = 0.04;

// One frame's input as both machines give it: the race clock is the frame
// number times 0.04 s for both cars.
FrameInput onlineFrameInput(int32_t frame, const DrivingInput& car1Input, const DrivingInput& car2Input);

struct RollbackStats {
    int32_t rollbacks = 0;
    int64_t depthSum = 0;
    int32_t depthMax = 0;
    int32_t lastDepth = 0;  // of the last catch-up, 0 when it ran nothing again
};

struct Rollback {
    int localCar = 0;           // 0: this side drives car 1 (host), 1: car 2
    int32_t nextFrame = 0;      // frames run so far
    int32_t remoteKnown = -1;   // last frame whose remote input is here
    int32_t confirmed = -1;     // last frame run with both real inputs
    int32_t rerunFrom = -1;     // first frame to run again, -1: none
    DrivingInput inputs[2][ROLLBACK_HISTORY];   // by car, frame % history
    DrivingInput usedRemote[ROLLBACK_HISTORY];  // what the last run of a frame took
    Race before[ROLLBACK_HISTORY];              // the race before frame f
    RollbackStats stats;
};

// Starts at frame 0 from `race` as it stands.
void startRollback(Rollback& rollback, const Race& race, int localCar);
// Whether the next frame would stay within the window.
bool rollbackCanAdvance(const Rollback& rollback);
// Takes the other side's inputs for frames first .. first + count - 1.
// Returns false when they cannot be true (frames beyond what it can have
// run); frames already known are skipped, a gap is not filled.
bool addRemoteInputs(Rollback& rollback, int32_t first, int32_t count, const DrivingInput* inputs);
// Runs `race` again from the first frame whose prediction proved wrong, and
// moves the confirmed frame up. Calls onConfirmed(context, frame, race after
// it) for each frame that became confirmed, in order.
using ConfirmedFrame = void (*)(void* context, int32_t frame, const Race& after);
void catchUpRollback(Rollback& rollback, Race& race, ConfirmedFrame onConfirmed, void* context);
// Runs the next frame of `race` with this side's input and the other side's
// prediction (its last known input).
void advanceRollback(Rollback& rollback, Race& race, const DrivingInput& localInput);
// This side's input of a frame still kept, for sending.
const DrivingInput& localInputAt(const Rollback& rollback, int32_t frame);
