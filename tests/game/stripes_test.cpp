// The road stripes keep moving at the car's speed however large the road
// phase has grown: after an hour of play (the phase near -1e6), after days
// of play (-1e8, where a float moves only in steps of 8) and at -2^28, where a
// float that falls by 10 a frame stops changing altogether (about 12 days at
// full speed). The phase is set in the middle of a race; the stripes are then
// read off the road layer of each following frame.
//
// The car's move step keeps the phase small by taking whole periods of the
// picture off it once it passes 2^24, so all three cases hold.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "game/stripes.h"
#include "tools/replay/replay_runner.h"

namespace {

constexpr int SET_AT_FRAME = 150;  // about 9.5 at full throttle by then
constexpr int FRAMES_WATCHED = 25;

float phaseToSet = 0;
std::vector<std::vector<int>> seen;  // kerb colours of each frame's layer
std::vector<double> speeds;          // car 1's speed after each frame's move

void watch(const ReplayFrame&, const RaceFrameReport& report) {
    Race& race = *report.race;
    if (race.frameCounter == SET_AT_FRAME) race.cars[0].roadPhase = phaseToSet;
    if (race.frameCounter > SET_AT_FRAME && seen.size() < FRAMES_WATCHED + 1) {
        seen.push_back(stripes::kerbColours(report.run->images.roadLayer));
        speeds.push_back(static_cast<double>(race.cars[0].speed));
    }
}

TEST(Stripes, KeepMovingAtTheCarsSpeedHoweverLargeThePhase) {
    const char* const script =
        "0 type {Tab}{Enter}{Tab}{Tab}3{Tab}{Tab}{Tab}{Enter}\n"  // circuit 1, 3 laps
        "0 down Up\n"
        "8 quit\n";
    for (const float phase : {-1.0e6f, -1.0e8f, -268435456.0f}) {
        SCOPED_TRACE("roadPhase set to " + std::to_string(phase));
        phaseToSet = phase;
        seen.clear();
        speeds.clear();
        const std::string out =
            (std::filesystem::path(::testing::TempDir()) / "ravolta-stripes").string();
        ReplayOptions options;
        options.frameProbe = watch;
        const ReplayOutcome o = runReplay(script, out, options);
        ASSERT_EQ(o.status, 0) << o.error;
        ASSERT_EQ(seen.size(), FRAMES_WATCHED + 1u);
        // The layer of frame n shows the phase after frame n - 1's move, so the
        // stripes run from one layer to the next by the speed of the move between.
        int wrong = 0;
        for (size_t i = 1; i < seen.size(); ++i) {
            const int rows = stripes::shift(seen[i - 1], seen[i]);
            if (!stripes::shiftMatchesSpeed(rows, speeds[i - 1]) && wrong++ < 3)
                ADD_FAILURE() << "frame " << SET_AT_FRAME + 1 + i << ": stripes moved " << rows
                              << " rows at speed " << speeds[i - 1];
        }
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
