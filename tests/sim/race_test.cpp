// Whole races without a player: both cars driven by the computer, run frame
// by frame as the program runs them; the one-frame step and what it reads
// and writes; and the four map thumbnails drawn together.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim_fixture.h"
#include "sim/track_map.h"
#include "support/test_support.h"

namespace {

constexpr int16_t LAPS = 5;
// Two computer drivers accelerate identically: released together they would
// stay level, close in on the same line and stop each other for good. Car 2
// leaves one second after car 1.
constexpr int START_GAP_FRAMES = 25;
// Laps on good tyres take 30 to 60 s. The computer never brakes for a
// right-hand bend and wears out its left tyres, which weaken all its
// steering: on worn tyres it crawls through those bends and a lap takes up
// to about 6 minutes. A car stuck at the edge would never finish one.
constexpr float LONGEST_LAP = 480.0f;

struct CarLog {
    int pitStops = 0;
    std::vector<float> pullOutFuel;
    std::vector<float> lapTimes;
    float finishTime = -1;
    // Racing at 0.1 or less outside the pit: car 2 waiting behind car 1 at
    // the pit stand, and any car stuck at an edge.
    int crawlFrames = 0;
};

struct RaceLog {
    int frames = 0;
    CarLog cars[2];
};

}  // namespace

class HeadlessRaceTest : public SimTest, public ::testing::WithParamInterface<int> {
protected:
    RaceLog runRace(int circuit, int maxFrames);
};

// Runs up to maxFrames, checking every frame what must hold whatever happens
// on the track.
RaceLog HeadlessRaceTest::runRace(int circuit, int maxFrames) {
    RaceLog log;
    const double length = settings.trackLength;
    session.names.cars[0] = "RED";
    session.names.cars[1] = "GREEN";
    RandomState seed;
    seedRandom(seed, 1000 + circuit);
    initRace(race, settings, race.bestLapTimes, seed);
    scriptedAdvance(3.0);
    session.raceStartTime = timerSeconds();
    CarState* cars[2] = {&race.cars[0], &race.cars[1]};
    float lapStart[2] = {0, 0};
    int afterFinish = 0;
    while (afterFinish < 2 && log.frames < maxFrames) {
        for (int c = 0; c < 2; ++c) {
            if (c == 1 && log.frames < START_GAP_FRAMES) continue;
            CarState& car = *cars[c];
            CarLog& carLog = log.cars[c];
            const int16_t pitBefore = car.pitState;
            const float lapsBefore = car.lapsDone;
            const bool racing = car.lapsDone < LAPS;
            update(car, 0);
            if (car.lapsDone != lapsBefore) {
                carLog.lapTimes.push_back(car.raceTime - lapStart[c]);
                lapStart[c] = car.raceTime;
            }
            if (racing && car.lapsDone >= LAPS) carLog.finishTime = car.raceTime;
            if (racing && car.pitState == 0 && car.speed <= 0.1f) ++carLog.crawlFrames;
            if (racing) {
                EXPECT_GT(car.fuel, 0.0f) << "car " << c + 1 << " ran dry";
            }
            EXPECT_LE(car.fuel, FULL_TANK);
            for (float w : car.tyreWear) {
                EXPECT_GE(w, 0.0f);
                EXPECT_LE(w, 255.0f);
            }
            if (pitBefore == 0 && car.pitState == 1) {
                ++carLog.pitStops;
                EXPECT_LT(car.fuel, length) << "it stops only when its fuel requires it";
                EXPECT_GT(LAPS - car.lapsDone, 1.0f) << "no stop on the last lap";
                EXPECT_GT(car.lapPos, length - 50);
            }
            if (pitBefore == 1 && car.pitState == 2) {
                carLog.pullOutFuel.push_back(car.fuel);
                const double lapsToCome = LAPS - car.lapsDone - 1;
                EXPECT_TRUE(car.fuel >= lapsToCome * length || car.fuel == FULL_TANK) << car.fuel;
            }
        }
        scriptedAdvance(FRAME_PERIOD);
        race.frameCounter += 1;
        ++log.frames;
        if (cars[0]->lapsDone >= LAPS && cars[1]->lapsDone >= LAPS) ++afterFinish;
    }

    std::printf("circuit %d, %d laps of %d: %d frames\n", circuit, LAPS, settings.trackLength,
                log.frames);
    for (int c = 0; c < 2; ++c) {
        const CarLog& carLog = log.cars[c];
        std::printf("  %-5s laps %.0f, finish %.2f s, %d frame(s) crawling, %d pit stop(s), fuel at pull-out:",
                    session.names.cars[c].c_str(), cars[c]->lapsDone, carLog.finishTime, carLog.crawlFrames,
                    carLog.pitStops);
        for (float f : carLog.pullOutFuel) std::printf(" %.1f", f);
        std::printf("; laps:");
        for (float t : carLog.lapTimes) std::printf(" %.1f", t);
        std::printf(" s\n");
    }
    std::printf("  record %.3f s by %s\n", race.bestLapTimes[circuit],
                bestLapHolder(race, session.names, static_cast<int16_t>(circuit)).c_str());
    return log;
}

