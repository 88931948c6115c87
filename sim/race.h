// The race as one value: both cars, the race's settings, its random
// generator, the frame counter, the race-clock readings and the best laps as
// the race stands; one step advances it by a frame from that frame's input
// and nothing else. A copy of it is a snapshot (rollback, seeking); its one
// field list drives the state hash, the recordings and the replay dump.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "shell/base/random.h"
#include "sim/car.h"
#include "sim/circuits.h"
#include "sim/driving_input.h"

struct Race {
    // The readings each car's last update took (a finished car's stays).
    double raceClock[2] = {0, 0};
    RandomState random{};
    RaceSettings settings;
    CarState cars[2];  // car 1 (player 1), car 2 (player 2 or the computer)
    // The best average lap of each circuit as the race stands: what the run
    // held at the start until a car of this race beats it.
    float bestLapTimes[CIRCUIT_COUNT] = {-1, -1, -1, -1};
    // Which car set an entry in this race (its player number), or 0 while it
    // is the one the race started with; the holder's name is the set-up's.
    int16_t bestLapSetBy[CIRCUIT_COUNT] = {0, 0, 0, 0};
    int32_t frameCounter = 0;
};
static_assert(std::is_trivially_copyable_v<Race>);

// The names of a race, which it never changes and so does not hold: its
// two drivers (player 2's also names the computer car) and the holders of
// the best laps it started with.
struct RaceNames {
    std::string cars[2];
    std::string bestLapNames[CIRCUIT_COUNT];
};
// A name as typed in the menu's field, less the blanks that fill it out.
std::string trimmedName(const std::string& name);

// The holder of circuit `track`'s best lap as the race stands: a driver of
// this race once one of its cars has set it.
const std::string& bestLapHolder(const Race& race, const RaceNames& names, int16_t track);

// The set-up's part: settings and the best laps given, both cars at the start
// line (initCar; heading and engineTone stay as `race` held them), the
// generator's state, the race clocks at 0. The frame counter goes on.
void initRace(Race& race, const RaceSettings& settings, const float bestLapTimes[CIRCUIT_COUNT],
              const RandomState& seed);

// One frame: car 1's update, then car 2's (the computer's in a one-player
// race, none in a solo race), then the frame counter.
void stepRace(Race& race, const FrameInput& input);

// Where the one-player view places the rival, for its sprite and for the
// engine sound: visible within 30 units ahead, across the line too.
struct RivalPlacement {
    bool visible = false;
    double gap = 0;    // lap units ahead
    double pan = 0;    // (200 - gap) x rival.lateral x 0.005, when visible
    double depth = 0;  // 5 x gap
};
RivalPlacement placeRivalInSingleView(const Race& race, int viewCar);
// The same rule for any car seen from `car` on the circuit of `settings`
// (a time trial's ghost, which runs in a race of its own).
RivalPlacement placeInSingleView(const RaceSettings& settings, const CarState& car, const CarState& rival);

// A time trial's lap count when none was typed: one no race reaches, so the
// car never finishes and the laps go on until Escape.
constexpr int16_t ENDLESS_LAPS = 32767;

// ---- the field list ----
//
// Every field of the race, in one order, with its name: visit(name, field)
// for numbers and arrays of numbers, enter(name) / leave() around each car.
// The hash, the recordings and the replay dump are all written from it, and
// the check below fails to compile when a field is added to the record but
// not here.

template <typename Car, typename Visitor>
constexpr void forEachCarField(Car& c, Visitor& v) {
    v("player", c.player);
    v("curve", c.curve);
    v("heading", c.heading);
    v("curveRate", c.curveRate);
    v("lateral", c.lateral);
    v("drift", c.drift);
    v("roadPhase", c.roadPhase);
    v("segment", c.segment);
    v("segmentPos", c.segmentPos);
    v("lapPos", c.lapPos);
    v("speed", c.speed);
    v("engineTone", c.engineTone);
    v("fuel", c.fuel);
    v("lapsDone", c.lapsDone);
    v("tyreWear", c.tyreWear);
    v("raceTime", c.raceTime);
    v("pitState", c.pitState);
    v("treadPhase", c.treadPhase);
}

template <typename R, typename Visitor>
constexpr void forEachRaceField(R& r, Visitor& v) {
    v("playerCount", r.settings.playerCount);
    v("lapCount", r.settings.lapCount);
    v("trackIndex", r.settings.trackIndex);
    v("segmentCount", r.settings.segmentCount);
    v("trackLength", r.settings.trackLength);
    v("soloRace", r.settings.soloRace);
    v("curves", r.settings.curves);
    v("bestLapTimes", r.bestLapTimes);
    v("bestLapSetBy", r.bestLapSetBy);
    v.enter("car1");
    forEachCarField(r.cars[0], v);
    v.leave();
    v.enter("car2");
    forEachCarField(r.cars[1], v);
    v.leave();
    v("frameCounter", r.frameCounter);
    v("raceClock", r.raceClock);
    v("random", r.random.words);
}

namespace race_fields_detail {
struct ByteCount {
    size_t total = 0;
    template <typename T>
    constexpr void operator()(const char*, const T&) {
        total += sizeof(T);
    }
    constexpr void enter(const char*) {}
    constexpr void leave() {}
};
constexpr size_t listedBytes() {
    const Race race{};
    ByteCount count;
    forEachRaceField(race, count);
    return count.total;
}
}  // namespace race_fields_detail
// Every byte of the record is a listed field: none left out, no padding that
// could hold anything but the fields.
static_assert(race_fields_detail::listedBytes() == sizeof(Race));

// A field's value as the bits of an unsigned number of its size, to be
// written least significant byte first.
template <typename T>
constexpr uint64_t fieldBits(T v) {
    static_assert(std::is_arithmetic_v<T> && sizeof(T) <= 8);
    if constexpr (sizeof(T) == 1) return std::bit_cast<uint8_t>(v);
    else if constexpr (sizeof(T) == 2) return std::bit_cast<uint16_t>(v);
    else if constexpr (sizeof(T) == 4) return std::bit_cast<uint32_t>(v);
    else return std::bit_cast<uint64_t>(v);
}

// FNV-1a over every field of the list, in its order, each number's bytes
// little-endian: the same on every machine.
uint64_t hashRace(const Race& race);
