// Following a car through its lap, and the texts the time trial shows of it.
#include "trial/lap_times.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Rounds to whole hundredths once, here, so a difference's text and its colour agree: 0.004 s
// becomes 0 in both and counts as level.
int64_t hundredths(double seconds) { return std::llrint(seconds * 100.0); }

}  // namespace

void startLapClock(LapClock& clock, const Race& race, int car) {
    clock.car = car;
    clock.startClock = race.raceClock[car];
    clock.startLapsDone = race.cars[car].lapsDone;
    // Taking the segment the car already stands in keeps the first followLap from reporting it as
    // newly entered.
    clock.segment = race.cars[car].segment;
    clock.times = LapTimes{};
}

LapEvent followLap(LapClock& clock, const Race& after, int& segment) {
    const CarState& car = after.cars[clock.car];
    const double sinceStart = after.raceClock[clock.car] - clock.startClock;
    // Tested before the segment, so a step that changes both reports LAP. The start values stay
    // put, so later calls go on returning LAP until startLapClock runs again.
    if (car.lapsDone != clock.startLapsDone) {
        clock.times.lapTime = sinceStart;
        clock.segment = car.segment;
        return LapEvent::LAP;
    }
    if (car.segment == clock.segment) return LapEvent::NONE;
    clock.segment = car.segment;
    // Segment 0 is entered just before the line (or just after it): the lap
    // time is that split.
    const long entered = std::lrint(car.segment);
    // Keeps the index inside splits; `segment` is written only when SEGMENT is returned.
    if (entered < 1 || entered >= MAX_SEGMENTS) return LapEvent::NONE;
    segment = static_cast<int>(entered);
    // Entering a segment again in the same lap overwrites its split with the later time.
    clock.times.splits[segment] = sinceStart;
    return LapEvent::SEGMENT;
}

std::string formatLapTime(double seconds) {
    // Rounding before splitting lets the carry through: 59.996 s gives 6000, shown as 1:00.00, not
    // 0:60.00. Negative times, such as the unset -1, show as 0:00.00.
    const int64_t h = std::max<int64_t>(0, hundredths(seconds));
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld.%02lld", static_cast<long long>(h / 6000),
                  static_cast<long long>(h / 100 % 60), static_cast<long long>(h % 100));
    return text;
}

std::string formatDifference(double seconds) {
    const int64_t h = hundredths(seconds);
    const char* sign = h > 0 ? "+" : h < 0 ? "-" : "\xF1";
    // The sign is already chosen, so the digits come from the magnitude: -1.10 s gives -110, then
    // 110, then "1" and "10".
    const long long a = std::llabs(static_cast<long long>(h));
    char text[48];
    std::snprintf(text, sizeof text, "%s%lld.%02lld", sign, a / 100, a % 100);
    return text;
}

Color differenceColour(double seconds) {
    const int64_t h = hundredths(seconds);
    return h > 0 ? TRIAL_SLOWER : h < 0 ? TRIAL_FASTER : TRIAL_INK;
}

void showRacedLap(TrialView& view, const LapTimes* raced, const std::string& driver) {
    TrialNote& note = view.notes[NOTE_RACED];
    note = TrialNote{};
    if (raced == nullptr) return;
    note.text = "GHOST " + (driver.empty() ? std::string() : driver + " ") + formatLapTime(raced->lapTime);
}

void showSplit(TrialView& view, const LapTimes& lap, const LapTimes* raced, int segment) {
    if (raced == nullptr || segment < 1 || segment >= MAX_SEGMENTS) return;
    // A negative split was not reached in that lap; subtracting it would give a false difference,
    // so the note on show stays as it was.
    if (lap.splits[segment] < 0 || raced->splits[segment] < 0) return;
    const double difference = lap.splits[segment] - raced->splits[segment];
    TrialNote& note = view.notes[NOTE_SPLIT];
    note.text = "SPLIT ";
    note.difference = formatDifference(difference);
    note.differenceColour = differenceColour(difference);
}

void showLap(TrialView& view, int lapNumber, const LapTimes& lap, const LapTimes* raced) {
    TrialNote& note = view.notes[NOTE_LAP];
    note = TrialNote{};
    note.text = "LAP " + std::to_string(lapNumber) + " " + formatLapTime(lap.lapTime);
    if (raced != nullptr) {
        const double difference = lap.lapTime - raced->lapTime;
        // The difference is kept apart from the text to have its own colour, hence the space left
        // at the end.
        note.text += " ";
        note.difference = formatDifference(difference);
        note.differenceColour = differenceColour(difference);
    }
    view.notes[NOTE_SPLIT] = TrialNote{};
}