TEST_P(HeadlessRaceTest, BothComputerCarsFinishWithPitStopsAndTheRecordHoldsTheBetterAverage) {
    const int circuit = GetParam();
    useCircuit(circuit, LAPS);
    // Some 7,000 to 12,000 units of racing, in up to about 20 minutes;
    // 45,000 frames are 30 minutes.
    const RaceLog log = runRace(circuit, 45000);
    const CarState* cars[2] = {&race.cars[0], &race.cars[1]};
    for (int c = 0; c < 2; ++c) {
        const CarLog& car = log.cars[c];
        EXPECT_EQ(cars[c]->lapsDone, LAPS) << "car " << c + 1 << " did not finish";
        EXPECT_GT(car.finishTime, 0.0f);
        // Five laps are longer than one tank (5000) lasts: at least one stop.
        EXPECT_GE(car.pitStops, 1) << "car " << c + 1;
        EXPECT_EQ(car.pullOutFuel.size(), static_cast<size_t>(car.pitStops)) << "car " << c + 1;
        EXPECT_EQ(car.lapTimes.size(), static_cast<size_t>(LAPS)) << "car " << c + 1;
        for (float t : car.lapTimes) EXPECT_LT(t, LONGEST_LAP) << "car " << c + 1;
    }
    const float average1 = log.cars[0].finishTime / LAPS, average2 = log.cars[1].finishTime / LAPS;
    const int better = average2 < average1 ? 1 : 0;
    EXPECT_FLOAT_EQ(race.bestLapTimes[circuit], std::min(average1, average2));
    EXPECT_EQ(race.bestLapSetBy[circuit], better + 1);
    EXPECT_EQ(bestLapHolder(race, session.names, static_cast<int16_t>(circuit)), session.names.cars[better]);
}

INSTANTIATE_TEST_SUITE_P(EveryCircuit, HeadlessRaceTest, ::testing::Range(0, CIRCUIT_COUNT));

// ---- the step ----

namespace {

FrameInput inputOf(bool throttle1, bool left1, bool throttle2, bool right2, double clock) {
    FrameInput input;
    input.inputs[0].throttle = throttle1;
    input.inputs[0].left = left1;
    input.inputs[1].throttle = throttle2;
    input.inputs[1].right = right2;
    input.raceClock[0] = input.raceClock[1] = clock;
    return input;
}

bool sameBytes(const Race& a, const Race& b) { return std::memcmp(&a, &b, sizeof(Race)) == 0; }

}  // namespace

TEST_F(SimTest, OneStepIsCarOneThenCarTwoThenTheFrameCounter) {
    const struct {
        int16_t playerCount;
        int16_t car2Human;
    } cases[] = {{1, 0}, {2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.playerCount);
        settings.playerCount = c.playerCount;
        CarState& car = pair();
        place(car, 300, 0, 5);
        // Just ahead: car 1 is stopped by car 2 where it stands before car 2 moves.
        place(race.cars[1], 303.5f, 10, 6);
        const FrameInput input = inputOf(true, true, true, true, 12.5);
        Race byHand = race;
        updateCar(byHand, 0, 1, input);
        updateCar(byHand, 1, c.car2Human, input);
        byHand.frameCounter += 1;
        stepRace(race, input);
        EXPECT_TRUE(sameBytes(race, byHand));
        EXPECT_EQ(race.cars[0].speed, 0.0f);
        EXPECT_GT(race.cars[1].speed, 5.0f);
        EXPECT_EQ(race.raceClock[1], 12.5);
    }
}

