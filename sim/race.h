// The race's set-up and its one step, which advances it by a frame from that
// frame's input and nothing else; its names, the rival's place in a
// one-player view, and the hash over its field list. The race itself, one
// value, is sim/race_state.h's.
#pragma once
#include <cstdint>
#include <string>

#include "shell/base/random.h"
#include "sim/circuits.h"
#include "sim/driving_input.h"
#include "sim/race_state.h"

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

// FNV-1a over every field of the list, in its order, each number's bytes
// little-endian: the same on every machine.
uint64_t hashRace(const Race& race);
