// The race-time text and the heads-up display's lines, gauge and map. Drawn
// text is checked against drawText of the expected string on a blank image.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "render/hud.h"
#include "shell/base/graphics.h"
#include "sim/circuits.h"
#include "sim/race.h"

namespace {

struct ImageDeleter {
    void operator()(Image* image) const { destroyImage(image); }
};
using ImagePtr = std::unique_ptr<Image, ImageDeleter>;

struct TimeCase {
    float t;
    const char* text;
};

TEST(FormatRaceTime, Table) {
    const TimeCase cases[] = {{0.0f, "0:0"},    {59.99f, "0:59"}, {60.0f, "1:0"},
                              {600.0f, "10:0"}, {3725.0f, "62:5"}, {65.4f, "1:5"},
                              {0.0004f, "0:0"}, {119.5f, "1:59"}};
    for (const TimeCase& c : cases) EXPECT_EQ(formatRaceTime(c.t), c.text) << c.t;
}

TEST(FormatRaceTime, JustBelowWholeMinutesNeverGivesSixtyOrNegative) {
    for (int m = 1; m <= 600; ++m) {
        const float whole = 60.0f * static_cast<float>(m);
        EXPECT_EQ(formatRaceTime(whole), std::to_string(m) + ":0");
        float below = whole;
        for (int step = 0; step < 4; ++step) {
            below = std::nextafter(below, 0.0f);
            EXPECT_EQ(formatRaceTime(below), std::to_string(m - 1) + ":59") << below;
        }
    }
    EXPECT_EQ(formatRaceTime(std::nextafter(0.0f, 1.0f)), "0:0");
}

class Hud : public testing::Test {
protected:
    void SetUp() override {
        // No segments: the map draws nothing, so only the display's own
        // lines land in the image.
        settings.playerCount = 1;
        settings.lapCount = 3;
        settings.trackIndex = 0;
        settings.segmentCount = 0;
        settings.trackLength = 0;
        car.player = 1;
        rival.player = 2;
        names.cars[0] = "ANN";
        names.cars[1] = "CID";
    }

    ImagePtr drawn() {
        ImagePtr view(createImage(320, 200));
        drawHud(race, 0, view.get(), names);
        return view;
    }

    // The 8 rows of a text line at y, compared with the expected text (or
    // nothing) drawn the same way on a blank image.
    static void expectLine(const Image* view, int32_t y, const std::string& text,
                           int32_t lastColumn = 319) {
        ImagePtr want(createImage(320, 200));
        if (!text.empty()) drawText(want.get(), 5, static_cast<float>(y), text, 0xFF000000);
        for (int32_t r = y; r < y + 8; ++r)
            for (int32_t c = 0; c <= lastColumn; ++c)
                ASSERT_EQ(getPixel(view, c, r), getPixel(want.get(), c, r))
                    << "line \"" << text << "\" at " << c << "," << r;
    }

