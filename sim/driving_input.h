// What reaches a race from outside besides its settings, names and seed: each
// car's driving input for the frame and the race clock its update reads. The
// shell fills both before the cars move; updateCar reads only these, so a race
// can be run again, bit for bit, from a record of them.
#pragma once
#include <cstdint>

struct DrivingInput {
    bool throttle = false;
    bool brake = false;
    bool left = false;
    bool right = false;
};

// The keys a player drives with, as scancodes of the keyboard service.
struct DrivingKeys {
    int throttle, brake, left, right;
};

// Player 1's and player 2's keys (arrows, and W/S/A/D unless changed).
extern DrivingKeys drivingKeys[2];

// This frame's input of car 1 and car 2; the shell writes it before the cars move.
extern DrivingInput drivingInputs[2];

// What player 1 or 2 holds on the keyboard now.
DrivingInput readDrivingKeys(int16_t player);

// Where each car update takes its race time from: the timer less
// raceStartTime in a live race, or readings handed in (a played recording, an
// online race counting frames) through givenRaceClock.
enum class RaceClockSource { TIMER, GIVEN };
extern RaceClockSource raceClockSource;
extern double givenRaceClock[2];  // by player number - 1, when GIVEN
extern double lastRaceClock[2];   // the reading each car's last update took

// The race time for player 1's or player 2's update (and remembers it).
double readRaceClock(int16_t player);
