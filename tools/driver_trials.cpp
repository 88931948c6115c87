// driver_trials: seeded headless races that measure the computer driver on
// every circuit, one computer car against a robot player that drives a clean
// line (and stops in the pit for fuel), and two computer cars against each
// other. For each circuit and kind of race it prints how many races every
// computer car finished, its pit stops, the cars that ran dry or were left
// standing, the median and longest lap of the computer and the median lap of
// the robot.
// Usage: driver_trials [--seeds N] [--laps L] [--frames F] [--first-seed S] [--show-failed]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/base/random.h"
#include "sim/car.h"
#include "sim/race.h"

namespace {

constexpr double FRAME_PERIOD = 0.04;

// The race of the trial being run.
Race race;
const RaceSettings& raceSettings = race.settings;

struct Options {
    int seeds = 100;
    int laps = 5;
    int maxFrames = 30000;  // 20 minutes of racing
    int firstSeed = 1;
    bool showFailed = false;
};

// Two computer drivers accelerate identically: released together they would
// stay level on the same line. Car 2 leaves one second after car 1.
constexpr int START_GAP_FRAMES = 25;
// A car that has covered less than this in the last STUCK_WINDOW frames of an
// unfinished race is standing (or creeping) for good.
constexpr int STUCK_WINDOW = 2000;
constexpr double STUCK_DISTANCE = 200.0;

double d(float v) { return static_cast<double>(v); }

// ---- the robot player ----

enum class Pit { Driving, Approach, Standing, Leaving };

struct Robot {
    double line = -85.0;
    Pit pit = Pit::Driving;
};

// The fastest speed from which the car can still brake (0.1 a frame) for
// each of the next bends and hold its line through it with steering to spare.
double allowedSpeed(const CarState& car) {
    const int n = raceSettings.segmentCount;
    double allowed = 11.0;
    double distance = -d(car.segmentPos);
    for (int k = 0; k < 4; ++k) {
        const int segment = (static_cast<int>(car.segment) + k) % n;
        const double curve = std::max(std::fabs(d(raceSettings.curves[segment])),
                                      k == 0 ? std::fabs(d(car.curve)) : 0.0);
        const double limit = curve == 0.0 ? 11.0 : 0.75 * 5.0 / (0.0045 * curve);
        allowed = std::min(allowed, std::sqrt(limit * limit + std::max(0.0, distance) / 1.3));
        distance += 100.0;
    }
    return allowed;
}

// Its own line, or beside the rival when that is just ahead on it.
double lineFor(const CarState& car, double line) {
    const CarState& rival = race.cars[&car == &race.cars[0] ? 1 : 0];
    double gap = d(rival.lapPos) - d(car.lapPos);
    if (gap < 0) gap += raceSettings.trackLength;
    const double r = d(rival.lateral);
    if (gap < 80.0 && std::fabs(r - line) < 60.0) return r > 0.0 ? r - 75.0 : r + 75.0;
    return line;
}

DrivingInput robotInput(Robot& robot, const CarState& car) {
    if (car.lapsDone >= raceSettings.lapCount) return {};
    const double length = raceSettings.trackLength;
    const double lapPos = d(car.lapPos), speed = d(car.speed), lateral = d(car.lateral);
    const bool lastLap = raceSettings.lapCount - car.lapsDone <= 1;
    switch (robot.pit) {
        case Pit::Driving:
            if (!lastLap && car.fuel < 2600 && lapPos > length - 320 && lapPos < length - 220)
                robot.pit = Pit::Approach;
            break;
        case Pit::Approach:
            if (lapPos < length - 400) robot.pit = Pit::Driving;  // missed it: over the line
            if (speed == 0.0 && car.lateral == ROAD_EDGE && lapPos >= length - 200)
                robot.pit = Pit::Standing;
            break;
        case Pit::Standing:
            if (car.fuel > FULL_TANK - 1 && car.tyreWear[0] == 0 && car.tyreWear[1] == 0 &&
                car.tyreWear[2] == 0 && car.tyreWear[3] == 0)
                robot.pit = Pit::Leaving;
            break;
        case Pit::Leaving:
            if (lateral < robot.line + 20) robot.pit = Pit::Driving;
            break;
    }
    if (robot.pit == Pit::Standing) return {};
    if (robot.pit == Pit::Leaving) return {true, false, true, false};
    double allowed = allowedSpeed(car);
    if (robot.pit == Pit::Approach) {
        if (lapPos >= length - 175)
            return {speed < 0.5 && car.lateral < ROAD_EDGE, speed > 3.0, false, true};
        allowed = std::min(allowed, 3.0);
    }
    const double place = lateral + d(car.drift);
    const double line = lineFor(car, robot.line);
    const bool throttle = speed < allowed - 0.2;
    return {throttle, !throttle && speed > allowed + 0.1, place > line + 5.0, place < line - 5.0};
}

// ---- one race ----

struct CarLog {
    bool computer = false;
    bool finished = false;
    bool ranDry = false;
    int pitStops = 0;
    std::vector<double> lapTimes;
    std::vector<double> progress;  // distance covered, one entry a frame
};

double distanceCovered(const CarState& car) {
    return d(car.lapsDone) * raceSettings.trackLength + d(car.lapPos);
}

bool stuck(const CarLog& log) {
    if (log.finished || log.progress.size() < STUCK_WINDOW) return false;
    const size_t n = log.progress.size();
    return log.progress[n - 1] - log.progress[n - STUCK_WINDOW] < STUCK_DISTANCE;
}

// computerCars: 1 (car 1 is the robot player, car 2 the computer) or 2.
void runRace(int circuit, int computerCars, uint64_t seed, const Options& o, CarLog logs[2]) {
    RaceSettings settings;
    selectCircuit(settings, static_cast<int16_t>(circuit));
    settings.lapCount = static_cast<int16_t>(o.laps);
    settings.playerCount = 1;
    const float noRecords[CIRCUIT_COUNT] = {-1, -1, -1, -1};
    RandomState random;
    seedRandom(random, seed);
    race = Race{};
    initRace(race, settings, noRecords, random);
    Robot robot;
    CarState* cars[2] = {&race.cars[0], &race.cars[1]};
    double lapStart[2] = {0, 0};
    logs[0] = CarLog{};
    logs[1] = CarLog{};
    logs[0].computer = computerCars == 2;
    logs[1].computer = true;
    for (int frame = 0; frame < o.maxFrames; ++frame) {
        FrameInput input;
        input.raceClock[0] = input.raceClock[1] = frame * FRAME_PERIOD;
        if (!logs[0].computer) input.inputs[0] = robotInput(robot, race.cars[0]);
        for (int c = 0; c < 2; ++c) {
            CarState& car = *cars[c];
            CarLog& log = logs[c];
            if (computerCars == 2 && c == 1 && frame < START_GAP_FRAMES) {
                log.progress.push_back(0);
                continue;
            }
            const int16_t pitBefore = car.pitState;
            const float lapsBefore = car.lapsDone;
            const bool racing = car.lapsDone < o.laps;
            updateCar(race, c, log.computer ? 0 : 1, input);
            if (car.lapsDone != lapsBefore) {
                log.lapTimes.push_back(d(car.raceTime) - lapStart[c]);
                lapStart[c] = d(car.raceTime);
            }
            if (racing && car.lapsDone >= o.laps) log.finished = true;
            if (racing && car.fuel <= 0) log.ranDry = true;
            if (pitBefore == 0 && car.pitState == 1) ++log.pitStops;
            log.progress.push_back(distanceCovered(car));
        }
        race.frameCounter += 1;
        if (logs[0].finished && logs[1].finished) break;
    }
}

// ---- figures ----

struct Tally {
    int races = 0, allFinished = 0;
    int computerCars = 0, finished = 0, pitStops = 0, ranDry = 0, stuck = 0;
    std::vector<double> computerLaps, robotLaps;
    std::vector<int> failedSeeds;
};

double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void tallyRace(Tally& t, const CarLog logs[2], int seed) {
    ++t.races;
    bool all = true;
    for (int c = 0; c < 2; ++c) {
        const CarLog& log = logs[c];
        if (!log.computer) {
            t.robotLaps.insert(t.robotLaps.end(), log.lapTimes.begin(), log.lapTimes.end());
            continue;
        }
        ++t.computerCars;
        t.finished += log.finished;
        t.pitStops += log.pitStops;
        t.ranDry += log.ranDry;
        t.stuck += stuck(log);
        all = all && log.finished;
        t.computerLaps.insert(t.computerLaps.end(), log.lapTimes.begin(), log.lapTimes.end());
    }
    t.allFinished += all;
    if (!all) t.failedSeeds.push_back(seed);
}

// Where both cars stand at the end of a race that not every car finished.
void showCars(int seed) {
    const CarState* cars[2] = {&race.cars[0], &race.cars[1]};
    for (int c = 0; c < 2; ++c) {
        const CarState& car = *cars[c];
        std::printf("    seed %d car %d: laps %.0f lapPos %.2f lateral %.2f speed %.3f fuel %.1f "
                    "pitState %d wear %.0f %.0f %.0f %.0f\n",
                    seed, c + 1, d(car.lapsDone), d(car.lapPos), d(car.lateral), d(car.speed),
                    d(car.fuel), car.pitState, d(car.tyreWear[0]), d(car.tyreWear[1]),
                    d(car.tyreWear[2]), d(car.tyreWear[3]));
    }
}

bool readInt(int argc, char** argv, int& i, const char* name, int& value) {
    if (std::strcmp(argv[i], name) != 0 || i + 1 >= argc) return false;
    char* end = nullptr;
    const long v = std::strtol(argv[i + 1], &end, 10);
    if (*end != '\0' || v < 1 || v > 1000000) return false;
    value = static_cast<int>(v);
    ++i;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        if (readInt(argc, argv, i, "--seeds", o.seeds) || readInt(argc, argv, i, "--laps", o.laps) ||
            readInt(argc, argv, i, "--frames", o.maxFrames) ||
            readInt(argc, argv, i, "--first-seed", o.firstSeed))
            continue;
        if (std::strcmp(argv[i], "--show-failed") == 0) {
            o.showFailed = true;
            continue;
        }
        std::fprintf(stderr,
                     "usage: driver_trials [--seeds N] [--laps L] [--frames F] [--first-seed S] [--show-failed]\n");
        return 2;
    }
    if (o.laps > 32767) return 2;
    std::printf("%d seeded races of %d laps per circuit and kind, at most %d frames each\n", o.seeds,
                o.laps, o.maxFrames);
    std::printf("circuit computers  races  all-finished  cars-finished  pit-stops  ran-dry  stuck"
                "  computer-lap  longest  robot-lap  failed seeds\n");
    for (int circuit = 0; circuit < CIRCUIT_COUNT; ++circuit) {
        for (int computers = 1; computers <= 2; ++computers) {
            Tally t;
            for (int s = 0; s < o.seeds; ++s) {
                CarLog logs[2];
                const int seed = o.firstSeed + s;
                runRace(circuit, computers, static_cast<uint64_t>(seed), o, logs);
                tallyRace(t, logs, seed);
                if (o.showFailed && !(logs[0].finished && logs[1].finished)) showCars(seed);
            }
            const double longest =
                t.computerLaps.empty() ? NAN : *std::max_element(t.computerLaps.begin(), t.computerLaps.end());
            std::printf("%7d %9d %6d %13d %9d/%-4d %10d %8d %6d %12.2fs %7.1fs", circuit, computers,
                        t.races, t.allFinished, t.finished, t.computerCars, t.pitStops, t.ranDry,
                        t.stuck, median(t.computerLaps), longest);
            if (t.robotLaps.empty())
                std::printf("  %9s ", "-");
            else
                std::printf("  %8.2fs ", median(t.robotLaps));
            for (size_t k = 0; k < t.failedSeeds.size() && k < 8; ++k) std::printf(" %d", t.failedSeeds[k]);
            if (t.failedSeeds.size() > 8) std::printf(" ...");
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    return 0;
}