    Race race;
    RaceNames names;
    RaceSettings& settings = race.settings;
    CarState& car = race.cars[0];
    CarState& rival = race.cars[1];
};

TEST_F(Hud, StartOfRaceLines) {
    const ImagePtr view = drawn();
    expectLine(view.get(), 5, "SPEED 0 mph LAP 0/3 TIME 0:0");
    expectLine(view.get(), 15, "NAME ANN AVG 0:0");
    expectLine(view.get(), 25, "");
}

TEST_F(Hud, SpeedRoundsTheExactProductToEven) {
    const struct {
        float speed;
        const char* figure;
    } cases[] = {{0.5f, "8"}, {1.5f, "22"}, {10.3f, "155"}, {2.0f / 3.0f, "10"}};
    for (const auto& c : cases) {
        car.speed = c.speed;
        const ImagePtr view = drawn();
        expectLine(view.get(), 5, std::string("SPEED ") + c.figure + " mph LAP 0/3 TIME 0:0");
    }
}

TEST_F(Hud, LapsTimeAndAverage) {
    car.lapsDone = 2.0f;
    car.raceTime = 50.0f;
    settings.lapCount = 12;
    ImagePtr view = drawn();
    expectLine(view.get(), 5, "SPEED 0 mph LAP 2/12 TIME 0:50");
    expectLine(view.get(), 15, "NAME ANN AVG 0:4");

    settings.lapCount = 3;
    view = drawn();
    expectLine(view.get(), 15, "NAME ANN AVG 0:16");
}

// A time trial with no lap count typed: the laps done alone, no average; a
// race of that many laps that is not a time trial keeps both.
TEST_F(Hud, EndlessTimeTrialCountsLapsWithoutAnEnd) {
    car.lapsDone = 7.0f;
    car.raceTime = 300.0f;
    settings.lapCount = ENDLESS_LAPS;
    settings.soloRace = 1;
    ImagePtr view = drawn();
    expectLine(view.get(), 5, "SPEED 0 mph LAP 7 TIME 5:0");
    expectLine(view.get(), 15, "NAME ANN");
    settings.soloRace = 0;
    view = drawn();
    expectLine(view.get(), 5, "SPEED 0 mph LAP 7/32767 TIME 5:0");
    expectLine(view.get(), 15, "NAME ANN AVG 0:0");
    settings.soloRace = 1;
    settings.lapCount = 3;
    expectLine(drawn().get(), 5, "SPEED 0 mph LAP 7/3 TIME 5:0");
}

TEST_F(Hud, BestLineOnlyWithARecord) {
    settings.trackIndex = 2;
    race.bestLapTimes[2] = 0.0f;
    names.bestLapNames[2] = "BOB";
    expectLine(drawn().get(), 25, "BEST BOB AVG 0:0");
    race.bestLapTimes[2] = 75.5f;
    expectLine(drawn().get(), 25, "BEST BOB AVG 1:15");
    // Once a car of this race has set it, the holder is that car's driver.
    race.bestLapSetBy[2] = 2;
    expectLine(drawn().get(), 25, "BEST CID AVG 1:15");
    race.bestLapSetBy[2] = 1;
    expectLine(drawn().get(), 25, "BEST ANN AVG 1:15");
    race.bestLapTimes[2] = -1.0f;
    expectLine(drawn().get(), 25, "");
}

// The display of car 2's view is car 2's: its own figures and name.
TEST_F(Hud, SecondCarsViewShowsItsOwnLines) {
    rival.speed = 2.0f;
    rival.lapsDone = 1.0f;
    rival.raceTime = 30.0f;
    car.speed = 9.0f;
    ImagePtr view(createImage(320, 200));
    drawHud(race, 1, view.get(), names);
    expectLine(view.get(), 5, "SPEED 30 mph LAP 1/3 TIME 0:30");
    expectLine(view.get(), 15, "NAME CID AVG 0:10");
}

TEST_F(Hud, FuelGauge) {
    const struct {
        float fuel;
        int32_t lines;
    } cases[] = {{25.0f, 1}, {75.0f, 3}, {0.0f, 1}, {2500.0f, 51}, {5000.0f, 101}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fuel);
        car.fuel = c.fuel;
        const ImagePtr view = drawn();
        expectLine(view.get(), 35, "FUEL ", 44);
        for (int32_t r = 35; r <= 40; ++r)
            for (int32_t x = 45; x <= 147; ++x) {
                const int32_t i = x - 46;
                Color want = 0xFF000000;
                if (r >= 36 && r <= 39 && i >= 0 && i < c.lines)
                    want = 0xFF000000u + static_cast<uint32_t>(100 + i) * 65536u +
                           static_cast<uint32_t>(50 + i) * 256u;
                ASSERT_EQ(getPixel(view.get(), x, r), want) << x << "," << r;
            }
        EXPECT_EQ(getPixel(view.get(), 44, 37), MASK_COLOR);
        EXPECT_EQ(getPixel(view.get(), 148, 37), MASK_COLOR);
    }
}

// The map goes down first, at the circuit's in-race start point, with the
// viewing car as the red marker; the text is drawn over it.
TEST_F(Hud, MapUnderTheTextWithBothMarkers) {
    for (int16_t track = 0; track < CIRCUIT_COUNT; ++track) {
        SCOPED_TRACE(track);
        selectCircuit(settings, track);
        settings.lapCount = 3;
        car.lapPos = 250.0f;
        rival.lapPos = 700.0f;
        car.fuel = 5000.0f;
        const ImagePtr view = drawn();

        ImagePtr want(createImage(320, 200));
        drawTrackMap(want.get(), RACE_MAP_START[track].x, RACE_MAP_START[track].y, &car, &rival,
                     settings.segmentCount, settings.curves);
        for (int32_t r = 45; r < 200; ++r)
            for (int32_t c = 0; c < 320; ++c)
                ASSERT_EQ(getPixel(view.get(), c, r), getPixel(want.get(), c, r)) << c << "," << r;
        int32_t red = 0, green = 0;
        for (int32_t r = 0; r < 200; ++r)
            for (int32_t c = 0; c < 320; ++c) {
                red += getPixel(view.get(), c, r) == 0xFFFF0000;
                green += getPixel(view.get(), c, r) == 0xFF00FF00;
            }
        EXPECT_GT(red, 0);
        EXPECT_GT(green, 0);
    }
}

// In a time trial the car is alone on the circuit: no rival on the map.
TEST_F(Hud, SoloRaceMapsNoRival) {
    selectCircuit(settings, 1);
    settings.soloRace = 1;
    car.lapPos = 250.0f;
    rival.lapPos = 700.0f;
    const ImagePtr view = drawn();
    int32_t red = 0, green = 0;
    for (int32_t r = 0; r < 200; ++r)
        for (int32_t c = 0; c < 320; ++c) {
            red += getPixel(view.get(), c, r) == 0xFFFF0000;
            green += getPixel(view.get(), c, r) == 0xFF00FF00;
        }
    EXPECT_GT(red, 0);
    EXPECT_EQ(green, 0);
}

}  // namespace
