// The per-frame driving input of both cars and the race clock their updates read.
#include "sim/driving_input.h"

#include "shell/base/platform.h"
#include "shell/race_state.h"

// Turns held keys and a clock into the values one car's update needs, keeping its state in globals
// indexed 0 and 1 while callers pass player numbers.
DrivingKeys drivingKeys[2] = {{SCAN_UP, SCAN_DOWN, SCAN_LEFT, SCAN_RIGHT},
                              {SCAN_W, SCAN_S, SCAN_A, SCAN_D}};
DrivingInput drivingInputs[2];
RaceClockSource raceClockSource = RaceClockSource::TIMER;
double givenRaceClock[2] = {0, 0};
double lastRaceClock[2] = {0, 0};

namespace {
// Any number but 2 gives index 0, so no argument can reach outside the two-element arrays.
int playerIndex(int16_t player) { return player == 2 ? 1 : 0; }
}  // namespace

DrivingInput readDrivingKeys(int16_t player) {
    const DrivingKeys& keys = drivingKeys[playerIndex(player)];
    return DrivingInput{isKeyHeld(keys.throttle), isKeyHeld(keys.brake), isKeyHeld(keys.left),
                        isKeyHeld(keys.right)};
}

double readRaceClock(int16_t player) {
    const int i = playerIndex(player);
    // Stored before it is returned, so lastRaceClock keeps exactly the reading the caller got; a
    // given clock is taken as it is, without subtracting raceStartTime.
    lastRaceClock[i] =
        raceClockSource == RaceClockSource::GIVEN ? givenRaceClock[i] : timerSeconds() - raceStartTime;
    return lastRaceClock[i];
}
