// A race is a function of its inputs: races run live over the scripted
// platform (scripted keys, the game's own pacing, pauses and slow frames)
// are run again from nothing but their recordings, the settings, names,
// seed and start state of the header and each frame's driving inputs and
// race-clock readings, without any view, sound, timer or keyboard, and both
// cars must come out the same, bit for bit, on every frame.
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "record_fixture.h"

namespace {

using namespace recordtest;

std::string scriptFile(const std::string& name) {
    std::ifstream in(std::string(RAVOLTA_SOURCE_DIR) + "/tests/replays/" + name + ".script");
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

// The pit-stop race to its finish (setting a best lap), then, in the same
// run, a two-player race with a pause and a second of slow frames: the
// second race starts from what the first left (frame counter, headings,
// best lap, generator).
std::string twoRacesScript() {
    std::string first = scriptFile("race_pitstop");
    first.erase(first.rfind("166.16000000000125 quit"));
    return first +
           "166.2 down Escape\n166.5 up Escape\n"
           "167 type {Tab}{Tab}{Tab}{Tab}2{Tab}Ann{Tab}Bob{Tab}{Tab}{Enter}\n"
           "167 down Up\n167 down W\n167 down Left\n168 up Left\n"
           "169 type p\n171 type x\n"
           "172 workload 0.13\n173 workload 0\n"
           "174 down D\n175 down Escape\n175.3 up Escape\n176 quit\n";
}

// The race as the header holds it, stepped with each frame's recorded input
// and nothing else: no view, no sound; the keys are all held, so that a race
// that still read them would come out different.
std::vector<FrameSeen> runFromInputs(const Recording& r) {
    scriptedReset();
    for (int scancode : {SCAN_UP, SCAN_DOWN, SCAN_LEFT, SCAN_RIGHT, SCAN_W, SCAN_S, SCAN_A, SCAN_D})
        scriptedSetKeyHeld(scancode, true);
    Race race = r.start;
    std::vector<FrameSeen> out;
    for (const RecordedFrame& f : r.frames) {
        stepRace(race, frameInputOf(f));
        FrameSeen seen;
        seen.race = race;
        out.push_back(seen);
    }
    scriptedReset();
    return out;
}

std::vector<std::string> expectFunctionOfInputs(const std::string& script, size_t races) {
    const LiveRun live = runLive(script, freshFolder("inputs"));
    EXPECT_EQ(live.files.size(), races);
    size_t from = 0;
    for (const std::string& file : live.files) {
        const Recording r = readRecording(file);
        EXPECT_FALSE(r.frames.empty());
        // The file holds what the live frames took in.
        for (size_t i = 0; i < r.frames.size(); ++i)
            for (int car = 0; car < 2; ++car) {
                const FrameSeen& seen = live.frames[from + i];
                EXPECT_EQ(std::memcmp(&r.frames[i].raceClock[car], &seen.race.raceClock[car], sizeof(double)), 0)
                    << "frame " << i + 1;
                const DrivingInput& a = r.frames[i].inputs[car];
                const DrivingInput& b = seen.input.inputs[car];
                EXPECT_TRUE(a.throttle == b.throttle && a.brake == b.brake && a.left == b.left &&
                            a.right == b.right)
                    << "frame " << i + 1;
            }
        expectSameRaces(live.frames, from, runFromInputs(r));
        from += r.frames.size();
    }
    EXPECT_EQ(from, live.frames.size());
    return live.files;
}

TEST(RaceInputs, OnePlayerRaceWithPitStopThenTwoPlayerRaceWithPauseAndSlowFrames) {
    const std::vector<std::string> files = expectFunctionOfInputs(twoRacesScript(), 2);
    ASSERT_EQ(files.size(), 2u);
    const Recording second = readRecording(files[1]);
    EXPECT_EQ(second.start.settings.playerCount, 2);
    EXPECT_GE(second.start.bestLapTimes[0], 0.0f) << "the first race set a best lap";
    EXPECT_GT(second.start.frameCounter, 4000);
    EXPECT_NE(second.start.cars[0].heading, 0.0f);
    bool paused = false, slow = false;
    for (const RecordedFrame& f : second.frames) {
        paused = paused || f.pausedBefore;
        slow = slow || f.soundFrames > 5000;
    }
    EXPECT_TRUE(paused);
    EXPECT_TRUE(slow);
}

TEST(RaceInputs, TwoPlayerRaceToTheFinish) { expectFunctionOfInputs(scriptFile("race_two_players"), 1); }

}  // namespace
