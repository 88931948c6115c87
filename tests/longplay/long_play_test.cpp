// Long play over the scripted platform, hours of game time each: fifty
// menu -> race -> Escape cycles that must leave the heap as they found it,
// and one race of 200,000 frames (2 h 13 min) whose road stripes still run at
// the car's speed at the end. The cars are driven by a robot that brakes for
// bends, steers round the rival and stops in the pit for fuel and tyres.
// Built only with -DRAVOLTA_LONG_PLAY=ON (make check does); under
// AddressSanitizer LeakSanitizer checks the cycles as well.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "game/stripes.h"
#include "shell/game.h"
#include "shell/base/platform.h"
#include "shell/base/platform_scripted.h"
#include "sim/circuits.h"

#if defined(__SANITIZE_ADDRESS__)
#define LONG_PLAY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LONG_PLAY_ASAN 1
#endif
#endif
#ifdef LONG_PLAY_ASAN
#include <sanitizer/lsan_interface.h>
// Not in every compiler's sanitizer headers, but in every sanitizer runtime.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// ---- memory ----

struct Memory {
    int64_t heapInUse;  // bytes handed out by the allocator and not yet freed
    int64_t resident;   // resident set, bytes
};

Memory measureMemory() {
    Memory m{};
#ifdef LONG_PLAY_ASAN
    m.heapInUse = static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    // Free memory the allocator still holds would count as resident.
    malloc_trim(0);
    const struct mallinfo2 info = mallinfo2();
    m.heapInUse = static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
    long pages = 0, residentPages = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &residentPages) != 2) residentPages = 0;
        std::fclose(f);
    }
    m.resident = static_cast<int64_t>(residentPages) * 4096;
    return m;
}

// The scripted platform keeps every sound frame it plays; hours of it would
// swamp what is measured here. The capture is a plain vector the platform
// appends to, so emptying it between frames is safe; its capacity stays.
void dropCapturedAudio() {
    const_cast<std::vector<int16_t>&>(scriptedAudio()).clear();
}

// ---- the robot ----

struct DriverKeys {
    int up, down, left, right;
};
const DriverKeys PLAYER1 = {SCAN_UP, SCAN_DOWN, SCAN_LEFT, SCAN_RIGHT};
const DriverKeys PLAYER2 = {SCAN_W, SCAN_S, SCAN_A, SCAN_D};

enum class Pit { Driving, Approach, Standing, Leaving };

struct Robot {
    double line;       // sideways line it holds
    double topSpeed;   // speed it never exceeds
    bool pits;         // stops for fuel and tyres
    Pit pit = Pit::Driving;
    int stops = 0;
};

void hold(const DriverKeys& k, bool up, bool down, bool left, bool right) {
    scriptedSetKeyHeld(k.up, up);
    scriptedSetKeyHeld(k.down, down);
    scriptedSetKeyHeld(k.left, left);
    scriptedSetKeyHeld(k.right, right);
}

// The fastest speed from which the car can still brake for each of the next
// bends and hold its line through it.
double allowedSpeed(const RaceSettings& raceSettings, const CarState& car, double top) {
    const int n = raceSettings.segmentCount;
    double allowed = top;
    double distance = -static_cast<double>(car.segmentPos);
    for (int k = 0; k < 4; ++k) {
        const int segment = (static_cast<int>(car.segment) + k) % n;
        const double curve = std::max(std::fabs(static_cast<double>(raceSettings.curves[segment])),
                                      k == 0 ? std::fabs(static_cast<double>(car.curve)) : 0.0);
        const double limit = curve == 0.0 ? top : 0.75 * 5.0 / (0.0045 * curve);
        allowed = std::min(allowed, std::sqrt(limit * limit + std::max(0.0, distance) / 1.3));
        distance += 100.0;
    }
    return std::min(allowed, top);
}

