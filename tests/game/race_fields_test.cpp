// The race's one field list: changing any single field of the race record,
// every element of every array included, changes the online state hash, the
// recording's header and the replay runner's JSON. A field added to the
// record but not to the list, or listed twice, fails to compile
// (race_state.h checks it, and its checks are tried here on a wrong list);
// this shows that every listed field reaches all three writers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "record/recording.h"
#include "sim/race.h"
#include "tools/replay/replay_runner.h"

namespace {

// Flips the lowest bit of the n-th number of the list (counting array
// elements one by one); counts the numbers it passes.
struct FlipOne {
    explicit FlipOne(int n) : target(n) {}
    int target;
    int seen = 0;
    std::string name;
    std::string car;
    template <typename T>
    void flip(const char* field, T& v) {
        if (seen++ != target) return;
        uint8_t bytes[sizeof(T)];
        std::memcpy(bytes, &v, sizeof(T));
        bytes[0] ^= 1;  // the least significant byte on the little-endian machines tested here
        std::memcpy(&v, bytes, sizeof(T));
        name = car + field;
    }
    template <typename T, size_t N>
    void operator()(const char* field, T (&values)[N]) {
        for (T& v : values) flip(field, v);
    }
    template <typename T>
    void operator()(const char* field, T& v) {
        flip(field, v);
    }
    void enter(const char* c) { car = std::string(c) + "."; }
    void leave() { car.clear(); }
};

// A race in mid-flight, every field away from its default.
Race sampleRace() {
    Race race;
    RaceSettings settings;
    settings.playerCount = 1;
    settings.lapCount = 3;
    selectCircuit(settings, 1);
    const float best[CIRCUIT_COUNT] = {40.5f, -1, 33.25f, -1};
    RandomState seed;
    seedRandom(seed, 99);
    initRace(race, settings, best, seed);
    for (int frame = 0; frame < 300; ++frame) {
        FrameInput input;
        input.inputs[0].throttle = true;
        input.inputs[0].left = frame % 40 < 10;
        input.raceClock[0] = input.raceClock[1] = 0.04 * frame;
        stepRace(race, input);
    }
    return race;
}

// The race's list with one mistake: car 1's fuel left out and its speed, of
// the same size, listed in its place.
template <typename Visitor>
struct SpeedForFuel {
    Visitor& v;
    const CarState& car1;
    bool inCar1 = false;
    template <typename T>
    constexpr void operator()(const char* name, const T& field) {
        if (inCar1 && std::string_view(name) == "fuel")
            v(name, car1.speed);
        else
            v(name, field);
    }
    constexpr void enter(const char* name) {
        inCar1 = std::string_view(name) == "car1";
        v.enter(name);
    }
    constexpr void leave() {
        inCar1 = false;
        v.leave();
    }
};
struct ListWithSpeedForFuel {
    template <typename Visitor>
    constexpr void operator()(const Race& r, Visitor& v) const {
        SpeedForFuel<Visitor> wrong{v, r.cars[0]};
        forEachRaceField(r, wrong);
    }
};
// Its bytes add up, so only the check that each field is listed once sees it.
static_assert(race_fields_detail::listedFields(ListWithSpeedForFuel{}).bytes == sizeof(Race));
static_assert(race_fields_detail::listedFields(ListWithSpeedForFuel{}).twice);

std::string jsonOf(const Race& race) {
    ReplayFrame f;
    f.race = race;
    return replayFrameJson(f);
}

std::string headerOf(const Race& race) {
    Recording r;
    r.gameVersion = "1";
    r.start = race;
    return encodeRecordingHeader(r);
}

TEST(RaceFields, EveryFieldReachesTheHashTheRecordingAndTheJson) {
    const Race base = sampleRace();
    const uint64_t baseHash = hashRace(base);
    const std::string baseHeader = headerOf(base);
    const std::string baseJson = jsonOf(base);

    FlipOne count(-1);
    Race scratch = base;
    forEachRaceField(scratch, count);
    // 6 settings, 24 curves, 4 best laps and their 4 holders, 2 cars of 21,
    // the frame counter, 2 race clocks, 4 generator words.
    ASSERT_GE(count.seen, 87);

    for (int n = 0; n < count.seen; ++n) {
        Race changed = base;
        FlipOne flip(n);
        forEachRaceField(changed, flip);
        SCOPED_TRACE(flip.name + " (number " + std::to_string(n) + ")");
        ASSERT_NE(std::memcmp(&changed, &base, sizeof(Race)), 0);
        EXPECT_NE(hashRace(changed), baseHash);
        EXPECT_NE(headerOf(changed), baseHeader);
        EXPECT_NE(jsonOf(changed), baseJson);
    }
}

// And a copy is the whole race: the same bytes give the same hash, header
// and JSON (nothing of the race lives outside the record).
TEST(RaceFields, ACopyIsTheWholeRace) {
    const Race base = sampleRace();
    Race copy;
    std::memcpy(static_cast<void*>(&copy), &base, sizeof(Race));
    EXPECT_EQ(hashRace(copy), hashRace(base));
    EXPECT_EQ(headerOf(copy), headerOf(base));
    EXPECT_EQ(jsonOf(copy), jsonOf(base));
}

}  // namespace
