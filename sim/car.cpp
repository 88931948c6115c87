// Car set-up at the start line and the per-frame update: race bookkeeping,
// curvature, drift, road edges, the players' controls, the collision stop,
// movement, and the tread phase the sprite's tyre marks are drawn with.
#include "sim/car.h"

#include <algorithm>
#include <cmath>

#include "shell/base/random.h"
#include "sim/circuits.h"
#include "sim/computer_driver.h"
#include "sim/race_state.h"

namespace {

constexpr double CURVE_EASING = 0.9;
constexpr double DRIFT_FACTOR = 0.0045;
constexpr double DRIFT_DIVISOR = 5.0;
constexpr double EDGE_DAMAGE = 10.0;
constexpr double WEAR_LIMIT = 255.0;
constexpr double EDGE_SPEED_LOSS = 1.0;
constexpr float TONE_IDLE = 0.4f;
constexpr float TONE_THROTTLE = 1.0f;
constexpr float TONE_EMPTY = 0.1f;
constexpr double THROTTLE_KNEE = 8.0;
constexpr double SPEED_STEP = 0.1;
constexpr double THROTTLE_HIGH_GAIN = 0.8;
constexpr double DRAG_SQUARE = 0.000734;
constexpr double DRAG_CONSTANT = 0.0066;
constexpr double THROTTLE_FUEL = 2.0;
constexpr double IDLE_FUEL = 0.1;
constexpr double STEER_LOSS = 512.0;
constexpr double COLLISION_GAP = 4.0;
constexpr double COLLISION_SIDE = 40.0;
constexpr double DISTANCE_PER_SPEED = 0.22;
constexpr double HEADING_GAIN = 0.1;

double d(float v) { return static_cast<double>(v); }
float f(double v) { return static_cast<float>(v); }

// Curvature of segment `segment`; a segment outside the selected circuit
// (which the movement rule never produces) reads as straight.
float curveOf(const RaceSettings& settings, double segment) {
    const long index = std::lrint(segment);
    if (index < 0 || index >= settings.segmentCount || index >= MAX_SEGMENTS) return 0;
    return settings.curves[index];
}

void addWear(float& wear, RandomState& random) {
    wear = f(std::min(WEAR_LIMIT, d(wear) + EDGE_DAMAGE * randomUniform(random)));
}

void recordFinish(Race& race, const CarState& car) {
    const int16_t track = race.settings.trackIndex;
    // Without laps there is no average, and an index outside the table has no entry.
    if (race.settings.lapCount <= 0 || track < 0 || track >= CIRCUIT_COUNT) return;
    // The average is compared unrounded with the stored float: one just
    // below a record that rounds to the same float still beats it.
    const double average = d(car.raceTime) / race.settings.lapCount;
    if (average < d(race.bestLapTimes[track]) || race.bestLapTimes[track] < 0) {
        race.bestLapTimes[track] = f(average);
        race.bestLapSetBy[track] = car.player;
    }
}

void followCurvature(const RaceSettings& settings, CarState& car) {
    const float target = curveOf(settings, d(car.segment));
    if (car.curve == target) return;
    const double s = car.curve > target ? 1.0 : -1.0;
    car.curve = f(d(car.curve) - s * d(car.speed) * CURVE_EASING);
    const double offset = d(car.curve) - d(target);
    const bool stillSameSide = s > 0 ? offset > 0 : offset < 0;
    if (!stillSameSide) car.curve = target;
}

void roadEdges(CarState& car, RandomState& random) {
    const double p = d(car.lateral) + d(car.drift);
    if (p > -ROAD_EDGE && p < ROAD_EDGE) {
        car.lateral = f(p);
        return;
    }
    if (p < -ROAD_EDGE) {
        car.lateral = -ROAD_EDGE;
        addWear(car.tyreWear[0], random);
        addWear(car.tyreWear[1], random);
    } else if (p > ROAD_EDGE) {
        addWear(car.tyreWear[2], random);
        addWear(car.tyreWear[3], random);
        car.lateral = ROAD_EDGE;
    }
    car.speed = f(d(car.speed) - EDGE_SPEED_LOSS);
    if (car.speed < 0) car.speed = 0;
}

double steerAmount(const CarState& car, int tyreA, int tyreB) {
    return d(car.speed) * (1.0 - (d(car.tyreWear[tyreA]) + d(car.tyreWear[tyreB])) / STEER_LOSS);
}

void playerControls(CarState& car, const DrivingInput& input) {
    car.engineTone = TONE_IDLE;
    if (input.throttle) {
        if (car.fuel > 0) {
            const double s = d(car.speed);
            car.speed = f(s < THROTTLE_KNEE ? s + SPEED_STEP : s + THROTTLE_HIGH_GAIN / s);
            car.fuel = f(d(car.fuel) - THROTTLE_FUEL);
            car.engineTone = TONE_THROTTLE;
        }
    } else if (input.brake) {
        car.speed = f(d(car.speed) - SPEED_STEP);
    }
    const double s = d(car.speed);
    car.speed = f(s - s * s * DRAG_SQUARE - DRAG_CONSTANT);
    car.fuel = f(d(car.fuel) - IDLE_FUEL);
    if (car.fuel <= 0) {
        car.fuel = 0;
        car.engineTone = TONE_EMPTY;
    }
    if (car.speed < 0) car.speed = 0;
    if (input.left) {
        car.lateral = f(d(car.lateral) - steerAmount(car, 1, 0));
        if (car.lateral < -ROAD_EDGE) car.lateral = -ROAD_EDGE;
    } else if (input.right) {
        car.lateral = f(d(car.lateral) + steerAmount(car, 3, 2));
        if (car.lateral > ROAD_EDGE) car.lateral = ROAD_EDGE;
    }
}

// The car stops dead when the rival is just ahead of it, across the start
// line too, and not far off sideways. A finished car stands just past the
// line for the rest of the race; the computer driver never steers round a
// car ahead, so it is not held behind one that has finished, or it could
// never cross the line itself.
void collide(const RaceSettings& settings, CarState& car, const CarState& rival, bool computerDriven) {
    const CarState* r = &rival;
    if (computerDriven && r->lapsDone >= settings.lapCount) return;
    const double lapPos = d(car.lapPos);
    const double rivalPos = d(r->lapPos);
    bool ahead;
    if (car.segment == settings.segmentCount - 1 && r->segment == 0)
        ahead = (settings.trackLength - lapPos) + rivalPos <= COLLISION_GAP;
    else
        ahead = rivalPos >= lapPos && rivalPos - lapPos <= COLLISION_GAP;
    const double rivalLateral = d(r->lateral);
    if (ahead && rivalLateral - COLLISION_SIDE <= car.lateral &&
        car.lateral <= rivalLateral + COLLISION_SIDE)
        car.speed = 0;
}

// Everything drawn from the road phase repeats every 600 units of it (the
// ground scroll every 200, the kerb stripes every 50, the centre dashes every
// 60). Once it grows past 2^24, where a float starts losing the fractions of
// a frame's step, whole periods are taken off so the stripes keep moving in
// races of any length; below that, after 18 hours at full speed, nothing
// changes.
constexpr double ROAD_PHASE_PERIOD = 600.0;
constexpr double ROAD_PHASE_LIMIT = 16777216.0;

float nextRoadPhase(float roadPhase, float speed) {
    const double phase = d(roadPhase) - d(speed);
    if (std::fabs(phase) <= ROAD_PHASE_LIMIT) return f(phase);
    return f(phase - ROAD_PHASE_PERIOD * std::trunc(phase / ROAD_PHASE_PERIOD));
}

void move(const RaceSettings& settings, CarState& car) {
    const double step = d(car.speed) * DISTANCE_PER_SPEED;
    car.roadPhase = nextRoadPhase(car.roadPhase, car.speed);
    car.segmentPos = f(d(car.segmentPos) + step);
    car.lapPos = f(d(car.lapPos) + step);
    if (car.segmentPos > SEGMENT_LENGTH) {
        car.segmentPos = f(d(car.segmentPos) - SEGMENT_LENGTH);
        car.segment = f(d(car.segment) + 1.0);
        if (car.segment >= settings.trackLength / 100) car.segment = 0;
        car.curveRate = f((d(curveOf(settings, d(car.segment))) - d(car.curve)) / 100.0);
    }
}

}  // namespace

