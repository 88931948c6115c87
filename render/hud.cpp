// The heads-up display drawn into each player's view (map, three text lines,
// fuel gauge) and the minutes:seconds text of a race time.
#include "render/hud.h"

#include <cmath>
#include <cstdio>

#include "sim/circuits.h"

namespace {

constexpr Color HUD_INK = 0xFF000000;
constexpr float GAUGE_LENGTH = 100.0f;
constexpr double GAUGE_FULL_TANK = 5000.0;

// Truncation into a 16-bit field; values a race can never reach (or NaN)
// saturate instead of overflowing the conversion.
int16_t truncateToInt16(double v) {
    if (!(v == v)) return 0;
    const double t = std::trunc(v);
    if (t > 32767.0) return 32767;
    if (t < -32768.0) return -32768;
    return static_cast<int16_t>(t);
}

int16_t roundToInt16(double v) { return truncateToInt16(std::nearbyint(v)); }

std::string shortestG7(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.7g", static_cast<double>(v));
    return text;
}

}  // namespace

std::string formatRaceTime(float t) {
    const int16_t minutes = truncateToInt16(static_cast<double>(t) / 60.0);
    // In single precision, as the clock itself is kept.
    const float rest = t - 60.0f * static_cast<float>(minutes);
    const int16_t seconds = truncateToInt16(static_cast<double>(rest));
    return std::to_string(minutes) + ":" + std::to_string(seconds);
}

void drawHud(const Race& race, int carIndex, Image* view, const RaceNames& names) {
    const RaceSettings& settings = race.settings;
    const CarState& car = race.cars[carIndex];
    const int16_t track = settings.trackIndex;
    const MapPoint start = RACE_MAP_START[track];
    // A car alone on the circuit has no rival to mark.
    const CarState* rival = settings.soloRace == 0 ? &race.cars[1 - carIndex] : nullptr;
    drawTrackMap(view, start.x, start.y, &car, rival, settings.segmentCount, settings.curves,
                 race.frameCounter);

    // The single-precision product is exact in double; rounding it as a float
    // first would turn the speed nearest 10.3 into 154.
    const double mph = static_cast<double>(SPEED_TO_MPH) * static_cast<double>(car.speed);
    // A time trial with no lap count typed has no last lap to count towards
    // and no average to give.
    const bool endless = settings.soloRace != 0 && settings.lapCount == ENDLESS_LAPS;
    std::string line1 = "SPEED " + std::to_string(std::llrint(mph)) + " mph " + "LAP " + shortestG7(car.lapsDone);
    if (!endless) {
        line1 += '/';
        line1 += std::to_string(settings.lapCount);
    }
    line1 += " TIME ";
    line1 += formatRaceTime(car.raceTime);
    drawText(view, 5, 5, line1, HUD_INK);

    if (endless) {
        drawText(view, 5, 15, "NAME " + names.cars[carIndex], HUD_INK);
    } else {
        const float average = car.raceTime / static_cast<float>(settings.lapCount);
        drawText(view, 5, 15, "NAME " + names.cars[carIndex] + " AVG " + formatRaceTime(average), HUD_INK);
    }

    if (race.bestLapTimes[track] >= 0)
        drawText(view, 5, 25,
                 "BEST " + bestLapHolder(race, names, track) + " AVG " +
                     formatRaceTime(race.bestLapTimes[track]),
                 HUD_INK);

    drawText(view, 5, 35, "FUEL ", HUD_INK);
    drawLine(view, 45, 35, 147, 40, HUD_INK, SHAPE_FILLED_BOX);
    const int16_t bars =
        roundToInt16(static_cast<double>(GAUGE_LENGTH * car.fuel) / GAUGE_FULL_TANK);
    for (int32_t i = 0; i <= bars; ++i) {
        const Color shade = 0xFF000000u + static_cast<uint32_t>(100 + i) * 65536u +
                            static_cast<uint32_t>(50 + i) * 256u;
        const float x = static_cast<float>(46 + i);
        drawLine(view, x, 36, x, 39, shade, SHAPE_LINE);
    }
}
