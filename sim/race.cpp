// The race's set-up, its one-frame step, the rival's place in a one-player
// view, and the hash over the race's field list.
#include "sim/race.h"

#include "sim/car.h"

namespace {

// Sets a race up, advances it by one frame through updateCar, and derives from it what a view or a
// comparison needs. Only initRace and stepRace change the race; the other functions just read it.
constexpr double DEPTH_PER_GAP = 5.0;
constexpr float SINGLE_RIVAL_RANGE = 30.0f;

struct Fnv {
    uint64_t h = 0xCBF29CE484222325ull;
    template <typename T>
    void number(const T& v) {
        const uint64_t bits = fieldBits(v);
        // Shifting the bytes out lowest first keeps the hash independent of the machine's byte
        // order.
        for (size_t i = 0; i < sizeof(T); ++i) h = (h ^ static_cast<uint8_t>(bits >> (8 * i))) * 0x100000001B3ull;
    }
    template <typename T, size_t N>
    void operator()(const char*, const T (&values)[N]) {
        for (const T& v : values) number(v);
    }
    template <typename T>
    void operator()(const char*, const T& v) {
        number(v);
    }
    // Names and nesting add nothing to the hash; only the values and their order count.
    void enter(const char*) {}
    void leave() {}
};

}  // namespace

std::string trimmedName(const std::string& name) {
    const size_t last = name.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : name.substr(0, last + 1);
}

const std::string& bestLapHolder(const Race& race, const RaceNames& names, int16_t track) {
    // 1 or 2 means a car of this race set the record, so its current name applies; initRace's 0
    // leaves the stored name. The track must be a valid index.
    const int16_t setBy = race.bestLapSetBy[track];
    if (setBy == 1 || setBy == 2) return names.cars[setBy - 1];
    return names.bestLapNames[track];
}

// Leaves frameCounter as it was, just as initCar keeps heading and engineTone.
void initRace(Race& race, const RaceSettings& settings, const float bestLapTimes[CIRCUIT_COUNT],
              const RandomState& seed) {
    race.settings = settings;
    initCar(race.cars[0], -50.0f, 1);
    initCar(race.cars[1], 50.0f, 2);
    for (int i = 0; i < CIRCUIT_COUNT; ++i) {
        race.bestLapTimes[i] = bestLapTimes[i];
        race.bestLapSetBy[i] = 0;
    }
    race.random = seed;
    race.raceClock[0] = race.raceClock[1] = 0.0;
}

void stepRace(Race& race, const FrameInput& input) {
    // The order matters: car 2's collision check sees car 1 already moved, and both draw from the
    // same random state.
    updateCar(race, 0, 1, input);
    if (race.settings.soloRace == 0) updateCar(race, 1, race.settings.playerCount != 1 ? 1 : 0, input);
    race.frameCounter += 1;
}

RivalPlacement placeRivalInSingleView(const Race& race, int viewCar) {
    if (race.settings.soloRace != 0) return RivalPlacement{};
    return placeInSingleView(race.settings, race.cars[viewCar], race.cars[1 - viewCar]);
}

RivalPlacement placeInSingleView(const RaceSettings& settings, const CarState& car, const CarState& rival) {
    RivalPlacement p;
    // Across the start line the lap positions wrap: on a 1400 track, a car at 1390 and a rival at
    // 5 are 15 apart.
    if (car.segment >= settings.segmentCount - 1 && rival.segment <= 1) {
        p.gap = settings.trackLength + static_cast<double>(rival.lapPos) - static_cast<double>(car.lapPos);
        p.visible = p.gap < SINGLE_RIVAL_RANGE;
    } else {
        p.gap = static_cast<double>(rival.lapPos) - static_cast<double>(car.lapPos);
        // A rival behind has a negative gap, which would pass the range test alone.
        p.visible = rival.lapPos >= car.lapPos && p.gap < SINGLE_RIVAL_RANGE;
    }
    if (p.visible) {
        // The sideways offset shrinks with distance: a lateral of 100 gives 100 at gap 0 and 90 at
        // gap 20.
        p.pan = (200.0 - p.gap) * static_cast<double>(rival.lateral) * 0.005;
        p.depth = DEPTH_PER_GAP * p.gap;
    }
    return p;
}

uint64_t hashRace(const Race& race) {
    Fnv f;
    forEachRaceField(race, f);
    return f.h;
}
