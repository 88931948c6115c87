// Saving and restoring a race frame's state, its hash, and the rollback
// bookkeeping: inputs by frame, prediction, and running frames again.
#include "net/rollback.h"

#include <algorithm>
#include <cstring>

#include "shell/race_state.h"
#include "sim/driving_input.h"

Rollback rollback;

namespace {

int slot(int32_t frame) { return frame % ROLLBACK_HISTORY; }

// Everything but the links, the sprite and the name, which stay put.
void copyCarFields(CarState& to, const CarState& from) {
    Image* const sprite = to.sprite;
    CarState* const rival = to.rival;
    std::string name;
    name.swap(to.name);
    to = from;
    to.sprite = sprite;
    to.rival = rival;
    to.name.swap(name);
}

struct Fnv {
    uint64_t h = 0xCBF29CE484222325ull;
    void bytes(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
    }
    template <typename T>
    void value(const T& v) {
        bytes(&v, sizeof v);
    }
};

void hashCar(Fnv& f, const CarState& c) {
    for (float v : {c.curve, c.heading, c.curveRate, c.lateral, c.drift, c.roadPhase, c.segment,
                    c.segmentPos, c.lapPos, c.speed, c.engineTone, c.fuel, c.lapsDone, c.tyreWear[0],
                    c.tyreWear[1], c.tyreWear[2], c.tyreWear[3], c.raceTime})
        f.value(v);
    f.value(c.player);
    f.value(c.pitState);
}

DrivingInput predictedRemote() {
    const int remote = 1 - rollback.localCar;
    return rollback.remoteKnown < 0 ? DrivingInput{} : rollback.inputs[remote][slot(rollback.remoteKnown)];
}

// Runs frame f with the inputs as known now and saves the state after it.
void runStoredFrame(int32_t f) {
    const int remote = 1 - rollback.localCar;
    const DrivingInput remoteInput = f <= rollback.remoteKnown ? rollback.inputs[remote][slot(f)] : predictedRemote();
    rollback.usedRemote[slot(f)] = remoteInput;
    const DrivingInput& local = rollback.inputs[rollback.localCar][slot(f)];
    frameCounter = rollback.frameBase + f;
    if (rollback.localCar == 0)
        runRaceFrame(f, local, remoteInput);
    else
        runRaceFrame(f, remoteInput, local);
    frameCounter = rollback.frameBase + f + 1;
    saveRaceSnapshot(rollback.before[slot(f + 1)]);
}

}  // namespace

void saveRaceSnapshot(RaceSnapshot& to) {
    copyCarFields(to.cars[0], car1);
    copyCarFields(to.cars[1], car2);
    to.random = saveRandom();
    to.frameCounter = frameCounter;
    for (int i = 0; i < CIRCUIT_COUNT; ++i) {
        to.bestLapTimes[i] = bestLapTimes[i];
        to.bestLapNames[i] = bestLapNames[i];
    }
}

void restoreRaceSnapshot(const RaceSnapshot& from) {
    copyCarFields(car1, from.cars[0]);
    copyCarFields(car2, from.cars[1]);
    restoreRandom(from.random);
    frameCounter = from.frameCounter;
    for (int i = 0; i < CIRCUIT_COUNT; ++i) {
        bestLapTimes[i] = from.bestLapTimes[i];
        bestLapNames[i] = from.bestLapNames[i];
    }
}

uint64_t hashRaceSnapshot(const RaceSnapshot& snapshot) {
    Fnv f;
    hashCar(f, snapshot.cars[0]);
    hashCar(f, snapshot.cars[1]);
    // The reseed count tells how many races each machine has run, not this one.
    f.value(snapshot.random.words);
    return f.h;
}

void runRaceFrame(int32_t frame, const DrivingInput& car1Input, const DrivingInput& car2Input) {
    givenRaceClock[0] = givenRaceClock[1] = frame * NET_FRAME_SECONDS;
    drivingInputs[0] = car1Input;
    drivingInputs[1] = car2Input;
    updateCar(car1, 1);
    updateCar(car2, 1);
}

void startRollback(int localCar) {
    rollback.localCar = localCar;
    rollback.frameBase = frameCounter;
    rollback.nextFrame = 0;
    rollback.remoteKnown = -1;
    rollback.confirmed = -1;
    rollback.rerunFrom = -1;
    rollback.stats = RollbackStats{};
    for (auto& byCar : rollback.inputs)
        for (DrivingInput& input : byCar) input = DrivingInput{};
    saveRaceSnapshot(rollback.before[0]);
}

bool rollbackCanAdvance() { return rollback.nextFrame <= rollback.confirmed + MAX_ROLLBACK; }

bool addRemoteInputs(int32_t first, int32_t count, const DrivingInput* inputs) {
    // The other side runs no further ahead of our inputs than we of theirs.
    if (first < 0 || count < 1 || first + count > rollback.nextFrame + 2 * MAX_ROLLBACK + 2) return false;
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

void catchUpRollback(void (*onConfirmed)(int32_t frame, const RaceSnapshot& after)) {
    rollback.stats.lastDepth = 0;
    if (rollback.rerunFrom >= 0) {
        const int32_t from = rollback.rerunFrom;
        const int32_t depth = rollback.nextFrame - from;
        restoreRaceSnapshot(rollback.before[slot(from)]);
        for (int32_t f = from; f < rollback.nextFrame; ++f) runStoredFrame(f);
        rollback.rerunFrom = -1;
        rollback.stats.rollbacks += 1;
        rollback.stats.depthSum += depth;
        rollback.stats.depthMax = std::max(rollback.stats.depthMax, depth);
        rollback.stats.lastDepth = depth;
    }
    const int32_t nowConfirmed = std::min(rollback.remoteKnown, rollback.nextFrame - 1);
    for (int32_t f = rollback.confirmed + 1; f <= nowConfirmed; ++f)
        if (onConfirmed != nullptr) onConfirmed(f, rollback.before[slot(f + 1)]);
    rollback.confirmed = std::max(rollback.confirmed, nowConfirmed);
}

void advanceRollback(const DrivingInput& localInput) {
    const int32_t f = rollback.nextFrame;
    rollback.inputs[rollback.localCar][slot(f)] = localInput;
    runStoredFrame(f);
    rollback.nextFrame = f + 1;
}

const DrivingInput& localInputAt(int32_t frame) { return rollback.inputs[rollback.localCar][slot(frame)]; }
