// Shared by the theatre's tests: the long race of tests/replays (four laps,
// the computer car's pit stop, the finish) recorded as the game records it,
// with the race after every frame as it ran live.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "record/record_fixture.h"

namespace theatretest {

using namespace recordtest;

inline std::string sourceFile(const std::string& relative) {
    std::ifstream in(std::string(RAVOLTA_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

struct RecordedRace {
    std::string file;
    Recording recording;
    std::vector<Race> live;  // live[n]: the race after n frames, as it was raced
    size_t pitStart = 0, pitEnd = 0;  // the computer car stands in the pit from, until
    size_t finish = 0;                // car 1 has done its laps from here on
};

// The script's race recorded into a folder of the test's own.
inline RecordedRace recordRace(const std::string& script, const std::string& name) {
    RecordedRace r;
    const LiveRun run = runLive(sourceFile("tests/replays/" + script), freshFolder(name));
    EXPECT_EQ(run.files.size(), 1u);
    if (run.files.empty()) return r;
    r.file = run.files[0];
    r.recording = readRecording(r.file);
    r.live.push_back(r.recording.start);
    for (const FrameSeen& f : run.frames) r.live.push_back(f.race);
    constexpr int16_t STANDING = 1;
    for (size_t n = 1; n < r.live.size(); ++n) {
        const bool standing = r.live[n].cars[1].pitState == STANDING;
        if (standing && r.pitStart == 0) r.pitStart = n;
        if (!standing && r.pitStart != 0 && r.pitEnd == 0) r.pitEnd = n;
        if (r.finish == 0 && r.live[n].cars[0].lapsDone >= r.live[n].settings.lapCount) r.finish = n;
    }
    return r;
}

inline RecordedRace recordPitstopRace() { return recordRace("race_pitstop.script", "pitstop"); }

}  // namespace theatretest
