// Laps found in a race by running it again: the fastest a player drove, each
// starting where the one before ended, and a lap checked and timed by
// running it again from its start.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "trial/ghost_lap.h"
#include "trial/lap_fixture.h"

namespace {

bool sameRace(const Race& a, const Race& b) { return std::memcmp(&a, &b, sizeof(Race)) == 0; }

struct Lap {
    Race start;
    size_t first, end;  // frames [first, end)
    double time;
};

// Every lap of car `car` as the race ran, found by stepping it by hand.
std::vector<Lap> lapsOf(const Race& start, const std::vector<LapFrame>& frames, int car) {
    std::vector<Lap> laps;
    Race race = start;
    Race lapStart = start;
    size_t first = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const float before = race.cars[car].lapsDone;
        stepRace(race, frames[i].input);
        if (race.cars[car].lapsDone == before) continue;
        laps.push_back(Lap{lapStart, first, i + 1, race.raceClock[car] - lapStart.raceClock[car]});
        lapStart = race;
        first = i + 1;
    }
    return laps;
}

TEST(GhostLap, TheFastestLapOfAPlayerIsFoundAndRunsAgain) {
    const struct {
        const char* what;
        int16_t players;
        float top1, top2;
        int fastestCar;
    } cases[] = {
        // The computer's car laps faster than car 1 here, but it is no player's.
        {"one player against the computer", 1, 4.5f, 6.0f, 0},
        {"two players, car 2 faster", 2, 5.0f, 8.0f, 1},
        {"two players, car 1 faster", 2, 8.0f, 5.0f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Race start = raceOn(2, c.players, false, 9);
        Race race = start;
        const std::vector<LapFrame> frames = driveUntil(race, 3.0f, c.top1, c.top2);
        RaceNames names;
        names.cars[0] = "One            ";
        names.cars[1] = "Two  ";
        GhostLap lap;
        ASSERT_TRUE(findFastestLap(start, frames, names, RandomState{}, lap));
        EXPECT_EQ(lap.car, c.fastestCar);
        EXPECT_EQ(lap.driver, c.fastestCar == 0 ? "One" : "Two");

        // By hand: the fastest of the car's laps, its start and its frames.
        const std::vector<Lap> own = lapsOf(start, frames, c.fastestCar);
        ASSERT_GE(own.size(), 2u);
        const Lap* fastest = &own[0];
        for (const Lap& l : own)
            if (l.time < fastest->time) fastest = &l;
        EXPECT_EQ(lap.times.lapTime, fastest->time);
        EXPECT_TRUE(sameRace(lap.start, fastest->start));
        ASSERT_EQ(lap.frames.size(), fastest->end - fastest->first);
        EXPECT_EQ(std::memcmp(&lap.frames[0], &frames[fastest->first], sizeof(LapFrame)), 0);
        const std::vector<Lap> other = lapsOf(start, frames, 1 - c.fastestCar);
        if (c.players == 2)
            for (const Lap& l : other) EXPECT_GE(l.time, lap.times.lapTime);
        else
            EXPECT_LT(other[0].time, lap.times.lapTime) << "the computer was faster";

        // Timing it again gives the same times; the splits count up to the lap time.
        GhostLap again = lap;
        again.times = LapTimes{};
        ASSERT_TRUE(timeGhostLap(again));
        EXPECT_EQ(std::memcmp(&again.times, &lap.times, sizeof(LapTimes)), 0);
        double last = 0;
        for (int k = 1; k < start.settings.segmentCount; ++k) {
            EXPECT_GT(lap.times.splits[k], last) << k;
            last = lap.times.splits[k];
        }
        EXPECT_LT(last, lap.times.lapTime);
    }
}

TEST(GhostLap, OnlyExactlyOneWholeLapTimes) {
    GhostLap lap = drivenLap(8.0f);
    ASSERT_TRUE(timeGhostLap(lap));
    GhostLap shortOne = lap;
    shortOne.frames.pop_back();
    EXPECT_FALSE(timeGhostLap(shortOne)) << "it never crosses the line";
    GhostLap longOne = lap;
    longOne.frames.push_back(lap.frames.back());
    EXPECT_FALSE(timeGhostLap(longOne)) << "it crosses the line before its last frame";
    GhostLap noFrames = lap;
    noFrames.frames.clear();
    EXPECT_FALSE(timeGhostLap(noFrames));
    GhostLap noCar = lap;
    noCar.car = 2;
    EXPECT_FALSE(timeGhostLap(noCar));

    // A race with no lap done has none to find.
    Race race = raceOn(0, 1, true);
    std::vector<LapFrame> part = lap.frames;
    part.pop_back();
    GhostLap none;
    EXPECT_FALSE(findFastestLap(race, part, RaceNames{}, RandomState{}, none));
}

}  // namespace
