// Car set-up at the start line (tinted, numbered sprite) and the per-frame
// update: race bookkeeping, curvature, drift, road edges, the players'
// controls, the collision stop, movement and the tyre marks on the sprite.
#include "sim/car.h"

#include <algorithm>
#include <cmath>

#include "render/image_utils.h"
#include "shell/race_state.h"
#include "shell/base/random.h"
#include "sim/circuits.h"
#include "sim/computer_driver.h"
#include "sim/driving_input.h"

namespace {

constexpr int SPRITE_WIDTH = 50;
constexpr int SPRITE_HEIGHT = 20;
constexpr Color BLACK = 0xFF000000;
constexpr Color WHITE = 0xFFFFFFFF;
constexpr Color NUMBER_COLOR = 0xFF0000FF;
constexpr Color TREAD_COLOR = 0xFF808080;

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

struct Box {
    float x1, y1, x2, y2;
};
// Front tyres small at the top, rear tyres large at the bottom corners, in
// tyreWear order: front left, rear left, front right, rear right.
constexpr Box TYRE_BOXES[4] = {{8, 6, 10, 9}, {1, 10, 6, 18}, {39, 6, 41, 9}, {43, 10, 48, 18}};

double d(float v) { return static_cast<double>(v); }
float f(double v) { return static_cast<float>(v); }

int clampChannel(int v) { return std::clamp(v, 0, 255); }

Color tint(Color c, int redShift, int greenShift, int blueShift) {
    const int r = clampChannel(static_cast<int>((c >> 16) & 0xFF) + redShift);
    const int g = clampChannel(static_cast<int>((c >> 8) & 0xFF) + greenShift);
    const int b = clampChannel(static_cast<int>(c & 0xFF) + blueShift);
    return 0xFF000000u | static_cast<Color>(r) << 16 | static_cast<Color>(g) << 8 |
           static_cast<Color>(b);
}

// Curvature of segment `segment`; a segment outside the selected circuit
// (which the movement rule never produces) reads as straight.
float curveOf(double segment) {
    const long index = std::lrint(segment);
    if (raceSettings.curves == nullptr || index < 0 || index >= raceSettings.segmentCount) return 0;
    return raceSettings.curves[index];
}

void addWear(float& wear) { wear = f(std::min(WEAR_LIMIT, d(wear) + EDGE_DAMAGE * randomUniform())); }

void recordFinish(const CarState& car) {
    const int16_t track = raceSettings.trackIndex;
    // Without laps there is no average, and an index outside the table has no entry.
    if (raceSettings.lapCount <= 0 || track < 0 || track >= CIRCUIT_COUNT) return;
    // The average is compared unrounded with the stored float: one just
    // below a record that rounds to the same float still beats it.
    const double average = d(car.raceTime) / raceSettings.lapCount;
    if (average < d(bestLapTimes[track]) || bestLapTimes[track] < 0) {
        bestLapTimes[track] = f(average);
        bestLapNames[track] = car.name;
    }
}

void followCurvature(CarState& car) {
    const float target = curveOf(d(car.segment));
    if (car.curve == target) return;
    const double s = car.curve > target ? 1.0 : -1.0;
    car.curve = f(d(car.curve) - s * d(car.speed) * CURVE_EASING);
    const double offset = d(car.curve) - d(target);
    const bool stillSameSide = s > 0 ? offset > 0 : offset < 0;
    if (!stillSameSide) car.curve = target;
}

void roadEdges(CarState& car) {
    const double p = d(car.lateral) + d(car.drift);
    if (p > -ROAD_EDGE && p < ROAD_EDGE) {
        car.lateral = f(p);
        return;
    }
    if (p < -ROAD_EDGE) {
        car.lateral = -ROAD_EDGE;
        addWear(car.tyreWear[0]);
        addWear(car.tyreWear[1]);
    } else if (p > ROAD_EDGE) {
        addWear(car.tyreWear[2]);
        addWear(car.tyreWear[3]);
        car.lateral = ROAD_EDGE;
    }
    car.speed = f(d(car.speed) - EDGE_SPEED_LOSS);
    if (car.speed < 0) car.speed = 0;
}

double steerAmount(const CarState& car, int tyreA, int tyreB) {
    return d(car.speed) * (1.0 - (d(car.tyreWear[tyreA]) + d(car.tyreWear[tyreB])) / STEER_LOSS);
}

void playerControls(CarState& car) {
    const DrivingInput& input = drivingInputs[car.player == 2 ? 1 : 0];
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
void collide(CarState& car, bool computerDriven) {
    const CarState* r = car.rival;
    if (r == nullptr) return;
    if (computerDriven && r->lapsDone >= raceSettings.lapCount) return;
    const double lapPos = d(car.lapPos);
    const double rivalPos = d(r->lapPos);
    bool ahead;
    if (car.segment == raceSettings.segmentCount - 1 && r->segment == 0)
        ahead = (raceSettings.trackLength - lapPos) + rivalPos <= COLLISION_GAP;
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

void move(CarState& car) {
    const double step = d(car.speed) * DISTANCE_PER_SPEED;
    car.roadPhase = nextRoadPhase(car.roadPhase, car.speed);
    car.segmentPos = f(d(car.segmentPos) + step);
    car.lapPos = f(d(car.lapPos) + step);
    if (car.segmentPos > SEGMENT_LENGTH) {
        car.segmentPos = f(d(car.segmentPos) - SEGMENT_LENGTH);
        car.segment = f(d(car.segment) + 1.0);
        if (car.segment >= raceSettings.trackLength / 100) car.segment = 0;
        car.curveRate = f((d(curveOf(d(car.segment))) - d(car.curve)) / 100.0);
    }
}

void drawTyreMarks(CarState& car) {
    if (car.sprite == nullptr) return;  // no sprite: never draw onto the work page instead
    for (int i = 0; i < 4; ++i) {
        const Color w = static_cast<Color>(std::clamp(std::lrint(car.tyreWear[i]), 0L, 255L));
        const Color colour = 0xFF000000u | w << 16 | 0x000100u | w;
        const Box& b = TYRE_BOXES[i];
        drawLine(car.sprite, b.x1, b.y1, b.x2, b.y2, colour, SHAPE_FILLED_BOX);
    }
    // The rear treads roll while the car moves and stand still when it stops.
    const int64_t phase = car.speed != 0 ? frameCounter : 0;
    for (int k = 0; k < 9; ++k) {
        const float y = static_cast<float>(10 + k);
        const bool even = ((phase + k) & 1) == 0;
        drawLine(car.sprite, 1, y, 6, y, TREAD_COLOR, SHAPE_BOX, even ? TREAD_MASK_A : TREAD_MASK_B);
        drawLine(car.sprite, 43, y, 48, y, TREAD_COLOR, SHAPE_BOX, even ? TREAD_MASK_B : TREAD_MASK_A);
    }
}

}  // namespace

void initCar(CarState& car, float startLateral, int16_t playerNumber, int16_t redShift,
             int16_t greenShift, int16_t blueShift, CarState& otherCar) {
    int32_t width = SPRITE_WIDTH, height = SPRITE_HEIGHT;
    Image* loaded = loadBmpImage("ravolta_car.bmp", width, height);
    destroyImage(car.sprite);
    car.sprite = createImage(SPRITE_WIDTH, SPRITE_HEIGHT);
    if (car.sprite != nullptr) {
        blitImage(car.sprite, 0, 0, loaded, BLIT_OPAQUE);
    }
    destroyImage(loaded);
    car.player = playerNumber;
    if (car.sprite != nullptr) {
        for (int y = 0; y < SPRITE_HEIGHT; ++y)
            for (int x = 0; x < SPRITE_WIDTH; ++x) {
                const float fx = static_cast<float>(x), fy = static_cast<float>(y);
                const Color c = getPixel(car.sprite, fx, fy);
                // Outlines, highlights and the transparent background keep their colour.
                if (c == MASK_COLOR || c == BLACK || c == WHITE) continue;
                setPixel(car.sprite, fx, fy, tint(c, redShift, greenShift, blueShift));
            }
        drawText(car.sprite, 22, 7, std::to_string(playerNumber), NUMBER_COLOR);
    }
    car.fuel = FULL_TANK;
    car.rival = &otherCar;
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
}

void updateCar(CarState& car, int16_t humanControlled) {
    if (car.lapsDone >= raceSettings.lapCount) {
        recordFinish(car);
        return;
    }
    servicePitLane(car);
    if (car.lapPos > raceSettings.trackLength) {
        car.lapPos = f(d(car.lapPos) - raceSettings.trackLength);
        car.lapsDone = f(d(car.lapsDone) + 1.0);
    }
    car.raceTime = f(readRaceClock(car.player));
    followCurvature(car);
    const double s = d(car.speed);
    car.drift = f(-(d(car.curve) * DRIFT_FACTOR) * (s * s / DRIFT_DIVISOR));
    roadEdges(car);
    if (humanControlled != 0)
        playerControls(car);
    else
        driveComputerCar(car);
    collide(car, humanControlled == 0);
    move(car);
    car.heading = f(d(car.heading) + d(car.speed) * d(car.curve) * HEADING_GAIN);
    drawTyreMarks(car);
}
