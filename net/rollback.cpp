// The rollback bookkeeping: inputs by frame, prediction, running frames
// again from the state the owner saved before them, and the sync test.
#include "net/rollback.h"

#include <algorithm>
#include <memory>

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

FrameInputs inputsOf(const Rollback& rollback, int32_t f) {
    FrameInputs in;
    in.cars[rollback.localCar] = rollback.inputs[rollback.localCar][slot(f)];
    in.cars[1 - rollback.localCar] = rollback.usedRemote[slot(f)];
    return in;
}

// Runs frame f with the inputs as known now and saves the game after it.
FrameInputs runFrame(Rollback& rollback, int32_t f) {
    const int remote = 1 - rollback.localCar;
    rollback.usedRemote[slot(f)] = f <= rollback.remoteKnown ? rollback.inputs[remote][slot(f)] : predictedRemote(rollback);
    const FrameInputs in = inputsOf(rollback, f);
    const RollbackGame& game = rollback.game;
    game.advance(game.context, f, in);
    game.save(game.context, f + 1);
    return in;
}

// The sync test's game: the owner's, with each frame's hash after its first
// run kept and every frame run again compared with it.
struct SyncTest {
    RollbackGame owner;
    uint64_t firstRun[ROLLBACK_HISTORY] = {};
    int32_t firstRuns = 0;  // frames run once so far
    int32_t differs = -1;
};

void syncSave(void* context, int32_t frame) {
    auto& t = *static_cast<SyncTest*>(context);
    t.owner.save(t.owner.context, frame);
}

void syncLoad(void* context, int32_t frame) {
    auto& t = *static_cast<SyncTest*>(context);
    t.owner.load(t.owner.context, frame);
}

void syncAdvance(void* context, int32_t frame, const FrameInputs& inputs) {
    auto& t = *static_cast<SyncTest*>(context);
    t.owner.advance(t.owner.context, frame, inputs);
    const uint64_t h = t.owner.hash(t.owner.context);
    if (frame >= t.firstRuns) {
        t.firstRun[slot(frame)] = h;
        t.firstRuns = frame + 1;
    } else if (h != t.firstRun[slot(frame)] && t.differs < 0) {
        t.differs = frame;
    }
}

void syncConfirmed(void* context, int32_t frame, const FrameInputs& inputs) {
    auto& t = *static_cast<SyncTest*>(context);
    if (t.owner.confirmed != nullptr) t.owner.confirmed(t.owner.context, frame, inputs);
}

}  // namespace

void startRollback(Rollback& rollback, const RollbackGame& game, int localCar) {
    rollback.game = game;
    rollback.localCar = localCar;
    rollback.nextFrame = 0;
    rollback.remoteKnown = -1;
    rollback.confirmed = -1;
    rollback.rerunFrom = -1;
    rollback.stats = RollbackStats{};
    for (auto& byCar : rollback.inputs)
        for (DrivingInput& input : byCar) input = DrivingInput{};
    game.save(game.context, 0);
}

bool rollbackCanAdvance(const Rollback& rollback) {
    // With confirmed at -1, frames 0 to 7 may run and frame 8 waits. Only catchUpRollback moves
    // `confirmed`, so arrived inputs open the window after that call.
    return rollback.nextFrame <= rollback.confirmed + MAX_ROLLBACK;
}

bool remoteFramePlausible(const Rollback& rollback, int32_t frame) {
    // The other side runs no further ahead of our inputs than we of theirs.
    return frame >= 0 && frame <= rollback.nextFrame + 2 * MAX_ROLLBACK + 2;
}

bool addRemoteInputs(Rollback& rollback, int32_t first, int32_t count, const DrivingInput* inputs) {
    if (first < 0 || count < 1 || !remoteFramePlausible(rollback, first + count)) return false;
    const int remote = 1 - rollback.localCar;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t f = first + i;
        if (f != rollback.remoteKnown + 1) continue;
        rollback.inputs[remote][slot(f)] = inputs[i];
        rollback.remoteKnown = f;
        const bool alreadyRun = f < rollback.nextFrame;
        if (alreadyRun && !sameInput(rollback.usedRemote[slot(f)], inputs[i]) &&
            (rollback.rerunFrom < 0 || f < rollback.rerunFrom))
            rollback.rerunFrom = f;
    }
    return true;
}

void catchUpRollback(Rollback& rollback) {
    rollback.stats.lastDepth = 0;
    const RollbackGame& game = rollback.game;
    if (rollback.rerunFrom >= 0) {
        const int32_t from = rollback.rerunFrom;
        const int32_t depth = rollback.nextFrame - from;
        game.load(game.context, from);
        for (int32_t f = from; f < rollback.nextFrame; ++f) runFrame(rollback, f);
        rollback.rerunFrom = -1;
        rollback.stats.rollbacks += 1;
        rollback.stats.depthSum += depth;
        rollback.stats.depthMax = std::max(rollback.stats.depthMax, depth);
        rollback.stats.lastDepth = depth;
    }
    const int32_t nowConfirmed = std::min(rollback.remoteKnown, rollback.nextFrame - 1);
    for (int32_t f = rollback.confirmed + 1; f <= nowConfirmed; ++f)
        if (game.confirmed != nullptr) game.confirmed(game.context, f, inputsOf(rollback, f));
    rollback.confirmed = std::max(rollback.confirmed, nowConfirmed);
}

FrameInputs advanceRollback(Rollback& rollback, const DrivingInput& localInput) {
    const int32_t f = rollback.nextFrame;
    rollback.inputs[rollback.localCar][slot(f)] = localInput;
    const FrameInputs in = runFrame(rollback, f);
    rollback.nextFrame = f + 1;
    return in;
}

// Refers into the history, so the input is replaced once the frame 64 later is run.
const DrivingInput& localInputAt(const Rollback& rollback, int32_t frame) {
    return rollback.inputs[rollback.localCar][slot(frame)];
}

int32_t syncTestRollback(const RollbackGame& game, const FrameInputs* inputs, int32_t count, int32_t distance) {
    auto test = std::make_unique<SyncTest>();
    test->owner = game;
    const RollbackGame checked{test.get(), syncSave, syncLoad, syncAdvance, syncConfirmed, nullptr};
    auto rollback = std::make_unique<Rollback>();
    startRollback(*rollback, checked, 0);
    distance = std::clamp(distance, 1, MAX_ROLLBACK);
    for (int32_t f = 0; f < count && test->differs < 0; ++f) {
        addRemoteInputs(*rollback, f, 1, &inputs[f].cars[1]);
        advanceRollback(*rollback, inputs[f].cars[0]);
        // As a prediction proved wrong `distance` frames back would.
        rollback->rerunFrom = std::max(0, rollback->nextFrame - distance);
        catchUpRollback(*rollback);
    }
    return test->differs;
}
