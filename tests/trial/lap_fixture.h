// Laps driven in the simulation alone, for the time trial's tests: a plain
// driver for each car that keeps to the middle of the road below a speed of
// its own, and the race clock moving a frame's time a frame.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/circuits.h"
#include "sim/race.h"
#include "trial/ghost_lap.h"

// A race as set up on circuit `track`: a time trial's (car 1 alone, no end to
// the laps) or a race of `players` against each other or the computer.
inline Race raceOn(int16_t track, int16_t players, bool solo, uint64_t seed = 1) {
    RaceSettings settings;
    selectCircuit(settings, track);
    settings.playerCount = players;
    settings.soloRace = solo ? 1 : 0;
    settings.lapCount = solo ? ENDLESS_LAPS : 5;
    Race race;
    RandomState random;
    seedRandom(random, seed);
    initRace(race, settings, race.bestLapTimes, random);
    return race;
}

inline DrivingInput keepToTheMiddle(const CarState& car, float topSpeed) {
    const float place = car.lateral + car.drift;
    return DrivingInput{car.speed < topSpeed, false, place > 10.0f, place < -10.0f};
}

// Steps the race until car 1 has done `laps` laps in all (or a limit of
// frames), car 1 below speed `top1` and car 2 (when a player drives it)
// below `top2`; the frames as a time trial keeps them.
inline std::vector<LapFrame> driveUntil(Race& race, float laps, float top1, float top2 = 6.0f) {
    std::vector<LapFrame> frames;
    double clock = race.raceClock[0];
    for (int i = 0; i < 40000 && race.cars[0].lapsDone < laps; ++i) {
        clock += 0.04;
        LapFrame frame;
        frame.input.inputs[0] = keepToTheMiddle(race.cars[0], top1);
        frame.input.inputs[1] = keepToTheMiddle(race.cars[1], top2);
        frame.input.raceClock[0] = frame.input.raceClock[1] = clock;
        frame.soundFrames = 1764;
        stepRace(race, frame.input);
        frames.push_back(frame);
    }
    return frames;
}

// One whole time-trial lap from the start line, below `topSpeed`.
inline GhostLap drivenLap(float topSpeed, int16_t track = 0) {
    GhostLap lap;
    lap.start = raceOn(track, 1, true);
    lap.names.cars[0] = "Tess           ";
    Race race = lap.start;
    lap.frames = driveUntil(race, 1.0f, topSpeed);
    lap.driver = trimmedName(lap.names.cars[0]);
    timeGhostLap(lap);
    return lap;
}