// Where to drive: the robot's own line, or beside the rival when it is just
// ahead on that line (a car that runs into the one ahead stops dead).
double lineFor(const Race& race, int carIndex, double line) {
    const CarState& car = race.cars[carIndex];
    const CarState& rival = race.cars[1 - carIndex];
    double gap = static_cast<double>(rival.lapPos) - static_cast<double>(car.lapPos);
    if (gap < 0) gap += race.settings.trackLength;
    const double r = static_cast<double>(rival.lateral);
    if (gap < 80.0 && std::fabs(r - line) < 60.0) return r > 0.0 ? r - 75.0 : r + 75.0;
    return line;
}

// Runs after every frame; the keys it holds act in the next one.
void drive(Robot& robot, const Race& race, int carIndex, const DriverKeys& keys) {
    const RaceSettings& raceSettings = race.settings;
    const CarState& car = race.cars[carIndex];
    const double length = raceSettings.trackLength;
    const double lapPos = static_cast<double>(car.lapPos);
    const double speed = static_cast<double>(car.speed);
    const double lateral = static_cast<double>(car.lateral);
    if (car.lapsDone >= raceSettings.lapCount) {
        hold(keys, false, false, false, false);
        return;
    }
    const bool lastLap = raceSettings.lapCount - car.lapsDone <= 1;
    switch (robot.pit) {
        case Pit::Driving:
            if (robot.pits && !lastLap && car.fuel < 2600 && lapPos > length - 320 &&
                lapPos < length - 220)
                robot.pit = Pit::Approach;
            break;
        case Pit::Approach:
            if (lapPos < length - 400) robot.pit = Pit::Driving;  // missed it: over the line
            if (speed == 0.0 && car.lateral == ROAD_EDGE && lapPos >= length - 200) {
                robot.pit = Pit::Standing;
                ++robot.stops;
            }
            break;
        case Pit::Standing:
            // The idle burn takes 0.1 off after each fill, so full is 4999.9.
            if (car.fuel > FULL_TANK - 1 && car.tyreWear[0] == 0 && car.tyreWear[1] == 0 &&
                car.tyreWear[2] == 0 && car.tyreWear[3] == 0)
                robot.pit = Pit::Leaving;
            break;
        case Pit::Leaving:
            if (lateral < robot.line + 20) robot.pit = Pit::Driving;
            break;
    }
    switch (robot.pit) {
        case Pit::Approach: {
            // Down to 3 on its line, then over to the right-hand edge, whose
            // rule stops the car. Stopped short of the edge (by the rival
            // ahead), it creeps on: steering comes before that stop.
            if (lapPos < length - 175) break;
            hold(keys, speed < 0.5 && car.lateral < ROAD_EDGE, speed > 3.0, false, true);
            return;
        }
        case Pit::Standing:
            hold(keys, false, false, false, false);
            return;
        case Pit::Leaving:
            hold(keys, true, false, true, false);
            return;
        case Pit::Driving:
            break;
    }
    const double allowed = allowedSpeed(raceSettings, car, robot.pit == Pit::Approach ? 3.0 : robot.topSpeed);
    const double place = lateral + static_cast<double>(car.drift);
    const double line = lineFor(race, carIndex, robot.line);
    const bool throttle = speed < allowed - 0.2;
    hold(keys, throttle, !throttle && speed > allowed + 0.1, place > line + 5.0, place < line - 5.0);
}

// ---- sessions of menus and races ----

struct RacePlan {
    int16_t players;
    int16_t circuit;
    int laps;
    int frames;  // race frames before Escape is held
};

struct Session {
    std::vector<RacePlan> races;
    size_t next = 0;  // races started so far
    int framesInRace = 0;
    Robot robot1{-85.0, 9.0, false};
    Robot robot2{60.0, 9.0, false};
    std::vector<Memory> afterRace;  // measured in the menu after each race
    void (*everyFrame)(const RaceFrameReport& report) = nullptr;
    int64_t framesRun = 0;
    Race lastRace;  // after the last frame run
};

Session* session = nullptr;

void queueKeys(const std::string& keys) { scriptedQueueText(keys); }

// From thumbnail 0: the circuit, the lap count, then the player button.
std::string menuKeysFor(const RacePlan& plan) {
    std::string keys(static_cast<size_t>(plan.circuit), '\t');
    keys += '\r';
    keys += std::string(static_cast<size_t>(3 - plan.circuit), '\t');
    keys += std::to_string(plan.laps);
    keys += plan.players == 1 ? "\t\t\t\r" : "\t\t\t\t\r";
    return keys;
}

