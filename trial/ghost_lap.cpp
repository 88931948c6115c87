// Laps found in a race by running it again, and a lap timed by running it again.
#include "trial/ghost_lap.h"

#include <cstddef>

// Finds and times laps by feeding recorded inputs through stepRace again while a LapClock follows
// the car. findFastestLap replays a whole race, cuts out the quickest lap and hands it to
// timeGhostLap, which replays that lap alone from its start state and fills in its times. This
// succeeds only if the lap ends exactly on its last frame, so the same start and inputs must give
// the same race.
bool timeGhostLap(GhostLap& lap) {
    if (lap.car < 0 || lap.car > 1 || lap.frames.empty()) return false;
    Race race = lap.start;
    LapClock clock;
    startLapClock(clock, race, lap.car);
    for (size_t i = 0; i < lap.frames.size(); ++i) {
        stepRace(race, lap.frames[i].input);
        int segment = 0;
        if (followLap(clock, race, segment) == LapEvent::LAP) {
            if (i + 1 != lap.frames.size()) return false;
            lap.times = clock.times;
            return true;
        }
    }
    return false;
}

bool findFastestLap(const Race& start, const std::vector<LapFrame>& frames, const RaceNames& names,
                    const RandomState& skySeed, GhostLap& out) {
    const RaceSettings& settings = start.settings;
    // The computer's laps are not a player's to race.
    const int players = settings.playerCount == 2 && settings.soloRace == 0 ? 2 : 1;
    Race race = start;
    LapClock clocks[2];
    // The race state and frame index at which each car's current lap began; the two must move on
    // together.
    Race lapStarts[2] = {start, start};
    size_t firstFrames[2] = {0, 0};
    for (int c = 0; c < players; ++c) startLapClock(clocks[c], race, c);

    bool found = false;
    double fastest = 0;
    Race fastestStart;
    int fastestCar = 0;
    size_t fastestFirst = 0, fastestEnd = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        stepRace(race, frames[i].input);
        for (int c = 0; c < players; ++c) {
            int segment = 0;
            if (followLap(clocks[c], race, segment) != LapEvent::LAP) continue;
            const double time = clocks[c].times.lapTime;
            // The strict comparison keeps the earlier lap when times are equal.
            if (!found || time < fastest) {
                found = true;
                fastest = time;
                fastestStart = lapStarts[c];
                fastestCar = c;
                fastestFirst = firstFrames[c];
                // One past the lap's last frame: 100 and 350 stand for the 250 frames 100 to 349.
                fastestEnd = i + 1;
            }
            lapStarts[c] = race;
            firstFrames[c] = i + 1;
            startLapClock(clocks[c], race, c);
        }
    }
    if (!found) return false;
    out = GhostLap{};
    out.start = fastestStart;
    out.car = fastestCar;
    out.frames.assign(frames.begin() + static_cast<ptrdiff_t>(fastestFirst),
                      frames.begin() + static_cast<ptrdiff_t>(fastestEnd));
    out.driver = trimmedName(names.cars[fastestCar]);
    out.names = names;
    out.skySeed = skySeed;
    return timeGhostLap(out);
}

