// Time trials in the whole program over the scripted platform, reached
// through "More!" and "Time trial": the ghost runs the lap it races exactly
// as that lap was driven, frame for frame; it never changes the player's
// race or sound; the best lap is saved as a recording of that lap and
// replaced only by a faster one, a damaged file set aside; --ghost races the
// fastest lap of a recording on its own circuit and refuses one that might
// not run again as it was driven.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "config/command_line.h"
#include "config/player_files.h"
#include "config/saved_file.h"
#include "record/recording.h"
#include "shell/base/graphics.h"
#include "shell/game.h"
#include "shell/time_trial_run.h"
#include "support/test_support.h"
#include "tools/replay/replay_runner.h"
#include "trial/lap_fixture.h"
#include "trial/time_trial.h"

namespace fs = std::filesystem;

namespace {


std::string outDir(const std::string& name) {
    return (fs::path(::testing::TempDir()) / ("ravolta-trial-" + std::to_string(::getpid()) + "-" + name)).string();
}

// "More!" then "Time trial" with the menu's choice: circuit 0 unless told,
// no laps typed unless told, player 1 "Robot".
std::string trialMenu(const std::string& circuitKeys = "", const std::string& laps = "") {
    const std::string toLaps = circuitKeys.empty() ? "{Tab}{Tab}{Tab}{Tab}" : circuitKeys;
    return "0 type " + toLaps + laps + "{Tab}Robot{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}{Enter}\n";
}

// The robot's key presses of race_pitstop.script (four clean laps of circuit
// 0 from a race starting at 0), which drive a time trial starting at 0 the same.
std::string robotKeys() {
    std::istringstream in(readFileText(std::string(RAVOLTA_SOURCE_DIR) + "/tests/replays/race_pitstop.script"));
    std::string line, keys;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#' && line.rfind("0 ", 0) != 0) keys += line + "\n";
    EXPECT_GT(keys.size(), 1000u);
    return keys;
}

// This game's version, as --version gives it.
std::string gameVersion() {
    const std::string text = versionText();
    return text.substr(8, text.size() - 9);
}

bool sameRace(const Race& a, const Race& b) { return std::memcmp(&a, &b, sizeof(Race)) == 0; }

// What the probe saw of the trial after each frame.
struct TrialFrame {
    bool ghostOn = false;
    Race ghost;
    int32_t racedStart = -1;  // the raced lap's start, by the frame counter of the race it was driven in
    size_t ghostSteps = 0;
    size_t racedFrames = 0;
    TrialView notes;  // the notes only (its pointers are the trial's)
    uint64_t pictureHash = 0;
};
std::vector<TrialFrame> seen;
size_t picturesToHash = 0;

void watchTrial(const ReplayFrame&, const RaceFrameReport& report) {
    const TimeTrial* trial = report.session->trial;
    ASSERT_NE(trial, nullptr) << "a time trial's frame";
    TrialFrame f;
    f.ghostOn = trial->ghostOn;
    if (trial->ghostOn) f.ghost = trial->ghostRace;
    if (trial->raced != nullptr) {
        f.racedStart = trial->raced->start.frameCounter;
        f.racedFrames = trial->raced->frames.size();
    }
    f.ghostSteps = trial->ghostNext;
    for (int i = 0; i < TRIAL_NOTE_LINES; ++i) f.notes.notes[i] = trial->view.notes[i];
    if (seen.size() < picturesToHash) f.pictureHash = imageHash(shownPage());
    seen.push_back(f);
}

ReplayOutcome runTrial(const std::string& script, const std::string& name, const GhostLap* ghost = nullptr,
                       size_t hashPictures = 0) {
    seen.clear();
    picturesToHash = hashPictures;
    ReplayOptions options;
    options.frameProbe = watchTrial;
    options.ghost = ghost;
    ReplayOutcome o = runReplay(script, outDir(name), options);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(seen.size(), o.frames.size());
    return o;
}

// The race after every frame of a run, by its frame counter.
std::map<int32_t, const Race*> byFrame(const ReplayOutcome& o) {
    std::map<int32_t, const Race*> races;
    for (const ReplayFrame& f : o.frames) races[f.race.frameCounter] = &f.race;
    return races;
}

// Every frame the ghost is on the circuit, it has gone as many frames into
// its lap as the player into theirs, and it is the race it re-runs as that
// race stood after those frames; the raced laps' starts in turn.
std::vector<int32_t> expectGhostAsDriven(const ReplayOutcome& trialRun, const std::map<int32_t, const Race*>& driven) {
    std::vector<int32_t> racedStarts;
    size_t compared = 0, wholeLaps = 0;
    int32_t lapStart = trialRun.frames.front().race.frameCounter - 1;
    float lapsDone = 0;
    for (size_t i = 0; i < seen.size(); ++i) {
        const TrialFrame& f = seen[i];
        const Race& player = trialRun.frames[i].race;
        if (player.cars[0].lapsDone != lapsDone) {
            lapsDone = player.cars[0].lapsDone;
            lapStart = player.frameCounter;
        }
        if (f.racedStart >= 0 && (racedStarts.empty() || racedStarts.back() != f.racedStart))
            racedStarts.push_back(f.racedStart);
        if (!f.ghostOn) continue;
        EXPECT_EQ(f.ghostSteps, static_cast<size_t>(player.frameCounter - lapStart)) << "trial frame " << i;
        const auto at = driven.find(f.racedStart + static_cast<int32_t>(f.ghostSteps));
        if (at == driven.end()) continue;  // the lap's start before the first frame
        ++compared;
        EXPECT_TRUE(sameRace(f.ghost, *at->second)) << "trial frame " << i << ", ghost step " << f.ghostSteps;
        if (f.ghostSteps == f.racedFrames) ++wholeLaps;
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(compared, 1000u);
    EXPECT_GE(wholeLaps, 1u) << "a ghost ran its whole lap";
    return racedStarts;
}

struct DrivenLap {
    int32_t startFrame;  // the frame counter as it began
    double time;
};
// Car 1's laps in a run, from its frames.
std::vector<DrivenLap> lapsIn(const ReplayOutcome& o) {
    std::vector<DrivenLap> laps;
    if (o.frames.empty()) return laps;
    int32_t start = o.frames.front().race.frameCounter - 1;
    double clock = 0;
    float done = 0;
    for (const ReplayFrame& f : o.frames) {
        if (f.car1().lapsDone == done) continue;
        laps.push_back(DrivenLap{start, f.race.raceClock[0] - clock});
        start = f.race.frameCounter;
        clock = f.race.raceClock[0];
        done = f.car1().lapsDone;
    }
    return laps;
}

TEST(TimeTrial, TheGhostRunsTheLapItRacesAsItWasDrivenFrameForFrame) {
    const ReplayOutcome o = runTrial(trialMenu() + robotKeys(), "as-driven");
    ASSERT_FALSE(o.frames.empty());
    const std::vector<DrivenLap> laps = lapsIn(o);
    ASSERT_EQ(laps.size(), 4u);
    EXPECT_EQ(laps[0].startFrame, 0);

    // One player alone, laps without end, car 2 never moved nor heard.
    const CarState car2 = o.frames.front().car2();
    for (const ReplayFrame& f : o.frames) {
        ASSERT_EQ(f.race.settings.soloRace, 1);
        ASSERT_EQ(f.race.settings.playerCount, 1);
        ASSERT_EQ(f.race.settings.lapCount, ENDLESS_LAPS);
        ASSERT_EQ(std::memcmp(&f.car2(), &car2, sizeof car2), 0) << "frame " << f.frame;
        ASSERT_EQ(f.rivalSoundVolume, 0.0) << "frame " << f.frame;
    }

    // Lap 1 has no ghost; each lap after races the fastest before it.
    const std::vector<int32_t> raced = expectGhostAsDriven(o, byFrame(o));
    std::vector<int32_t> expected;
    size_t fastest = 0;
    for (size_t lap = 1; lap < laps.size(); ++lap) {
        if (laps[lap - 1].time < laps[fastest].time) fastest = lap - 1;
        if (expected.empty() || expected.back() != laps[fastest].startFrame)
            expected.push_back(laps[fastest].startFrame);
    }
    EXPECT_EQ(raced, expected);
    for (size_t i = 0; i < seen.size() && o.frames[i].car1().lapsDone < 1; ++i)
        EXPECT_FALSE(seen[i].ghostOn) << "no ghost before a lap is done";

    // The last lap against the one it raced: its time and the difference.
    const TrialNote& lapNote = seen.back().notes.notes[NOTE_LAP];
    EXPECT_EQ(lapNote.text, "LAP 4 " + formatLapTime(laps[3].time) + " ");
    EXPECT_EQ(lapNote.difference, formatDifference(laps[3].time - laps[fastest].time));
    EXPECT_EQ(imagesAlive(), 0) << "the ghost's images released";
}

TEST(TimeTrial, AGhostNeverChangesThePlayersRaceAndTheBestLapIsSaved) {
    const TemporaryHome home;
    const std::string script = trialMenu() + robotKeys();
    startPlayerFiles(CommandLine{});
    const ReplayOutcome first = runTrial(script, "no-ghost", nullptr, 200);
    endPlayerFiles();
    const std::vector<TrialFrame> firstSeen = seen;
    ASSERT_FALSE(firstSeen.empty());
    EXPECT_FALSE(firstSeen.front().ghostOn) << "nothing saved yet";

    // The fastest lap, saved as a recording of that one lap.
    const std::string folder = home.root + "/data/ravolta";
    const std::string path = ghostFilePath(folder, 0);
    GhostLap saved;
    ASSERT_TRUE(loadSavedGhost(folder, 0, saved));
    const std::vector<DrivenLap> laps = lapsIn(first);
    ASSERT_EQ(laps.size(), 4u);
    const DrivenLap* fastest = &laps[0];
    for (const DrivenLap& lap : laps)
        if (lap.time < fastest->time) fastest = &lap;
    EXPECT_EQ(saved.times.lapTime, fastest->time);
    EXPECT_EQ(saved.start.frameCounter, fastest->startFrame);
    EXPECT_EQ(saved.driver, "Robot");
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // Played back, it is that lap of the run, frame for frame.
    ReplayOptions play;
    play.playFile = path;
    const ReplayOutcome played = runReplay("", outDir("played"), play);
    EXPECT_EQ(played.status, 0);
    ASSERT_EQ(played.frames.size(), saved.frames.size());
    const auto driven = byFrame(first);
    for (const ReplayFrame& f : played.frames)
        ASSERT_TRUE(sameRace(f.race, *driven.at(f.race.frameCounter))) << "frame " << f.frame;

    // The same trial again, against the saved lap from the start.
    startPlayerFiles(CommandLine{});
    const ReplayOutcome second = runTrial(script, "with-ghost", nullptr, 200);
    endPlayerFiles();
    EXPECT_TRUE(seen.front().ghostOn);
    ASSERT_EQ(second.frames.size(), first.frames.size());
    size_t picturesDiffer = 0;
    for (size_t i = 0; i < first.frames.size(); ++i) {
        ASSERT_EQ(replayFrameJson(second.frames[i]), replayFrameJson(first.frames[i])) << "frame " << i;
        if (i < 200 && seen[i].pictureHash != firstSeen[i].pictureHash) ++picturesDiffer;
    }
    EXPECT_GT(picturesDiffer, 5u) << "the ghost was seen";
    EXPECT_EQ(readFileText(outDir("with-ghost") + "/audio.wav"), readFileText(outDir("no-ghost") + "/audio.wav"))
        << "the ghost is not heard";
    // Its laps equal the saved one at best: the file stays as it was.
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    fs::remove_all(outDir("played"));
}

// tests/replays/time_trial.script: two trials in one run without the
// player's files; the second races the first one's fastest lap from its start.
TEST(TimeTrial, TheNextTrialOfTheRunRacesItsBestLap) {
    const ReplayOutcome o =
        runTrial(readFileText(std::string(RAVOLTA_SOURCE_DIR) + "/tests/replays/time_trial.script"), "script");
    size_t second = 0;
    while (second < o.frames.size() && o.frames[second].time < 96.0) ++second;
    ASSERT_LT(second, o.frames.size());
    ASSERT_GT(second, 0u);
    const std::vector<DrivenLap> laps = lapsIn(o);
    ASSERT_GE(laps.size(), 2u);
    ASSERT_LT(laps[1].time, laps[0].time);
    EXPECT_TRUE(seen[second].ghostOn);
    EXPECT_EQ(seen[second].racedStart, laps[1].startFrame);
    EXPECT_EQ(seen[second].notes.notes[NOTE_RACED].text, "GHOST Robot " + formatLapTime(laps[1].time));
    EXPECT_EQ(o.frames[second].car1().lapsDone, 0.0f) << "a trial of its own";
    EXPECT_EQ(o.shotsWritten, (std::vector<std::string>{"trial_split_faster.png", "trial_lap_faster.png",
                                                        "trial_ghost_ahead.png", "trial_ghost_ahead_later.png",
                                                        "trial_split_slower.png", "menu_more.png",
                                                        "more_screen.png"}));
}

// A recording's bytes with its header's game version as given.
std::string ghostFileOfVersion(const GhostLap& lap, const std::string& version) {
    Recording header;
    std::string error;
    const std::string bytes = encodeGhostFile(lap);
    EXPECT_EQ(decodeRecording(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), header, error),
              RecordingCheck::WHOLE);
    header.gameVersion = version;
    std::string out = encodeRecordingHeader(header);
    for (const RecordedFrame& f : header.frames) out += encodeRecordedFrame(f);
    return out + encodeRecordingEnd(static_cast<uint32_t>(header.frames.size()));
}

TEST(TimeTrial, TheSavedBestIsReplacedOnlyByAFasterLapAndADamagedOneIsSetAside) {
    const TemporaryHome home;
    const std::string folder = home.root + "/data/ravolta";
    const std::string path = ghostFilePath(folder, 0);
    const GhostLap slow = drivenLap(6.0f), fast = drivenLap(9.0f);
    ASSERT_GT(slow.times.lapTime, fast.times.lapTime);
    GhostLap twoLaps = slow;
    {
        Race race = twoLaps.start;
        twoLaps.frames = driveUntil(race, 2.0f, 6.0f);
    }

    const struct {
        const char* what;
        std::string onDisk;  // written first; "" leaves the folder as it is
        bool readable;       // loadSavedGhost takes it
        std::string said;    // what standard error says when it is read ("" nothing)
        bool setAside;
        const GhostLap* saving;
        double keptTime;
        bool written;  // the save wrote the file anew
    } cases[] = {
        {"none yet", "", false, "", false, &slow, slow.times.lapTime, true},
        {"a slower one", encodeGhostFile(slow), true, "", false, &fast, fast.times.lapTime, true},
        {"a faster one", encodeGhostFile(fast), true, "", false, &slow, fast.times.lapTime, false},
        {"an equal one", encodeGhostFile(fast), true, "", false, &fast, fast.times.lapTime, false},
        {"a cut one", encodeGhostFile(fast).substr(0, encodeGhostFile(fast).size() - 5), false,
         "damaged best lap (cut short), moved to ", true, &slow, slow.times.lapTime, true},
        {"garbage", "not a lap", false, "damaged best lap (", true, &slow, slow.times.lapTime, true},
        {"two laps", encodeGhostFile(twoLaps), false, "damaged best lap (not one time-trial lap of circuit 1)",
         true, &slow, slow.times.lapTime, true},
        {"another version's", ghostFileOfVersion(fast, "0.0.0-other"), false,
         "recorded by ravolta 0.0.0-other, not this version (" + gameVersion() +
             "): its laps might not run again as they were driven; it is not raced",
         false, &slow, slow.times.lapTime, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        if (!c.onDisk.empty()) {
            fs::create_directories(folder);
            writeFileText(path, c.onDisk);
        }
        struct stat before {};
        if (!c.onDisk.empty() && !c.setAside) {
            ASSERT_EQ(::stat(path.c_str(), &before), 0);
        }
        testing::internal::CaptureStderr();
        GhostLap read;
        EXPECT_EQ(loadSavedGhost(folder, 0, read), c.readable);
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.said.empty()) {
            EXPECT_EQ(said, "");
        } else {
            EXPECT_EQ(said.rfind("ravolta: " + path + ": ", 0), 0u) << said;
            EXPECT_NE(said.find(c.said), std::string::npos) << said;
            EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
        }
        size_t asideCount = 0;
        if (fs::exists(folder))
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().filename().string().rfind("ghost-1.ravrec.bad-", 0) == 0) {
                    ++asideCount;
                    EXPECT_EQ(readFileText(entry.path()), c.onDisk) << "set aside as it was";
                }
        EXPECT_EQ(asideCount, c.setAside ? 1u : 0u);

        ASSERT_TRUE(saveBestGhost(folder, *c.saving));
        GhostLap kept;
        ASSERT_TRUE(loadSavedGhost(folder, 0, kept));
        EXPECT_EQ(kept.times.lapTime, c.keptTime);
        struct stat after {};
        ::stat(path.c_str(), &after);
        if (!c.written) {
            EXPECT_EQ(after.st_ino, before.st_ino) << "not written again";
        } else if (before.st_ino != 0) {
            EXPECT_NE(after.st_ino, before.st_ino) << "replaced";
        }
    }

