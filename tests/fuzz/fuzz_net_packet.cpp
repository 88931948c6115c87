// Fuzz target: the online race's packet decoder, then what the race does
// with an accepted packet's inputs. Invariants: a decoded message encodes
// back to the very same bytes; inputs the rollback takes never move it past
// what the other side can have run, and running them again stays inside
// its window.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <memory>

#include "net/online_race.h"
#include "net/protocol.h"
#include "net/rollback.h"
#include "sim/race.h"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_net_packet: %s\n", what);
    std::abort();
}

Race race;
Race saved[ROLLBACK_HISTORY];
std::unique_ptr<Rollback> rollback = std::make_unique<Rollback>();

void save(void*, int32_t frame) { saved[frame % ROLLBACK_HISTORY] = race; }
void load(void*, int32_t frame) { race = saved[frame % ROLLBACK_HISTORY]; }
void advance(void*, int32_t frame, const FrameInputs& inputs) {
    stepRace(race, onlineFrameInput(frame, inputs.cars[0], inputs.cars[1]));
}

void startRace() {
    RaceSettings settings;
    settings.playerCount = 2;
    settings.lapCount = 3;
    selectCircuit(settings, 0);
    const float best[CIRCUIT_COUNT] = {-1, -1, -1, -1};
    race = Race{};
    initRace(race, settings, best, RandomState{{1, 2, 3, 4}});
    startRollback(*rollback, RollbackGame{nullptr, save, load, advance, nullptr, nullptr}, 0);
    // A few frames run ahead on predictions, as a live race would have.
    for (int i = 0; i < 5; ++i) advanceRollback(*rollback, DrivingInput{true, false, false, i % 2 == 0});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    NetMessage m;
    if (!decodeMessage(data, size, m)) return 0;
    PacketBytes again;
    check(encodeMessage(m, again), "a decoded message does not encode");
    check(again.size == size && std::memcmp(again.bytes, data, size) == 0, "the encoding differs from the packet");
    if (m.type != MessageType::INPUTS) return 0;
    startRace();
    const bool taken = addRemoteInputs(*rollback, m.firstFrame, m.inputCount, m.inputs);
    check(!taken || m.firstFrame + m.inputCount <= rollback->nextFrame + 2 * MAX_ROLLBACK + 2,
          "took frames from too far ahead");
    catchUpRollback(*rollback);
    check(rollback->confirmed < rollback->nextFrame, "confirmed a frame not run");
    check(rollback->stats.depthMax <= MAX_ROLLBACK, "ran more frames again than the window holds");
    return 0;
}
