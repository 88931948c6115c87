// A board run verified by running it again: a driven run is accepted with
// exactly its laps, its fastest lap comes out as a lap the game races, and
// every kind of forged or faulty run is refused with its own fault. The laps
// are timed by frames, whatever the race clock read.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "board/run_fixture.h"

namespace {

struct Verified {
    RunFault fault;
    VerifiedRun run;
};

Verified verify(const Recording& run, const std::vector<FrameLap>& claim) {
    Verified v;
    v.fault = verifyBytes(encodeRun(run), claim, v.run);
    return v;
}

TEST(BoardRun, ADrivenRunIsAcceptedWithItsLapsAndItsFastestLapRunsAgain) {
    const Recording run = drivenRun(fixtureConditions(1, 3), 3.0f);
    const std::vector<FrameLap> laps = lapsOf(run);
    ASSERT_EQ(laps.size(), 3u);
    const Verified v = verify(run, laps);
    ASSERT_EQ(v.fault, RunFault::NONE) << v.run.detail;
    EXPECT_EQ(v.run.laps, laps);
    EXPECT_EQ(v.run.frameCount, static_cast<int32_t>(run.frames.size()));
    EXPECT_EQ(v.run.conditions.track, 1);
    // The first lap starts standing: a flying lap is the fastest.
    EXPECT_GT(v.run.fastest, 0);
    EXPECT_EQ(v.run.fastest, fastestLapIndex(laps));
    int32_t total = 0;
    for (const FrameLap& lap : laps) total += lap.frames;
    EXPECT_EQ(total, v.run.frameCount);
    // Splits grow through the lap and stop short of its end.
    const FrameLap& best = laps[static_cast<size_t>(v.run.fastest)];
    for (int s = 2; s < 14; ++s) EXPECT_GT(best.splits[s], best.splits[s - 1]);
    EXPECT_LT(best.splits[13], best.frames);

    // The fastest lap, as a recording of that lap, is a lap the game runs
    // again over exactly its frames.
    GhostLap lap = v.run.lap;
    ASSERT_EQ(lap.frames.size(), static_cast<size_t>(best.frames));
    EXPECT_TRUE(timeGhostLap(lap));
    const std::string file = encodeLapRecording(lap, RAVOLTA_VERSION);
    Recording back;
    std::string error;
    ASSERT_EQ(decodeRecording(reinterpret_cast<const uint8_t*>(file.data()), file.size(), back, error),
              RecordingCheck::WHOLE)
        << error;
    bool onLine = false;
    const std::vector<FrameLap> again = timeRunLaps(back.start, back.frames, onLine);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(onLine);
    EXPECT_EQ(again[0], best);
}

TEST(BoardRun, LapsAreTimedByTheirFramesNotByTheClock) {
    Recording run = drivenRun(fixtureConditions(), 2.0f);
    const std::vector<FrameLap> laps = lapsOf(run);
    // A clock that ran a little late (a busy machine): the same laps.
    for (size_t i = 0; i < run.frames.size(); ++i) run.frames[i].raceClock[0] *= 1.04;
    const Verified v = verify(run, laps);
    ASSERT_EQ(v.fault, RunFault::NONE) << v.run.detail;
    EXPECT_EQ(v.run.laps, laps);
    EXPECT_DOUBLE_EQ(lapSeconds(laps[1].frames), laps[1].frames * 0.04);
}

TEST(BoardRun, ForgedAndFaultyRunsAreRefusedEachWithItsFault) {
    const Recording good = drivenRun(fixtureConditions(), 2.0f);
    const std::vector<FrameLap> laps = lapsOf(good);
    const std::string bytes = encodeRun(good);
    const struct {
        const char* what;
        RunFault fault;
        std::function<void(Recording&, std::vector<FrameLap>&, std::string&)> forge;
    } cases[] = {
        {"a changed input", RunFault::WRONG_CLAIM,
         [](Recording& r, std::vector<FrameLap>&, std::string&) { r.frames[300].inputs[0].left ^= true; }},
        {"a claimed lap a frame faster", RunFault::WRONG_CLAIM,
         [](Recording&, std::vector<FrameLap>& c, std::string&) { c[1].frames -= 1; }},
        {"a claimed split changed", RunFault::WRONG_CLAIM,
         [](Recording&, std::vector<FrameLap>& c, std::string&) { c[0].splits[5] += 1; }},
        {"a lap claimed on a pad", RunFault::WRONG_CLAIM,
         [](Recording&, std::vector<FrameLap>& c, std::string&) { c[1].pad = true; }},
        {"a lap left out of the claim", RunFault::WRONG_CLAIM,
         [](Recording&, std::vector<FrameLap>& c, std::string&) { c.pop_back(); }},
        {"a cut file", RunFault::DAMAGED,
         [](Recording&, std::vector<FrameLap>&, std::string& b) { b.resize(b.size() - 5); }},
        {"a padded file", RunFault::DAMAGED,
         [](Recording&, std::vector<FrameLap>&, std::string& b) { b += '\0'; }},
        {"a flipped bit", RunFault::DAMAGED,
         [](Recording&, std::vector<FrameLap>&, std::string& b) { b[b.size() / 2] ^= 4; }},
        {"an oversized file", RunFault::TOO_LARGE,
         [](Recording&, std::vector<FrameLap>&, std::string& b) { b.resize(MAX_RUN_BYTES + 1); }},
        {"another game version", RunFault::UNKNOWN_VERSION,
         [](Recording& r, std::vector<FrameLap>&, std::string&) { r.gameVersion = "0.0.9"; }},
        {"a race against the computer", RunFault::NOT_A_TRIAL,
         [](Recording& r, std::vector<FrameLap>&, std::string&) { r.start.settings.soloRace = 0; }},
        {"a car set off ahead", RunFault::NOT_A_TRIAL,
         [](Recording& r, std::vector<FrameLap>&, std::string&) { r.start.cars[0].lapPos = 50; }},
        {"a car with fresher tyres", RunFault::NOT_A_TRIAL,
         [](Recording& r, std::vector<FrameLap>&, std::string&) { r.start.cars[0].fuel = 4000; }},
        {"the second car driven", RunFault::CHANGED_INPUTS,
         [](Recording& r, std::vector<FrameLap>&, std::string&) { r.frames[10].inputs[1].throttle = true; }},
        {"the second car's clock moved", RunFault::CHANGED_INPUTS,
         [](Recording& r, std::vector<FrameLap>&, std::string&) { r.frames[10].raceClock[1] = 0.4; }},
        {"played in slow motion", RunFault::CLOCK_AHEAD,
         [](Recording& r, std::vector<FrameLap>&, std::string&) {
             for (RecordedFrame& f : r.frames) f.raceClock[0] *= 1.25;
         }},
        {"a clock that went back", RunFault::CLOCK_BEHIND,
         [](Recording& r, std::vector<FrameLap>&, std::string&) { r.frames[200].raceClock[0] -= 0.2; }},
        {"a clock far behind its frames", RunFault::CLOCK_BEHIND,
         [](Recording& r, std::vector<FrameLap>&, std::string&) {
             for (RecordedFrame& f : r.frames) f.raceClock[0] *= 0.9;
         }},
        {"frames after the line", RunFault::NOT_ON_LINE,
         [](Recording& r, std::vector<FrameLap>&, std::string&) {
             RecordedFrame more = r.frames.back();
             more.raceClock[0] += 0.04;
             r.frames.push_back(more);
         }},
        {"no whole lap", RunFault::NO_LAP,
         [](Recording& r, std::vector<FrameLap>& c, std::string&) {
             r.frames.resize(100);
             c.clear();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recording run = good;
        std::vector<FrameLap> claim = laps;
        // A forge changes the bytes themselves, or the run they are written from.
        std::string forged = bytes;
        c.forge(run, claim, forged);
        if (forged == bytes) forged = encodeRun(run);
        VerifiedRun out;
        EXPECT_EQ(verifyBytes(forged, claim, out), c.fault) << out.detail;
        EXPECT_STRNE(runFaultText(c.fault), "verified");
    }
}

TEST(BoardRun, WhatTheSetUpCarriesOnFromTheRaceBeforeIsTakenAsItComes) {
    // Headings, engine tones, the frame counter and the best laps are the
    // player's last race's; no lap's time depends on them.
    Recording run = drivenRun(fixtureConditions(2, 1), 1.0f);
    const std::vector<FrameLap> laps = lapsOf(run);
    run.start.cars[0].heading = 1234.5f;
    run.start.cars[1].engineTone = 1.0f;
    run.start.frameCounter = 98765;
    run.start.bestLapTimes[2] = 38.5f;
    EXPECT_EQ(verify(run, laps).fault, RunFault::NONE);
}

TEST(BoardRun, APadDrivenLapIsKeptAsSuchAndAKeyboardRunIsRecordedAsBefore) {
    Recording run = drivenRun(fixtureConditions(0, 1), 1.0f);
    const std::string keyboard = encodeRun(run);
    // A keyboard's frames have no flag set: a recording as it always was.
    EXPECT_EQ(keyboard[keyboard.size() - 9 - 27 + 2], '\0');
    run.frames[40].padDriven[0] = true;
    const std::string padded = encodeRun(run);
    Recording back;
    std::string error;
    ASSERT_EQ(decodeRecording(reinterpret_cast<const uint8_t*>(padded.data()), padded.size(), back, error),
              RecordingCheck::WHOLE)
        << error;
    EXPECT_TRUE(back.frames[40].padDriven[0]);
    EXPECT_FALSE(back.frames[41].padDriven[0]);
    const std::vector<FrameLap> laps = lapsOf(back);
    ASSERT_EQ(laps.size(), 1u);
    EXPECT_TRUE(laps[0].pad);
    VerifiedRun out;
    EXPECT_EQ(verifyBytes(padded, laps, out), RunFault::NONE) << out.detail;
}

TEST(BoardRun, EndlessTrialsAndLapCountsABoardKeeps) {
    EXPECT_EQ(boardLaps(ENDLESS_LAPS), 0);
    EXPECT_EQ(raceLaps(0), ENDLESS_LAPS);
    EXPECT_EQ(boardLaps(3), 3);
    for (int16_t laps : {int16_t(1), int16_t(99), ENDLESS_LAPS}) EXPECT_TRUE(isBoardLapCount(laps)) << laps;
    for (int16_t laps : {int16_t(0), int16_t(100), int16_t(-1)}) EXPECT_FALSE(isBoardLapCount(laps)) << laps;
    const Recording endless = drivenRun(fixtureConditions(3, ENDLESS_LAPS), 2.0f);
    EXPECT_EQ(verify(endless, lapsOf(endless)).fault, RunFault::NONE);
    Recording tooMany = drivenRun(fixtureConditions(3, 2), 1.0f);
    tooMany.start.settings.lapCount = 100;
    EXPECT_EQ(verify(tooMany, lapsOf(tooMany)).fault, RunFault::NOT_A_TRIAL);
}

}  // namespace
