// The rollback bookkeeping: inputs by frame, prediction, and running frames
// again from the copy of the race kept before them.
#include "net/rollback.h"

#include <algorithm>

#include "net/protocol.h"

namespace {

// Frame 70 shares slot 6 with frame 6. Frames must not be negative, as the remainder would be
// negative too.
int slot(int32_t frame) { return frame % ROLLBACK_HISTORY; }

// Repeats the last input received from the other side, or no input at all before the first has
// arrived.
DrivingInput predictedRemote(const Rollback& rollback) {
    const int remote = 1 - rollback.localCar;
    return rollback.remoteKnown < 0 ? DrivingInput{} : rollback.inputs[remote][slot(rollback.remoteKnown)];
}

// Runs frame f with the inputs as known now and keeps the race after it.
void runStoredFrame(Rollback& rollback, Race& race, int32_t f) {
    const int remote = 1 - rollback.localCar;
    const DrivingInput remoteInput =
        f <= rollback.remoteKnown ? rollback.inputs[remote][slot(f)] : predictedRemote(rollback);
    // Kept so that addRemoteInputs can later compare the real input with what this run assumed.
    rollback.usedRemote[slot(f)] = remoteInput;
    const DrivingInput& local = rollback.inputs[rollback.localCar][slot(f)];
    // Both machines must pass car 1's input first, whichever car is local, or their races would
    // differ.
    if (rollback.localCar == 0)
        stepRace(race, onlineFrameInput(f, local, remoteInput));
    else
        stepRace(race, onlineFrameInput(f, remoteInput, local));
    // The state after frame f is the one before f + 1.
    rollback.before[slot(f + 1)] = race;
}

}  // namespace

FrameInput onlineFrameInput(int32_t frame, const DrivingInput& car1Input, const DrivingInput& car2Input) {
    FrameInput input;
    input.inputs[0] = car1Input;
    input.inputs[1] = car2Input;
    // Taken from the frame number and not from a timer, so a frame run again sees the same clock:
    // frame 25 is at 1.0 s.
    input.raceClock[0] = input.raceClock[1] = frame * NET_FRAME_SECONDS;
    return input;
}

void startRollback(Rollback& rollback, const Race& race, int localCar) {
    rollback.localCar = localCar;
    rollback.nextFrame = 0;
    rollback.remoteKnown = -1;
    rollback.confirmed = -1;
    rollback.rerunFrom = -1;
    rollback.stats = RollbackStats{};
    for (auto& byCar : rollback.inputs)
        for (DrivingInput& input : byCar) input = DrivingInput{};
    // runStoredFrame only stores states after a frame, so the one before frame 0 has to be put in
    // here for a rerun from the start.
    rollback.before[0] = race;
}

bool rollbackCanAdvance(const Rollback& rollback) {
    // With confirmed at -1, frames 0 to 7 may run and frame 8 waits. Only catchUpRollback moves
    // `confirmed`, so arrived inputs open the window after that call.
    return rollback.nextFrame <= rollback.confirmed + MAX_ROLLBACK;
}

bool addRemoteInputs(Rollback& rollback, int32_t first, int32_t count, const DrivingInput* inputs) {
    // The other side runs no further ahead of our inputs than we of theirs.
    if (first < 0 || count < 1 || first + count > rollback.nextFrame + 2 * MAX_ROLLBACK + 2) return false;
    const int remote = 1 - rollback.localCar;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t f = first + i;
        // Keeps the known inputs unbroken. With remoteKnown at 5, a packet for 4 to 7 adds 6 and
        // 7, and one starting at 8 adds nothing.
        if (f != rollback.remoteKnown + 1) continue;
        rollback.inputs[remote][slot(f)] = inputs[i];
        rollback.remoteKnown = f;
        const bool alreadyRun = f < rollback.nextFrame;
        // Only a frame already run can have used a wrong prediction. The earliest one is kept,
        // since running from there covers those after it.
        if (alreadyRun && !sameInput(rollback.usedRemote[slot(f)], inputs[i]) &&
            (rollback.rerunFrom < 0 || f < rollback.rerunFrom))
            rollback.rerunFrom = f;
    }
    return true;
}

void catchUpRollback(Rollback& rollback, Race& race, ConfirmedFrame onConfirmed, void* context) {
    rollback.stats.lastDepth = 0;
    if (rollback.rerunFrom >= 0) {
        const int32_t from = rollback.rerunFrom;
        const int32_t depth = rollback.nextFrame - from;
        // With nextFrame 20 and a wrong frame 17, the race goes back to its state before 17 and
        // frames 17, 18 and 19 run again, a depth of 3.
        race = rollback.before[slot(from)];
        for (int32_t f = from; f < rollback.nextFrame; ++f) runStoredFrame(rollback, race, f);
        rollback.rerunFrom = -1;
        rollback.stats.rollbacks += 1;
        rollback.stats.depthSum += depth;
        rollback.stats.depthMax = std::max(rollback.stats.depthMax, depth);
        rollback.stats.lastDepth = depth;
    }
    // Remote inputs may be ahead of the frames run here: known to 25 with nextFrame 20 confirms up
    // to 19. This follows the rerun so that onConfirmed gets corrected states.
    const int32_t nowConfirmed = std::min(rollback.remoteKnown, rollback.nextFrame - 1);
    for (int32_t f = rollback.confirmed + 1; f <= nowConfirmed; ++f)
        if (onConfirmed != nullptr) onConfirmed(context, f, rollback.before[slot(f + 1)]);
    rollback.confirmed = std::max(rollback.confirmed, nowConfirmed);
}

void advanceRollback(Rollback& rollback, Race& race, const DrivingInput& localInput) {
    const int32_t f = rollback.nextFrame;
    // Stored first, because runStoredFrame reads the local input from the history. The window is
    // not checked here; that is for the caller, through rollbackCanAdvance.
    rollback.inputs[rollback.localCar][slot(f)] = localInput;
    runStoredFrame(rollback, race, f);
    rollback.nextFrame = f + 1;
}

// Refers into the history, so the input is replaced once the frame 64 later is run.
const DrivingInput& localInputAt(const Rollback& rollback, int32_t frame) {
    return rollback.inputs[rollback.localCar][slot(frame)];
}
