// How a time trial times a lap and shows it: the clock that follows a car
// through segments and over the line, the texts of times and differences,
// and the notes a table of laps gives against the lap raced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/trial_view.h"
#include "sim/race.h"
#include "trial/lap_times.h"

namespace {

TEST(LapTimes, TextsOfTimesAndDifferences) {
    const struct {
        double seconds;
        const char* lapTime;
        const char* difference;
        Color colour;
    } cases[] = {
        {0.0, "0:00.00", "\xF1" "0.00", TRIAL_INK},
        {0.004, "0:00.00", "\xF1" "0.00", TRIAL_INK},   // level to the hundredth
        {-0.004, "0:00.00", "\xF1" "0.00", TRIAL_INK},
        {0.006, "0:00.01", "+0.01", TRIAL_SLOWER},
        {-0.006, "0:00.00", "-0.01", TRIAL_FASTER},     // a lap time is never below 0
        {0.42, "0:00.42", "+0.42", TRIAL_SLOWER},
        {-1.1, "0:00.00", "-1.10", TRIAL_FASTER},
        {41.28, "0:41.28", "+41.28", TRIAL_SLOWER},
        {59.996, "1:00.00", "+60.00", TRIAL_SLOWER},    // rounding carries into the minutes
        {75.2, "1:15.20", "+75.20", TRIAL_SLOWER},
        {-125.5, "0:00.00", "-125.50", TRIAL_FASTER},
        {3600.01, "60:00.01", "+3600.01", TRIAL_SLOWER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(formatLapTime(c.seconds), c.lapTime);
        EXPECT_EQ(formatDifference(c.seconds), c.difference);
        EXPECT_EQ(differenceColour(c.seconds), c.colour);
    }
}

LapTimes lapOf(double lapTime, const std::vector<std::pair<int, double>>& splits) {
    LapTimes lap;
    lap.lapTime = lapTime;
    for (const auto& [segment, time] : splits) lap.splits[segment] = time;
    return lap;
}

// Laps against a raced lap, segment by segment: the split line after each
// segment boundary, the lap line at the end.
TEST(LapTimes, ATableOfLapsGivesTheShownDifferences) {
    const LapTimes raced = lapOf(40.0, {{1, 4.0}, {2, 9.5}, {3, 15.25}});
    const struct {
        const char* what;
        LapTimes lap;
        std::vector<std::string> splits;  // shown after segments 1, 2, 3
        std::string lapLine;
        std::string difference;
        Color colour;
    } cases[] = {
        {"faster throughout", lapOf(39.0, {{1, 3.8}, {2, 9.0}, {3, 15.0}}), {"-0.20", "-0.50", "-0.25"},
         "LAP 2 0:39.00 ", "-1.00", TRIAL_FASTER},
        {"slower throughout", lapOf(41.1, {{1, 4.42}, {2, 10.0}, {3, 16.0}}), {"+0.42", "+0.50", "+0.75"},
         "LAP 2 0:41.10 ", "+1.10", TRIAL_SLOWER},
        {"lost, then won back", lapOf(39.99, {{1, 4.5}, {2, 9.5}, {3, 15.0}}), {"+0.50", "\xF1" "0.00", "-0.25"},
         "LAP 2 0:39.99 ", "-0.01", TRIAL_FASTER},
        {"the same lap", raced, {"\xF1" "0.00", "\xF1" "0.00", "\xF1" "0.00"}, "LAP 2 0:40.00 ",
         "\xF1" "0.00", TRIAL_INK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TrialView view;
        showRacedLap(view, &raced, "Ann");
        EXPECT_EQ(view.notes[NOTE_RACED].text, "GHOST Ann 0:40.00");
        for (int segment = 1; segment <= 3; ++segment) {
            showSplit(view, c.lap, &raced, segment);
            EXPECT_EQ(view.notes[NOTE_SPLIT].text, "SPLIT ");
            EXPECT_EQ(view.notes[NOTE_SPLIT].difference, c.splits[segment - 1]) << "segment " << segment;
        }
        showLap(view, 2, c.lap, &raced);
        EXPECT_EQ(view.notes[NOTE_LAP].text, c.lapLine);
        EXPECT_EQ(view.notes[NOTE_LAP].difference, c.difference);
        EXPECT_EQ(view.notes[NOTE_LAP].differenceColour, c.colour);
        EXPECT_TRUE(view.notes[NOTE_SPLIT].text.empty()) << "the split line waits for the next lap's";
    }

    // Without a lap to race: the lap's time alone, no split, no ghost line.
    TrialView alone;
    showRacedLap(alone, nullptr, "Ann");
    showSplit(alone, cases[0].lap, nullptr, 1);
    showLap(alone, 1, cases[0].lap, nullptr);
    EXPECT_EQ(alone.notes[NOTE_RACED].text, "");
    EXPECT_EQ(alone.notes[NOTE_SPLIT].text, "");
    EXPECT_EQ(alone.notes[NOTE_LAP].text, "LAP 1 0:39.00");
    EXPECT_EQ(alone.notes[NOTE_LAP].difference, "");
    // A segment the raced lap has no time for (a lap cut short) shows nothing.
    TrialView partial;
    showSplit(partial, cases[0].lap, &raced, 4);
    EXPECT_EQ(partial.notes[NOTE_SPLIT].text, "");
}

// The clock reads each frame's race: a segment entered is a split, the
// laps done going up is the line, segment 0 (entered just before the line,
// or just after it) is neither.
TEST(LapTimes, TheClockFollowsSegmentsAndTheLine) {
    Race race;
    race.raceClock[0] = 80.0;
    race.cars[0].lapsDone = 2;
    race.cars[0].segment = 13;
    LapClock clock;
    startLapClock(clock, race, 0);
    const struct {
        double clock;
        float segment;
        float lapsDone;
        LapEvent event;
        int entered;
    } frames[] = {
        {80.04, 13, 2, LapEvent::NONE, 0},    {80.08, 0, 2, LapEvent::NONE, 0},
        {80.12, 0, 2, LapEvent::NONE, 0},     {82.00, 1, 2, LapEvent::SEGMENT, 1},
        {82.04, 1, 2, LapEvent::NONE, 0},     {85.50, 2, 2, LapEvent::SEGMENT, 2},
        {119.0, 13, 2, LapEvent::SEGMENT, 13}, {120.5, 13, 3, LapEvent::LAP, 0},
    };
    for (const auto& f : frames) {
        race.raceClock[0] = f.clock;
        race.cars[0].segment = f.segment;
        race.cars[0].lapsDone = f.lapsDone;
        int entered = 0;
        EXPECT_EQ(followLap(clock, race, entered), f.event) << f.clock;
        EXPECT_EQ(entered, f.entered) << f.clock;
    }
    EXPECT_DOUBLE_EQ(clock.times.splits[1], 2.0);
    EXPECT_DOUBLE_EQ(clock.times.splits[2], 5.5);
    EXPECT_DOUBLE_EQ(clock.times.splits[13], 39.0);
    EXPECT_EQ(clock.times.splits[3], -1.0);
    EXPECT_DOUBLE_EQ(clock.times.lapTime, 40.5);
}

}  // namespace