// Asked only when the game waits for a typed key with none queued: here
// always the menu, after a race's teardown (or at start-up).
double onMenuWait() {
    Session& s = *session;
    hold(PLAYER1, false, false, false, false);
    hold(PLAYER2, false, false, false, false);
    scriptedSetKeyHeld(SCAN_ESCAPE, false);
    if (s.next > 0) {
        dropCapturedAudio();
        s.afterRace.push_back(measureMemory());
    }
    if (s.next < s.races.size()) {
        queueKeys(menuKeysFor(s.races[s.next]));
        ++s.next;
        s.framesInRace = 0;
        s.robot1.pit = s.robot2.pit = Pit::Driving;
    } else {
        queueKeys(std::string(9, '\t') + "\r");  // "Exit!"
    }
    return scriptedTime();
}

void onRaceFrame(void*, const RaceFrameReport& report) {
    Session& s = *session;
    const RacePlan& plan = s.races[s.next - 1];
    ++s.framesInRace;
    ++s.framesRun;
    s.lastRace = *report.race;
    if (s.framesInRace % 1000 == 0) dropCapturedAudio();
    if (s.everyFrame != nullptr) s.everyFrame(report);
    if (s.framesInRace >= plan.frames) {
        hold(PLAYER1, false, false, false, false);
        hold(PLAYER2, false, false, false, false);
        scriptedSetKeyHeld(SCAN_ESCAPE, true);
        return;
    }
    drive(s.robot1, *report.race, 0, PLAYER1);
    if (plan.players == 2) drive(s.robot2, *report.race, 1, PLAYER2);
}

int play(Session& s) {
    session = &s;
    scriptedReset();
    ScriptedHooks hooks;
    hooks.nextEventTime = onMenuWait;
    scriptedSetHooks(hooks);
    ProgramOptions options;
    options.hooks.onRaceFrame = onRaceFrame;
    const int status = runGame(options);
    scriptedSetHooks(ScriptedHooks{});
    dropCapturedAudio();
    session = nullptr;
    return status;
}

// ---- the tests ----

TEST(LongPlay, FiftyRacesLeaveTheHeapAsTheyFoundIt) {
    constexpr int RACES = 50;
    constexpr int RACE_FRAMES = 3000;  // two minutes each
    Session s;
    for (int i = 0; i < RACES; ++i)
        s.races.push_back({static_cast<int16_t>(1 + i % 2), static_cast<int16_t>(i / 2 % 4), 5, RACE_FRAMES});
    s.afterRace.reserve(RACES);  // so that the record itself does not grow the heap
    ASSERT_EQ(play(s), 0);
    EXPECT_EQ(s.framesRun, RACES * RACE_FRAMES) << "every race ran all its frames";
    EXPECT_EQ(s.lastRace.frameCounter, RACES * RACE_FRAMES) << "the frame counter runs on across races";
    ASSERT_EQ(s.afterRace.size(), static_cast<size_t>(RACES));

    std::printf("heap in use after each race, from the first:");
    for (const Memory& m : s.afterRace)
        std::printf(" %+lld", static_cast<long long>(m.heapInUse - s.afterRace.front().heapInUse));
    std::printf("\nresident after each race, from the first (KiB):");
    for (const Memory& m : s.afterRace)
        std::printf(" %+lld", static_cast<long long>((m.resident - s.afterRace.front().resident) / 1024));
    std::printf("\n");
    const Memory first = s.afterRace.front(), last = s.afterRace.back();
    int64_t lowest = first.heapInUse, highest = first.heapInUse;
    for (const Memory& m : s.afterRace) {
        lowest = std::min(lowest, m.heapInUse);
        highest = std::max(highest, m.heapInUse);
    }
    std::printf("heap in use after race 1: %lld bytes, after race %d: %lld bytes (%+lld); "
                "range over all races %lld bytes\n"
                "resident after race 1: %lld KiB, after race %d: %lld KiB (%+lld KiB)\n",
                static_cast<long long>(first.heapInUse), RACES, static_cast<long long>(last.heapInUse),
                static_cast<long long>(last.heapInUse - first.heapInUse),
                static_cast<long long>(highest - lowest), static_cast<long long>(first.resident / 1024),
                RACES, static_cast<long long>(last.resident / 1024),
                static_cast<long long>((last.resident - first.resident) / 1024));
    RecordProperty("heap_delta_bytes", std::to_string(last.heapInUse - first.heapInUse));
    RecordProperty("resident_delta_kib", std::to_string((last.resident - first.resident) / 1024));
    EXPECT_LE(std::llabs(last.heapInUse - first.heapInUse), 4096) << "heap bytes in use";
    EXPECT_LE(highest - lowest, 4096) << "heap in use between races";
#ifndef LONG_PLAY_ASAN
    // Resident memory from the second race on, the first of the two-player
    // races, which brings their code and data pages in once; the allocator's
    // quarantine makes resident memory meaningless under ASan.
    EXPECT_LE(std::llabs(last.resident - s.afterRace[1].resident), 8 * 1024) << "resident bytes";
#endif
#ifdef LONG_PLAY_ASAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks";
#endif
}