TEST_F(SimTest, InASoloRaceCarTwoTakesNoPart) {
    useCircuit(0, 3);
    CarState& car = pair();
    CarState& alone = race.cars[1];
    place(car, 300, 0, 10);
    place(alone, 302, 0, 0);  // just ahead: it would stop car 1 dead
    settings.soloRace = 1;
    const CarState before = alone;
    const FrameInput input = inputOf(true, false, true, false, 1.0);
    for (int i = 0; i < 5; ++i) stepRace(race, input);
    EXPECT_GT(car.lapPos, 310.0f) << "nobody to run into";
    EXPECT_EQ(std::memcmp(&alone, &before, sizeof before), 0);
    EXPECT_EQ(race.raceClock[1], 0.0);
    EXPECT_EQ(race.frameCounter, 5);
    // The one-player view shows no rival and places no sound.
    place(alone, car.lapPos + 10, 0, 0);
    EXPECT_FALSE(placeRivalInSingleView(race, 0).visible);
    settings.soloRace = 0;
    EXPECT_TRUE(placeRivalInSingleView(race, 0).visible);
}

// The step reads the race and the frame's input and nothing else: the same
// race run from a copy with the same inputs comes out the same to the bit,
// whatever the keys held and the timer say meanwhile.
TEST_F(SimTest, TheSameRaceAndInputsGiveTheSameRace) {
    useCircuit(2, 3);
    RandomState seed;
    seedRandom(seed, 7);
    initRace(race, settings, race.bestLapTimes, seed);
    const Race start = race;
    auto runFrom = [](Race r, bool disturb) {
        for (int32_t f = 0; f < 3000; ++f) {
            if (disturb) {
                scriptedSetKeyHeld(SCAN_UP, f % 3 == 0);
                scriptedSetKeyHeld(SCAN_LEFT, f % 7 == 0);
                scriptedAdvance(0.013);
            }
            stepRace(r, inputOf(f % 40 < 30, f % 60 < 5, true, f % 50 < 5, f * 0.04));
        }
        return r;
    };
    const Race first = runFrom(start, false);
    const Race second = runFrom(start, true);
    EXPECT_TRUE(sameBytes(first, second));
    EXPECT_EQ(hashRace(first), hashRace(second));
    EXPECT_NE(hashRace(first), hashRace(start));
    EXPECT_GT(first.cars[0].lapPos + first.cars[0].lapsDone, 0.0f);
    EXPECT_GT(first.cars[0].tyreWear[0] + first.cars[0].tyreWear[2] + first.cars[1].tyreWear[0] +
                  first.cars[1].tyreWear[2], 0.0f)
        << "the race drew random numbers";
}

TEST(TrackMapThumbnails, FourOutlinesSideBySide) {
    Image* image = createImage(320, 200);
    ASSERT_NE(image, nullptr);
    drawLine(image, 0, 0, 319, 199, 0xFF203040, SHAPE_FILLED_BOX);
    for (int i = 0; i < CIRCUIT_COUNT; ++i)
        drawTrackMap(image, MENU_MAP_START[i].x, MENU_MAP_START[i].y, nullptr, nullptr,
                     CIRCUIT_SEGMENT_COUNTS[i], CIRCUIT_CURVES[i]);
    for (int i = 0; i < CIRCUIT_COUNT; ++i) {
        const auto path = trackMapPath(MENU_MAP_START[i].x, MENU_MAP_START[i].y,
                                       CIRCUIT_SEGMENT_COUNTS[i], CIRCUIT_CURVES[i]);
        int lit = 0;
        for (const MapPoint& p : path) lit += getPixel(image, p.x, p.y) == MAP_LINE_COLOR;
        EXPECT_GT(lit, static_cast<int>(path.size()) * 9 / 10) << "circuit " << i;
    }
    // Set RAVOLTA_MAP_PNG to a file name to look at the picture.
    if (const char* out = std::getenv("RAVOLTA_MAP_PNG")) {
        EXPECT_TRUE(writePng(out, image));
    }
    destroyImage(image);
}
