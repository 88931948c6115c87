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

#include "net/protocol.h"
#include "net/rollback.h"
#include "shell/race_state.h"
#include "sim/car.h"
#include "sim/circuits.h"
#include "sim/driving_input.h"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_net_packet: %s\n", what);
    std::abort();
}

void startRace() {
    selectCircuit(0);
    raceSettings.lapCount = 3;
    raceClockSource = RaceClockSource::GIVEN;
    car1 = CarState{};
    car2 = CarState{};
    car1.rival = &car2;
    car2.rival = &car1;
    car1.player = 1;
    car2.player = 2;
    car1.fuel = car2.fuel = FULL_TANK;
    startRollback(0);
    // A few frames run ahead on predictions, as a live race would have.
    for (int i = 0; i < 5; ++i) advanceRollback(DrivingInput{true, false, false, i % 2 == 0});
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
    const bool taken = addRemoteInputs(m.firstFrame, m.inputCount, m.inputs);
    check(!taken || m.firstFrame + m.inputCount <= rollback.nextFrame + 2 * MAX_ROLLBACK + 2, "took frames from too far ahead");
    catchUpRollback(nullptr);
    check(rollback.confirmed < rollback.nextFrame, "confirmed a frame not run");
    check(rollback.stats.depthMax <= MAX_ROLLBACK, "ran more frames again than the window holds");
    return 0;
}
