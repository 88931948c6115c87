// The race as one value: both cars, the race's settings, its random
// generator, the frame counter, the race-clock readings and the best laps as
// the race stands. A copy of it is a snapshot (rollback, seeking); its one
// field list drives the state hash, the recordings and the replay dump. Only
// records here: the car's update (sim/car.h) and the race's step
// (sim/race.h) both stand on them.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "shell/base/random.h"
#include "sim/circuits.h"

constexpr float ROAD_EDGE = 130.0f;
constexpr float FULL_TANK = 5000.0f;
constexpr uint16_t TREAD_MASK_A = 0xC30C;
constexpr uint16_t TREAD_MASK_B = 0x3CF3;

// One car's part of the race. Its sprite, its driver's name and its rival
// are not here: the sprite belongs to the picture (drawn from treadPhase and
// the wear), the name to the race's set-up, and the rival is the race's
// other car. Laid out without padding; the race's field list names every
// field.
struct CarState {
    int16_t player = 0;
    int16_t pitState = 0;
    float curve = 0;
    float heading = 0;
    float curveRate = 0;
    float lateral = 0;
    float drift = 0;
    float roadPhase = 0;
    float segment = 0;
    float segmentPos = 0;
    float lapPos = 0;
    float speed = 0;
    float engineTone = 0;
    float fuel = 0;
    float lapsDone = 0;
    float tyreWear[4] = {0, 0, 0, 0};
    float raceTime = 0;
    // The tread phase the tyre marks were last drawn with (the frame counter
    // while the car moved, 0 standing), or -1 before the car's first update
    // of the race: the sprite then shows no marks yet.
    int32_t treadPhase = -1;
};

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

// ---- the field list ----
//
// Every field of the race, in one order, with its name: visit(name, field)
// for numbers and arrays of numbers, enter(name) / leave() around each car.
// The hash, the recordings and the replay dump are all written from it, and
// the checks below fail to compile when a field of the race, its settings
// or a car is added to the record but not here, or listed twice.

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
// The field list as a value, so that the checks below can be tried on
// other lists too (a wrong one in the tests).
struct RaceFieldList {
    template <typename R, typename Visitor>
    constexpr void operator()(R& r, Visitor& v) const {
        forEachRaceField(r, v);
    }
};
// What a list visits: its bytes, and where each field lies (to find one
// listed twice, while the race it was visited in is there).
struct FieldVisits {
    static constexpr size_t MOST = 128;
    size_t bytes = 0;
    const void* at[MOST] = {};
    size_t count = 0;
    template <typename T>
    constexpr void operator()(const char*, const T& field) {
        bytes += sizeof(T);
        if (count < MOST) at[count] = &field;
        ++count;
    }
    constexpr void enter(const char*) {}
    constexpr void leave() {}
    constexpr bool onePlaceTwice() const {
        if (count > MOST) return true;  // cannot tell: taken as a fault
        for (size_t i = 0; i < count; ++i)
            for (size_t j = i + 1; j < count; ++j)
                if (at[i] == at[j]) return true;
        return false;
    }
};
struct ListedFields {
    size_t bytes = 0;
    bool twice = false;  // a field is listed more than once
};
template <typename List = RaceFieldList>
constexpr ListedFields listedFields(List list = {}) {
    const Race race{};
    FieldVisits visits;
    list(race, visits);
    return ListedFields{visits.bytes, visits.onePlaceTwice()};
}
}  // namespace race_fields_detail
// Every byte of the record is a listed field, and none is listed twice: so
// none is left out (a field listed twice could otherwise stand in for a
// missing one of its size), and there is no padding that could hold
// anything but the fields.
static_assert(race_fields_detail::listedFields().bytes == sizeof(Race));
static_assert(!race_fields_detail::listedFields().twice);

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