    // A save that cannot finish leaves the best as it was.
    renameForReplace = [](const char*, const char*) {
        errno = EIO;
        return -1;
    };
    testing::internal::CaptureStderr();
    EXPECT_FALSE(saveBestGhost(folder, fast));
    const std::string said = testing::internal::GetCapturedStderr();
    renameForReplace = ::rename;
    EXPECT_NE(said.find("cannot save the best lap"), std::string::npos) << said;
    GhostLap kept;
    ASSERT_TRUE(loadSavedGhost(folder, 0, kept));
    EXPECT_EQ(kept.times.lapTime, slow.times.lapTime);
}

TEST(TimeTrial, GhostRacesTheFastestLapOfARecordingOnItsCircuit) {
    // A race against the computer, recorded.
    const std::string records = outDir("recorded");
    fs::remove_all(records);
    ReplayOptions recording;
    recording.recordDir = records;
    const std::string raceMenu = "0 type {Tab}{Tab}{Tab}{Tab}4{Tab}Robot{Tab}Comp{Tab}{Enter}\n";
    const ReplayOutcome race = runReplay(raceMenu + robotKeys(), outDir("race"), recording);
    ASSERT_EQ(race.status, 0);
    ASSERT_EQ(std::distance(fs::directory_iterator(records), fs::directory_iterator{}), 1);
    const std::string file = fs::directory_iterator(records)->path().string();
    GhostLap given;
    std::string error;
    ASSERT_TRUE(ghostFromRecordingFile(file, given, error)) << error;
    EXPECT_EQ(given.car, 0);
    EXPECT_EQ(given.driver, "Robot");
    const std::vector<DrivenLap> laps = lapsIn(race);
    ASSERT_EQ(laps.size(), 4u);
    double fastest = laps[0].time;
    for (const DrivenLap& lap : laps) fastest = std::min(fastest, lap.time);
    EXPECT_EQ(given.times.lapTime, fastest);

    // A two-lap trial chosen on circuit 2 runs on the lap's circuit 0; its
    // ghost re-runs the recorded race (both cars) and stays that lap.
    const ReplayOutcome o = runTrial(trialMenu("{Tab}{Tab}{Enter}{Tab}", "2") + robotKeys(), "given", &given);
    ASSERT_FALSE(o.frames.empty());
    EXPECT_EQ(o.frames.front().race.settings.trackIndex, 0);
    EXPECT_EQ(o.frames.front().race.settings.lapCount, 2);
    EXPECT_EQ(o.frames.back().car1().lapsDone, 2.0f) << "the trial ends with its laps";
    EXPECT_TRUE(seen.front().ghostOn) << "from the start";
    const std::vector<int32_t> raced = expectGhostAsDriven(o, byFrame(race));
    EXPECT_EQ(raced, std::vector<int32_t>{given.start.frameCounter});
    EXPECT_EQ(seen.back().notes.notes[NOTE_RACED].text, "GHOST Robot " + formatLapTime(fastest));

    // Refused: anything that might not run again as it was driven.
    const std::string wrong = outDir("wrong");
    fs::create_directories(wrong);
    Recording whole;
    ASSERT_EQ(loadRecording(file, whole, error), RecordingCheck::WHOLE);
    std::string firstFrames = encodeRecordingHeader(whole);
    for (size_t i = 0; i < 200; ++i) firstFrames += encodeRecordedFrame(whole.frames[i]);
    writeFileText(wrong + "/short.ravrec", firstFrames + encodeRecordingEnd(200));
    writeFileText(wrong + "/other.ravrec", ghostFileOfVersion(given, "9.9.9"));
    writeFileText(wrong + "/text.ravrec", "hello\n");
    const struct {
        std::string path;
        std::string error;
    } refused[] = {
        {std::string(RAVOLTA_SOURCE_DIR) + "/tests/record/data/format1_race.ravrec",
         "a recording of format 1, not 2: its laps might not run again as they were driven"},
        {wrong + "/other.ravrec",
         "recorded by ravolta 9.9.9, not this version (" + gameVersion() +
             "): its laps might not run again as they were driven"},
        {wrong + "/short.ravrec", "no whole lap driven by a player in it"},
        {wrong + "/text.ravrec", ""},
        {wrong + "/missing.ravrec", ""},
    };
    for (const auto& r : refused) {
        GhostLap lap;
        std::string why;
        EXPECT_FALSE(ghostFromRecordingFile(r.path, lap, why)) << r.path;
        if (!r.error.empty()) {
            EXPECT_EQ(why, r.error);
        }
        EXPECT_FALSE(why.empty());
        EXPECT_EQ(why.find('\n'), std::string::npos);
    }
    fs::remove_all(records);
    fs::remove_all(wrong);
}

}  // namespace