void initCar(CarState& car, float startLateral, int16_t playerNumber) {
    car.player = playerNumber;
    car.fuel = FULL_TANK;
    car.lateral = startLateral;
    car.curve = 0;
    car.curveRate = 0;
    car.drift = 0;
    car.roadPhase = 0;
    car.segment = 0;
    car.segmentPos = 0;
    car.lapPos = 0;
    car.speed = 0;
    car.lapsDone = 0;
    for (float& w : car.tyreWear) w = 0;
    car.raceTime = 0;
    car.pitState = 0;
    car.treadPhase = -1;  // a fresh sprite: no tyre marks until the first update
}

void updateCar(Race& race, int carIndex, int16_t humanControlled, const FrameInput& input) {
    const RaceSettings& settings = race.settings;
    CarState& car = race.cars[carIndex];
    const CarState& rival = race.cars[1 - carIndex];
    if (car.lapsDone >= settings.lapCount) {
        recordFinish(race, car);
        return;
    }
    servicePitLane(settings, car);
    if (car.lapPos > settings.trackLength) {
        car.lapPos = f(d(car.lapPos) - settings.trackLength);
        car.lapsDone = f(d(car.lapsDone) + 1.0);
    }
    race.raceClock[carIndex] = input.raceClock[carIndex];
    car.raceTime = f(race.raceClock[carIndex]);
    followCurvature(settings, car);
    const double s = d(car.speed);
    car.drift = f(-(d(car.curve) * DRIFT_FACTOR) * (s * s / DRIFT_DIVISOR));
    roadEdges(car, race.random);
    if (humanControlled != 0)
        playerControls(car, input.inputs[carIndex]);
    else
        driveComputerCar(settings, car, race.random);
    // A car alone in a solo race has nobody to run into.
    if (settings.soloRace == 0) collide(settings, car, rival, humanControlled == 0);
    move(settings, car);
    car.heading = f(d(car.heading) + d(car.speed) * d(car.curve) * HEADING_GAIN);
    // The rear treads roll while the car moves and stand still when it stops.
    car.treadPhase = car.speed != 0 ? race.frameCounter : 0;
}
