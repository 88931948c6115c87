// Whole races to the finish, driven by a small robot that brakes for bends
// and keeps a car on a line of its own: a one-player race in which the
// computer car runs low on fuel and stops in the pit, and a two-player race.
// The robot's key presses become a script, which replays the same race; the
// committed tests/replays/race_pitstop.script and race_two_players.script are
// such recordings (RAVOLTA_UPDATE_REPLAYS=1 writes them anew).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/base/platform.h"
#include "shell/base/platform_scripted.h"
#include "sim/circuits.h"
#include "tools/replay/replay_runner.h"

namespace {

constexpr int LAPS = 4;
const std::string MENU =
    "# A four-lap race on circuit 0; the rest was recorded from the robot driver.\n"
    "0 type {Tab}{Tab}{Tab}{Tab}4{Tab}Robot{Tab}Comp{Tab}{Enter}\n";
const std::string SAFETY_END = "900 quit\n";  // keeps the race going until the robot ends it

struct Robot {
    bool held[128] = {};
    std::string log;
    bool pitted = false;  // the computer car has stood in the pit and left it
    int16_t lastPitState = 0;
    double endAt = -1.0;
};
Robot robot;

void press(int scancode, const char* name, const char* typed, bool down) {
    if (robot.held[scancode] == down) return;
    robot.held[scancode] = down;
    scriptedSetKeyHeld(scancode, down);
    if (down) scriptedQueueKey(typed);
    char line[64];
    std::snprintf(line, sizeof line, "%.17g %s %s\n", scriptedTime(), down ? "down" : "up", name);
    robot.log += line;
}

struct DriverKeys {
    int up, down, left, right;
    const char *upName, *downName, *leftName, *rightName;
    const char *upTyped, *downTyped, *leftTyped, *rightTyped;
};
const DriverKeys PLAYER1_KEYS = {SCAN_UP, SCAN_DOWN, SCAN_LEFT, SCAN_RIGHT, "Up", "Down",
                                 "Left", "Right", "\xffH", "\xffP", "\xffK", "\xffM"};
const DriverKeys PLAYER2_KEYS = {SCAN_W, SCAN_S, SCAN_A, SCAN_D, "W", "S", "A", "D",
                                 "w", "s", "a", "d"};

// Its own line, or beside the rival when that is just ahead on it: a car
// that runs into the one ahead stops dead, and a computer car on worn tyres
// crawls along the edge of a bend.
double lineFor(const Race& race, int carIndex, double line) {
    const CarState& car = race.cars[carIndex];
    const CarState& rival = race.cars[1 - carIndex];
    double gap = static_cast<double>(rival.lapPos) - static_cast<double>(car.lapPos);
    if (gap < 0) gap += race.settings.trackLength;
    const double r = static_cast<double>(rival.lateral);
    if (gap < 80.0 && std::fabs(r - line) < 60.0) return r > 0.0 ? r - 75.0 : r + 75.0;
    return line;
}

// Holds a car near a sideways line, braking for the bends ahead.
void driveCar(const Race& race, int carIndex, const DriverKeys& keys, double ownLine) {
    const CarState& car = race.cars[carIndex];
    const RaceSettings& raceSettings = race.settings;
    const double line = lineFor(race, carIndex, ownLine);
    const int n = raceSettings.segmentCount;
    // The fastest speed from which the car can still brake (0.1 a frame) for
    // each bend ahead and then hold its line with steering to spare.
    double allowed = 11.0;
    double distance = -car.segmentPos;
    for (int k = 0; k < 4; ++k) {
        const int segment = (static_cast<int>(car.segment) + k) % n;
        const double curve = std::max(std::fabs(static_cast<double>(raceSettings.curves[segment])),
                                      k == 0 ? std::fabs(static_cast<double>(car.curve)) : 0.0);
        const double limit = curve == 0.0 ? 11.0 : 0.75 * 5.0 / (0.0045 * curve);
        allowed = std::min(allowed, std::sqrt(limit * limit + std::max(0.0, distance) / 1.3));
        distance += 100.0;
    }
    const bool finished = car.lapsDone >= raceSettings.lapCount;
    const bool throttle = !finished && car.speed < allowed - 0.2;
    const bool brake = !finished && car.speed > allowed + 0.1;
    press(keys.up, keys.upName, keys.upTyped, throttle);
    press(keys.down, keys.downName, keys.downTyped, brake && !throttle);
    const double place = static_cast<double>(car.lateral) + static_cast<double>(car.drift);
    press(keys.left, keys.leftName, keys.leftTyped, !finished && place > line + 5.0);
    press(keys.right, keys.rightName, keys.rightTyped, !finished && place < line - 5.0);
}

void endRaceIn(double seconds) {
    if (robot.endAt < 0.0) robot.endAt = scriptedTime() + seconds;
    if (scriptedTime() >= robot.endAt) {
        char line[64];
        std::snprintf(line, sizeof line, "%.17g quit\n", scriptedTime());
        robot.log += line;
        robot.endAt = 1e300;
        scriptedRequestQuit();
    }
}

// Runs after every frame; the keys it sets act in the next frame.
void driveRobot(const ReplayFrame& frame, const RaceFrameReport&) {
    const Race& race = frame.race;
    driveCar(race, 0, PLAYER1_KEYS, -85.0);
    const int16_t pit = race.cars[1].pitState;
    if (robot.lastPitState == 2 && pit == 0) robot.pitted = true;
    robot.lastPitState = pit;
    // The race ends once player 1 is home and the computer car has been in
    // and out of the pit; the computer car need not have finished.
    if (robot.endAt >= 0.0 || (robot.pitted && race.cars[0].lapsDone >= LAPS)) endRaceIn(2.0);
}

// Both players driven, each on a line of its own half of the road.
void driveTwoRobots(const ReplayFrame& frame, const RaceFrameReport&) {
    const Race& race = frame.race;
    driveCar(race, 0, PLAYER1_KEYS, -85.0);
    driveCar(race, 1, PLAYER2_KEYS, 60.0);
    if (robot.endAt >= 0.0 || (race.cars[0].lapsDone >= 2 && race.cars[1].lapsDone >= 2)) endRaceIn(2.0);
}

ReplayOptions probing(void (*probe)(const ReplayFrame&, const RaceFrameReport&)) {
    ReplayOptions options;
    options.frameProbe = probe;
    return options;
}

void updateRecording(const std::string& name, const std::string& script) {
    if (const char* update = std::getenv("RAVOLTA_UPDATE_REPLAYS"); update && *update)
        std::ofstream(std::string(RAVOLTA_SOURCE_DIR) + "/tests/replays/" + name + ".script")
            << script;
}

std::string readRecording(const std::string& name) {
    std::ifstream in(std::string(RAVOLTA_SOURCE_DIR) + "/tests/replays/" + name + ".script");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string out(const std::string& name) {
    return (std::filesystem::path(::testing::TempDir()) / ("ravolta-replay-" + std::to_string(::getpid()) + "-" + name)).string();
}

// The computer car's pit stop as the frames show it, and player 1 clean.
void expectPitStop(const ReplayOutcome& o) {
    ASSERT_FALSE(o.frames.empty());
    std::vector<int16_t> states;
    for (const ReplayFrame& f : o.frames)
        if (states.empty() || states.back() != f.car2().pitState) states.push_back(f.car2().pitState);
    EXPECT_EQ(states, (std::vector<int16_t>{0, 1, 2, 0}));

    const float length = 1400.0f;
    bool entered = false;
    float fuelBefore = 0;
    for (size_t i = 1; i < o.frames.size(); ++i) {
        const CarState& was = o.frames[i - 1].car2();
        const CarState& now = o.frames[i].car2();
        if (now.pitState == 1) {
            EXPECT_EQ(now.speed, 0.0f);
            EXPECT_EQ(now.lateral, 130.0f);
            EXPECT_GE(now.lapPos, length - 50.0f);
            EXPECT_LE(now.lapPos, length);
            if (!entered) {
                entered = true;
                fuelBefore = now.fuel;
                EXPECT_LT(now.fuel, length) << "it pits with less than a lap's fuel";
                EXPECT_GT(LAPS - now.lapsDone, 1.0f) << "not on its last lap";
            }
        }
        if (was.pitState == 1 && now.pitState == 2) {
            const float needed = (LAPS - now.lapsDone) * length - length;
            EXPECT_TRUE(now.fuel >= needed || now.fuel == 5000.0f) << now.fuel;
            EXPECT_GT(now.fuel, fuelBefore) << "refuelled while standing";
        }
        if (was.pitState == 2 && now.pitState == 2) {
            EXPECT_LT(now.lateral, was.lateral) << "pulling out toward the middle";
        }
    }
    EXPECT_TRUE(entered);

    // Player 1 finishes; the better average of the finishers holds the record.
    const ReplayFrame& last = o.frames.back();
    EXPECT_EQ(last.car1().lapsDone, LAPS);
    float best = last.car1().raceTime / LAPS;
    if (last.car2().lapsDone >= LAPS) best = std::min(best, last.car2().raceTime / LAPS);
    EXPECT_NEAR(last.race.bestLapTimes[0], best, 1e-4);
    EXPECT_EQ(last.race.bestLapTimes[1], -1.0f);
    for (const ReplayFrame& f : o.frames) {
        for (float w : f.car1().tyreWear) ASSERT_EQ(w, 0.0f) << "player 1 touched an edge, frame " << f.frame;
        ASSERT_GT(f.car1().lateral, -115.0f) << "frame " << f.frame;
    }
}

TEST(WholeRace, RobotDriverRaceWithAPitStopAndItsReplay) {
    robot = Robot{};
    const ReplayOutcome driven = runReplay(MENU + SAFETY_END, out("robot"), probing(driveRobot));
    EXPECT_EQ(driven.status, 0);
    EXPECT_LT(driven.endTime, 800.0) << "the robot ended the race";
    expectPitStop(driven);

    const std::string script = MENU + robot.log;
    updateRecording("race_pitstop", script);

    // The recording replays the same race for player 1, frame by frame; the
    // computer car draws other random numbers, so it only has to pit again.
    const ReplayOutcome replayed = runReplay(script, out("robot-replay"));
    EXPECT_EQ(replayed.status, 0);
    ASSERT_EQ(replayed.frames.size(), driven.frames.size());
    for (size_t i = 0; i < driven.frames.size(); ++i) {
        const CarState& a = driven.frames[i].car1();
        const CarState& b = replayed.frames[i].car1();
        ASSERT_EQ(replayed.frames[i].time, driven.frames[i].time) << i;
        ASSERT_EQ(b.lapPos, a.lapPos) << "frame " << i;
        ASSERT_EQ(b.lateral, a.lateral) << "frame " << i;
        ASSERT_EQ(b.speed, a.speed) << "frame " << i;
        ASSERT_EQ(b.fuel, a.fuel) << "frame " << i;
        ASSERT_EQ(b.lapsDone, a.lapsDone) << "frame " << i;
    }
    expectPitStop(replayed);
}

TEST(WholeRace, CommittedPitStopRecording) {
    const std::string script = readRecording("race_pitstop");
    ASSERT_FALSE(script.empty());
    const ReplayOutcome o = runReplay(script, out("race_pitstop"));
    EXPECT_EQ(o.status, 0);
    expectPitStop(o);
    EXPECT_EQ(o.frames.back().race.settings.lapCount, LAPS);
    EXPECT_EQ(o.frames.back().names.cars[0], "Robot          ");
}

const std::string TWO_PLAYER_MENU =
    "# A two-lap two-player race on circuit 3; the rest was recorded from two robot drivers.\n"
    "0 type {Tab}{Tab}{Tab}{Enter}2{Tab}Left{Tab}Right{Tab}{Tab}{Enter}\n";

// Both cars finish cleanly; car 2 is a player's car, serviced by nobody.
void expectTwoPlayerRace(const ReplayOutcome& o) {
    ASSERT_FALSE(o.frames.empty());
    for (const ReplayFrame& f : o.frames) {
        ASSERT_EQ(f.race.settings.playerCount, 2);
        ASSERT_EQ(f.race.settings.trackIndex, 3);
        ASSERT_EQ(f.car2().pitState, 0);
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(f.car1().tyreWear[i], 0.0f) << "car 1 touched an edge, frame " << f.frame;
            ASSERT_EQ(f.car2().tyreWear[i], 0.0f) << "car 2 touched an edge, frame " << f.frame;
        }
        ASSERT_LT(f.car1().lateral, 0.0f);
        ASSERT_GT(f.car2().lateral, 0.0f);
    }
    const ReplayFrame& last = o.frames.back();
    EXPECT_EQ(last.car1().lapsDone, 2.0f);
    EXPECT_EQ(last.car2().lapsDone, 2.0f);
    const float best = std::min(last.car1().raceTime, last.car2().raceTime) / 2;
    EXPECT_NEAR(last.race.bestLapTimes[3], best, 1e-4);
    EXPECT_GT(last.car2().raceTime, 30.0f) << "a whole race of two laps";
}

TEST(WholeRace, TwoPlayerRaceDrivenAndReplayedExactly) {
    robot = Robot{};
    const ReplayOutcome driven = runReplay(TWO_PLAYER_MENU + SAFETY_END, out("two-robots"),
                                           probing(driveTwoRobots));
    EXPECT_EQ(driven.status, 0);
    EXPECT_LT(driven.endTime, 800.0) << "the robots ended the race";
    expectTwoPlayerRace(driven);
    const std::string script = TWO_PLAYER_MENU + robot.log;
    updateRecording("race_two_players", script);

    // No random number touches a race without edge contact or a computer
    // car: the replay is the same race, frame for frame.
    const ReplayOutcome replayed = runReplay(script, out("two-robots-replay"));
    EXPECT_EQ(replayed.status, 0);
    ASSERT_EQ(replayed.frames.size(), driven.frames.size());
    for (size_t i = 0; i < driven.frames.size(); ++i)
        ASSERT_EQ(replayFrameJson(replayed.frames[i]), replayFrameJson(driven.frames[i])) << i;

    const std::string committed = readRecording("race_two_players");
    ASSERT_FALSE(committed.empty());
    expectTwoPlayerRace(runReplay(committed, out("race_two_players")));
}

}  // namespace