// The last frames of the long race: the stripes on each road layer.
struct LongRaceWatch {
    std::vector<std::vector<int>> layers;
    std::vector<double> speeds;
    double largestPhase = 0;
    int lastFrames = 50;
};
LongRaceWatch longWatch;

void watchLongRace(const RaceFrameReport& report) {
    const CarState& car1 = report.race->cars[0];
    longWatch.largestPhase =
        std::max(longWatch.largestPhase, std::fabs(static_cast<double>(car1.roadPhase)));
    const int left = session->races[0].frames - session->framesInRace;
    if (left < longWatch.lastFrames) {
        longWatch.layers.push_back(stripes::kerbColours(report.run->images.roadLayer));
        longWatch.speeds.push_back(static_cast<double>(car1.speed));
    }
}

TEST(LongPlay, StripesStillRunAtTheEndOfA200000FrameRace) {
    constexpr int FRAMES = 200000;
    Session s;
    // Circuit 1: the longest, with a straight pit. At a top speed of 5 the
    // robot is still short of 99 laps after 200,000 frames, so the race is on.
    s.races.push_back({1, 1, 99, FRAMES});
    s.robot1 = Robot{-85.0, 5.0, true};
    s.everyFrame = watchLongRace;
    longWatch = LongRaceWatch{};
    ASSERT_EQ(play(s), 0);
    ASSERT_EQ(longWatch.layers.size(), static_cast<size_t>(longWatch.lastFrames));
    const CarState& car1 = s.lastRace.cars[0];

    std::printf("after %d frames: laps %g of 99, %d pit stops, speed %.3f, fuel %.1f, "
                "roadPhase %.3f (largest |roadPhase| %.1f)\n",
                FRAMES, static_cast<double>(car1.lapsDone), s.robot1.stops,
                static_cast<double>(car1.speed), static_cast<double>(car1.fuel),
                static_cast<double>(car1.roadPhase), longWatch.largestPhase);
    EXPECT_LT(car1.lapsDone, 99.0f) << "the race is still on";
    EXPECT_GT(s.robot1.stops, 10) << "the robot kept the car fuelled";
    int moving = 0, wrong = 0;
    for (size_t i = 1; i < longWatch.layers.size(); ++i) {
        const int rows = stripes::shift(longWatch.layers[i - 1], longWatch.layers[i]);
        if (rows > 0) ++moving;
        if (!stripes::shiftMatchesSpeed(rows, longWatch.speeds[i - 1]) && wrong++ < 3)
            ADD_FAILURE() << "frame " << FRAMES - longWatch.lastFrames + i << ": stripes moved "
                          << rows << " rows at speed " << longWatch.speeds[i - 1];
        if (i + 1 == longWatch.layers.size())
            std::printf("last stripe movement: %d rows at speed %.3f\n", rows, longWatch.speeds[i - 1]);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GE(moving, longWatch.lastFrames - 10) << "the car is moving at the end";
}

}  // namespace
