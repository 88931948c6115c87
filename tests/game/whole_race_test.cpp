// A whole one-player race to the finish: player 1 driven by a small robot that brakes for
// bends and keeps to the left half of the road, the computer car running out
// of fuel and stopping in the pit. The robot's key presses become a script,
// which replays the same race; the committed tests/replays/race_pitstop.script
// is such a recording (RAVOLTA_UPDATE_REPLAYS=1 writes it anew).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/platform.h"
#include "shell/platform_scripted.h"
#include "shell/race_state.h"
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

// Runs after every frame; the keys it sets act in the next frame.
void driveRobot() {
    const CarState& car = car1;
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
    const bool throttle = car.speed < allowed - 0.2;
    const bool brake = car.speed > allowed + 0.1;
    press(SCAN_UP, "Up", "\xffH", throttle);
    press(SCAN_DOWN, "Down", "\xffP", brake && !throttle);
    const double place = static_cast<double>(car.lateral) + static_cast<double>(car.drift);
    press(SCAN_LEFT, "Left", "\xffK", place > -80.0);
    press(SCAN_RIGHT, "Right", "\xffM", place < -90.0);

    const int16_t pit = car2.pitState;
    if (robot.lastPitState == 2 && pit == 0) robot.pitted = true;
    robot.lastPitState = pit;
    // The computer car may still be out: it can get stuck at the outer edge of
    // a sharp right-hand bend, creeping on at 0.1 a frame.
    if (robot.pitted && car1.lapsDone >= LAPS && robot.endAt < 0.0)
        robot.endAt = scriptedTime() + 2.0;
    if (robot.endAt >= 0.0 && scriptedTime() >= robot.endAt) {
        char line[64];
        std::snprintf(line, sizeof line, "%.17g quit\n", scriptedTime());
        robot.log += line;
        robot.endAt = 1e300;
        scriptedRequestQuit();
    }
}

std::string out(const std::string& name) {
    return (std::filesystem::path(::testing::TempDir()) / ("ravolta-replay-" + name)).string();
}

// The computer car's pit stop as the frames show it, and player 1 clean.
void expectPitStop(const ReplayOutcome& o) {
    ASSERT_FALSE(o.frames.empty());
    std::vector<int16_t> states;
    for (const ReplayFrame& f : o.frames)
        if (states.empty() || states.back() != f.car2.pitState) states.push_back(f.car2.pitState);
    EXPECT_EQ(states, (std::vector<int16_t>{0, 1, 2, 0}));

    const float length = 1400.0f;
    bool entered = false;
    float fuelBefore = 0;
    for (size_t i = 1; i < o.frames.size(); ++i) {
        const CarState& was = o.frames[i - 1].car2;
        const CarState& now = o.frames[i].car2;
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
    EXPECT_EQ(last.car1.lapsDone, LAPS);
    float best = last.car1.raceTime / LAPS;
    if (last.car2.lapsDone >= LAPS) best = std::min(best, last.car2.raceTime / LAPS);
    EXPECT_NEAR(last.bestLapTimes[0], best, 1e-4);
    EXPECT_EQ(last.bestLapTimes[1], -1.0f);
    for (const ReplayFrame& f : o.frames) {
        for (float w : f.car1.tyreWear) ASSERT_EQ(w, 0.0f) << "player 1 touched an edge, frame " << f.frame;
        ASSERT_GT(f.car1.lateral, -115.0f) << "frame " << f.frame;
    }
}

TEST(WholeRace, RobotDriverRaceWithAPitStopAndItsReplay) {
    robot = Robot{};
    const ReplayOutcome driven = runReplay(MENU + SAFETY_END, out("robot"), driveRobot);
    EXPECT_EQ(driven.status, 0);
    EXPECT_LT(driven.endTime, 800.0) << "the robot ended the race";
    expectPitStop(driven);

    const std::string script = MENU + robot.log;
    if (const char* update = std::getenv("RAVOLTA_UPDATE_REPLAYS"); update && *update) {
        std::ofstream(std::string(RAVOLTA_SOURCE_DIR) + "/tests/replays/race_pitstop.script")
            << script;
    }

    // The recording replays the same race for player 1, frame by frame; the
    // computer car draws other random numbers, so it only has to pit again.
    const ReplayOutcome replayed = runReplay(script, out("robot-replay"));
    EXPECT_EQ(replayed.status, 0);
    ASSERT_EQ(replayed.frames.size(), driven.frames.size());
    for (size_t i = 0; i < driven.frames.size(); ++i) {
        const CarState& a = driven.frames[i].car1;
        const CarState& b = replayed.frames[i].car1;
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
    std::ifstream in(std::string(RAVOLTA_SOURCE_DIR) + "/tests/replays/race_pitstop.script");
    std::ostringstream text;
    text << in.rdbuf();
    ASSERT_FALSE(text.str().empty());
    const ReplayOutcome o = runReplay(text.str(), out("race_pitstop"));
    EXPECT_EQ(o.status, 0);
    expectPitStop(o);
    EXPECT_EQ(o.frames.back().lapCount, LAPS);
    EXPECT_EQ(o.frames.back().car1.name, "Robot          ");
}

}  // namespace
