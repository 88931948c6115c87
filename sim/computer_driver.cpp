// The pit-lane service that refuels a car standing at the pit stand and
// renews its tyres, and the computer driver with its pit-stop states.
#include "sim/computer_driver.h"

#include <algorithm>
#include <cmath>

#include "shell/base/random.h"
#include "sim/circuits.h"

namespace {

constexpr double PIT_WINDOW = 200.0;
constexpr double PIT_STOP_ZONE = 50.0;
constexpr double PIT_FUEL_STEP = 10.0;
constexpr double PIT_TYRE_STEP = 1.0;
constexpr double SPEED_STEP = 0.1;
constexpr double APPROACH_MIN_SPEED = 1.0;
constexpr float TOP_SPEED = 10.0f;
constexpr float TONE_APPROACH = 0.5f;
constexpr float TONE_ACCELERATE = 1.0f;
constexpr float TONE_EMPTY = 0.1f;
constexpr double STEER_LOSS = 512.0;
constexpr double PIT_STEER_FLOOR = 0.5;

// The computer car burns fuel like a driven car at racing speed, 2.1 a frame
// at speed 10, but by the distance it covers: 0.955 per unit at any speed.
// Its tank thus lasts a fixed distance, just as the pit rules reckon (stop
// with less than a lap's fuel, leave with enough for the laps to come), and
// creeping along the road edge costs no more per unit than racing.
constexpr double COMPUTER_BURN_PER_SPEED = 0.21;

enum PitState : int16_t { PIT_DRIVING = 0, PIT_STANDING = 1, PIT_LEAVING = 2 };

double d(float v) { return static_cast<double>(v); }
float f(double v) { return static_cast<float>(v); }

bool inPitWindow(const RaceSettings& settings, const CarState& car, double window, bool includeStart) {
    const double length = settings.trackLength;
    const double lapPos = d(car.lapPos);
    const bool afterStart = includeStart ? lapPos >= length - window : lapPos > length - window;
    return afterStart && lapPos <= length;
}

// All its steering, either way, weakens with the wear of its two left tyres.
double steerFactor(const CarState& car) {
    return 1.0 - (d(car.tyreWear[1]) + d(car.tyreWear[0])) / STEER_LOSS;
}

double steerAmount(const CarState& car) { return d(car.speed) * steerFactor(car); }

// Except that steering across to the pit stand never weakens below half
// strength. The computer never brakes for a right-hand bend: it slides into
// the left edge and wears exactly those tyres, whose wear can take its
// steering down to 2/512. So weak, it could not get across the road within
// the last 200 units of the lap, missed the stand with less than a lap's fuel
// and ran dry on the next lap.
double pitSteerAmount(const CarState& car) {
    return d(car.speed) * std::max(PIT_STEER_FLOOR, steerFactor(car));
}

void speedUp(CarState& car) {
    car.speed = f(d(car.speed) + SPEED_STEP);
    car.engineTone = TONE_ACCELERATE;
}

void leavePit(CarState& car) {
    speedUp(car);
    if (car.speed > TOP_SPEED) car.speed = TOP_SPEED;
    if (car.lateral > 0)
        car.lateral = f(d(car.lateral) - steerAmount(car));
    else
        car.pitState = PIT_DRIVING;
}

void drive(const RaceSettings& settings, CarState& car, RandomState& random) {
    const double fuel = d(car.fuel);
    const double length = settings.trackLength;
    const bool wantsPit = fuel < length && settings.lapCount - d(car.lapsDone) > 1.0;
    if (wantsPit && inPitWindow(settings, car, PIT_STOP_ZONE, false) && car.speed == 0 &&
        car.lateral == ROAD_EDGE) {
        car.pitState = PIT_STANDING;
        return;
    }
    if (wantsPit && inPitWindow(settings, car, PIT_WINDOW, false)) {
        car.speed = f(d(car.speed) - SPEED_STEP);
        car.engineTone = TONE_APPROACH;
        if (car.speed < APPROACH_MIN_SPEED) car.speed = static_cast<float>(APPROACH_MIN_SPEED);
        if (d(car.lateral) + d(car.drift) < ROAD_EDGE)
            car.lateral = f(d(car.lateral) + pitSteerAmount(car));
        return;
    }
    // Hold the car near a sideways target equal to the drift, with a
    // tolerance redrawn every frame that is never wider than the speed.
    // Standing at a road edge it steers toward the middle by the speed it
    // sets off with, worn tyres or not: at exactly -130 or +130 it counts as
    // off the road and loses that speed again before it steers, so standing
    // there it would never get away from the edge.
    const bool standingAtEdge = car.speed == 0 && std::fabs(car.lateral) >= ROAD_EDGE;
    const double steer = standingAtEdge ? SPEED_STEP : steerAmount(car);
    const double offset = d(car.drift) - d(car.lateral);
    if (offset > randomUniform(random) * d(car.speed)) {
        car.lateral = f(d(car.lateral) + steer);
    } else if (offset < -(randomUniform(random) * d(car.speed))) {
        car.lateral = f(d(car.lateral) - steer);
    }
    // It holds back only where the drift, outward to the right in a
    // left-hand bend, reaches its speed; in right-hand bends the drift is
    // negative and it keeps accelerating.
    if (car.speed == 0) {
        speedUp(car);
    } else if (car.drift < car.speed) {
        if (car.speed < TOP_SPEED)
            speedUp(car);
        else
            car.speed = TOP_SPEED;
    } else if (car.speed < 1) {
        speedUp(car);
    }
}

void burnFuel(CarState& car) {
    car.fuel = f(d(car.fuel) - COMPUTER_BURN_PER_SPEED * d(car.speed));
    if (car.fuel <= 0) {
        car.fuel = 0;
        car.engineTone = TONE_EMPTY;
    }
}

}  // namespace

void servicePitLane(const RaceSettings& settings, CarState& car) {
    if (!inPitWindow(settings, car, PIT_WINDOW, true) || car.lateral != ROAD_EDGE || car.speed != 0) return;
    if (car.fuel < FULL_TANK) car.fuel = std::min(FULL_TANK, f(d(car.fuel) + PIT_FUEL_STEP));
    for (float& w : car.tyreWear) w = std::max(0.0f, f(d(w) - PIT_TYRE_STEP));
}

void driveComputerCar(const RaceSettings& settings, CarState& car, RandomState& random) {
    if (!(car.fuel > 0)) return;  // an empty tank: the driver does nothing at all
    const bool wasStanding = car.pitState == PIT_STANDING;
    switch (car.pitState) {
        case PIT_STANDING: {
            // Enough for the laps still to come after the current one.
            const double length = settings.trackLength;
            const double needed = (settings.lapCount - d(car.lapsDone)) * length - length;
            if (d(car.fuel) >= needed || car.fuel == FULL_TANK)
                car.pitState = PIT_LEAVING;
            break;
        }
        case PIT_LEAVING:
            leavePit(car);
            break;
        default:
            drive(settings, car, random);
            break;
    }
    // Standing at the pit stand, from the frame it stops to the frame it is
    // released, the engine is off.
    if (!wasStanding && car.pitState != PIT_STANDING) burnFuel(car);
}
