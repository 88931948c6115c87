// Rollback of an online race: the per-frame inputs of both cars, prediction
// of the other side's input, and running frames again when its real input
// differs. The rollback keeps no game state of its own: it asks its owner,
// through a record of functions, to save the game before a frame, to load
// it back, and to advance it by a frame, and tells it when a frame's
// inputs are final. No network here: the caller hands in what arrived and
// sends what this side typed. The sync test runs a game's save, load and
// advance against each other with every frame rolled back.
#pragma once
#include <cstdint>

#include "sim/driving_input.h"

// Never more than this many frames past the last confirmed frame.
constexpr int32_t MAX_ROLLBACK = 8;
// Frames of inputs kept; more than the window and what the other side may
// still lack of ours. The owner's saved states are asked for no further back.
constexpr int32_t ROLLBACK_HISTORY = 64;
constexpr double NET_FRAME_SECONDS = 0.04;

// One frame's driving inputs: car 1's (the host's) and car 2's.
struct FrameInputs {
    DrivingInput cars[2];
};

// What the rollback asks of the game it runs. `save` keeps the game as it
// stands as the state before `frame`; `load` puts back the state saved
// before `frame` (saved since the rollback started, and never more than
// ROLLBACK_HISTORY - 1 frames back); `advance` runs `frame` from the game
// as it stands. `confirmed` says that `frame` was run with both real
// inputs and will not be run again: the state saved before frame + 1
// follows from it. `hash` (only the sync test asks) is a hash of the game
// as it stands.
struct RollbackGame {
    void* context = nullptr;
    void (*save)(void* context, int32_t frame) = nullptr;
    void (*load)(void* context, int32_t frame) = nullptr;
    void (*advance)(void* context, int32_t frame, const FrameInputs& inputs) = nullptr;
    void (*confirmed)(void* context, int32_t frame, const FrameInputs& inputs) = nullptr;
    uint64_t (*hash)(void* context) = nullptr;
};

struct RollbackStats {
    int32_t rollbacks = 0;
    int64_t depthSum = 0;
    int32_t depthMax = 0;
    int32_t lastDepth = 0;  // of the last catch-up, 0 when it ran nothing again
};

struct Rollback {
    RollbackGame game;
    int localCar = 0;           // 0: this side drives car 1 (host), 1: car 2
    int32_t nextFrame = 0;      // frames run so far
    int32_t remoteKnown = -1;   // last frame whose remote input is here
    int32_t confirmed = -1;     // last frame run with both real inputs
    int32_t rerunFrom = -1;     // first frame to run again, -1: none
    DrivingInput inputs[2][ROLLBACK_HISTORY];   // by car, frame % history
    DrivingInput usedRemote[ROLLBACK_HISTORY];  // what the last run of a frame took
    RollbackStats stats;
};

// Starts at frame 0 from the game as it stands (saved as the state before
// frame 0).
void startRollback(Rollback& rollback, const RollbackGame& game, int localCar);
// Whether the next frame would stay within the window.
bool rollbackCanAdvance(const Rollback& rollback);
// Takes the other side's inputs for frames first .. first + count - 1.
// Returns false when they cannot be true (frames beyond what it can have
// run); frames already known are skipped, a gap is not filled.
bool addRemoteInputs(Rollback& rollback, int32_t first, int32_t count, const DrivingInput* inputs);
// Whether a frame the other side says it runs next can be true.
bool remoteFramePlausible(const Rollback& rollback, int32_t frame);
// Runs the game again from the first frame whose prediction proved wrong,
// and moves the confirmed frame up, telling the owner of each frame that
// became confirmed, in order.
void catchUpRollback(Rollback& rollback);
// Runs the next frame with this side's input and the other side's
// prediction (its last known input); returns the inputs it ran with.
FrameInputs advanceRollback(Rollback& rollback, const DrivingInput& localInput);
// This side's input of a frame still kept, for sending.
const DrivingInput& localInputAt(const Rollback& rollback, int32_t frame);

// The sync test: runs `count` frames of `inputs` (both known at once, this
// side car 1) through the game's callbacks and, after every frame, has the
// rollback go back `distance` frames (to the state saved then, as a wrong
// prediction would) and run them again, comparing the game's hash after
// each frame run again with its hash after the first run. Returns the
// first frame that came out different, or -1 when none did.
int32_t syncTestRollback(const RollbackGame& game, const FrameInputs* inputs, int32_t count, int32_t distance);
