// Recorded races played back headless over the scripted platform, as
// `ravolta --play` runs them: every frame's cars, picture and engine sound
// as in the live race; Escape and P during playback; a race cut off by a
// killed program; recording leaves the race itself untouched.
#include <cstdio>

#include "record_fixture.h"
#include "support/test_support.h"
#include "theatre/theatre_controls.h"

namespace {

using namespace recordtest;

// A one-player race on circuit 2 with a pause and slow frames, Escape, then a
// two-player race on circuit 0, Escape, and the window closed at the menu.
const std::string TWO_RACES =
    "0 type {Tab}{Tab}{Enter}{Tab}2{Tab}Ann{Tab}Bob{Tab}{Enter}\n"
    "0 down Up\n1 down Right\n1.6 up Right\n"
    "2 type p\n3.5 type x\n"
    "4 workload 0.07\n4.5 workload 0\n"
    "5 down Left\n6 down Escape\n6.2 up Escape\n6.2 up Left\n6.2 up Up\n"
    "7 type {Tab}{Tab}{Tab}{Tab}2{Tab}Ann{Tab}Bob{Tab}{Tab}{Enter}\n"
    "7 down Up\n7 down W\n8 down A\n9 down Escape\n9.2 up Escape\n"
    "10 quit\n";


// race-YYYYMMDD-HHMMSS-N.ravrec
bool namedAsARace(const std::string& name) {
    const std::string shape = "race-dddddddd-dddddd-";
    const std::string end = ".ravrec";
    if (name.size() <= shape.size() + end.size() || name.compare(name.size() - end.size(), end.size(), end) != 0)
        return false;
    for (size_t i = 0; i < name.size() - end.size(); ++i) {
        const char want = i < shape.size() ? shape[i] : 'd';
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (want == 'd' ? !digit : name[i] != want) return false;
    }
    return true;
}

// The sound ring holds 4096 frames; from the third frame of a race on it has
// been written over entirely by that race, whatever an earlier race left.
constexpr size_t RING_REWRITTEN = 3;

TEST(Playback, EveryFrameHasTheLiveCarsPictureAndSound) {
    const LiveRun live = runLive(TWO_RACES, freshFolder("two-races"));
    ASSERT_EQ(live.files.size(), 2u) << "two races, two files";
    EXPECT_NE(live.files[0], live.files[1]);
    size_t from = 0;
    for (const std::string& file : live.files) {
        EXPECT_TRUE(namedAsARace(std::filesystem::path(file).filename().string())) << file;
        const Recording recording = readRecording(file);
        const std::vector<FrameSeen> played = playHeadless(recording);
        ASSERT_EQ(played.size(), recording.frames.size());
        expectSameRaces(live.frames, from, played);
        for (size_t i = 0; i < played.size(); ++i) {
            ASSERT_EQ(played[i].pageHash, live.frames[from + i].pageHash) << file << " frame " << i + 1;
            if (from == 0 || i >= RING_REWRITTEN) {
                ASSERT_EQ(played[i].soundHash, live.frames[from + i].soundHash) << file << " frame " << i + 1;
            }
        }
        from += played.size();
    }
    EXPECT_EQ(from, live.frames.size());
}

TEST(Playback, RecordingLeavesTheRaceAsItIs) {
    const LiveRun without = runLive(TWO_RACES, "", nullptr);
    const std::string folder = freshFolder("unchanged");
    const LiveRun with = runLive(TWO_RACES, folder, nullptr);
    ASSERT_EQ(with.outcome.frames.size(), without.outcome.frames.size());
    for (size_t i = 0; i < with.outcome.frames.size(); ++i)
        ASSERT_EQ(replayFrameJson(with.outcome.frames[i]), replayFrameJson(without.outcome.frames[i]))
            << "frame " << i + 1;
    EXPECT_TRUE(with.audio == without.audio);
    EXPECT_EQ(with.outcome.endTime, without.outcome.endTime);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 2);
}

// ---- playback controls: P at 1 s, P again at 3 s, Escape held from 4.5 s ----

bool pressedP = false, resumed = false;
void controlAt(double now) {
    if (now >= 1.0 && !pressedP) {
        pressedP = true;
        scriptedQueueKey("p");
    }
    // In the theatre the keys are controls: P goes on again, as it paused.
    if (now >= 3.0 && !resumed) {
        resumed = true;
        scriptedQueueKey("p");
    }
    if (now >= 4.5) scriptedSetKeyHeld(SCAN_ESCAPE, true);
}
double nextControl() { return resumed ? -1.0 : 3.0; }

TEST(Playback, PPausesItAndEscapeEndsItEarlyWithStatusZero) {
    const LiveRun live = runLive(TWO_RACES, freshFolder("controls"));
    ASSERT_EQ(live.files.size(), 2u);
    const Recording recording = readRecording(live.files[0]);

    scriptedReset();
    pressedP = resumed = false;
    ScriptedHooks hooks;
    hooks.onTimeAdvanced = controlAt;
    hooks.nextEventTime = nextControl;
    scriptedSetHooks(hooks);
    framesSeen().clear();
    EXPECT_EQ(playRecordingFile(live.files[0], noting()), 0);
    scriptedSetHooks(ScriptedHooks{});
    const std::vector<FrameSeen> played = framesSeen();
    EXPECT_TRUE(pressedP && resumed);
    // 4.5 s less the 2 s paused, at 25 frames a second (a few of them slow).
    EXPECT_NEAR(static_cast<double>(played.size()), 2.5 / 0.04, 6.0);
    EXPECT_LT(played.size(), recording.frames.size());
    double longestGap = 0.0;
    for (size_t i = 1; i < played.size(); ++i) longestGap = std::max(longestGap, played[i].time - played[i - 1].time);
    EXPECT_NEAR(longestGap, 2.0, 0.05) << "the pause";
    expectSameRaces(live.frames, 0, played);
}

TEST(Playback, AWholeRecordingPlaysToItsEndAndExitsZero) {
    const LiveRun live = runLive(TWO_RACES, freshFolder("whole"));
    ASSERT_EQ(live.files.size(), 2u);
    const Recording recording = readRecording(live.files[0]);
    scriptedReset();
    framesSeen().clear();
    EXPECT_EQ(playRecordingFile(live.files[0], noting()), 0);
    scriptedSetHooks(ScriptedHooks{});
    EXPECT_EQ(framesSeen().size(), recording.frames.size());
    // Paced as it ran, less the pause (1.5 s) that is not sat through, and
    // the end up for a while before the theatre closes by itself.
    const double raced = 6.0, paused = 1.5;
    EXPECT_NEAR(scriptedTime(), raced - paused + THEATRE_END_SECONDS, 0.2);
}

// ---- a program killed in the middle of a race ----

constexpr size_t KILLED_AFTER = 50;
std::string copyAtKill;
void copyFileAtFrame(const ReplayFrame& frame, const RaceFrameReport& report) {
    noteFrame(frame, report);
    if (framesSeen().size() == KILLED_AFTER) copyAtKill = readFileText(report.run->recorder.currentPath);
}

TEST(Playback, ARaceCutOffByAKilledProgramPlaysUpToTheCutThenSaysSo) {
    const LiveRun live = runLive(TWO_RACES, freshFolder("killed"), copyFileAtFrame);
    ASSERT_FALSE(copyAtKill.empty());
    const std::string cut = freshFolder("killed-copy") + "/cut.ravrec";
    writeFileText(cut, copyAtKill);
    scriptedReset();
    framesSeen().clear();
    ::testing::internal::CaptureStderr();
    const int status = playRecordingFile(cut, noting());
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(said, "ravolta: " + cut + ": cut after frame 50 (no end mark)\n");
    ASSERT_EQ(framesSeen().size(), KILLED_AFTER);
    expectSameRaces(live.frames, 0, framesSeen());
}

TEST(Playback, AWindowClosedMidRaceLeavesAWholeRecording) {
    const LiveRun live = runLive("0 type {Tab}{Tab}{Tab}{Tab}3{Tab}A{Tab}B{Tab}{Enter}\n0 down Up\n2 quit\n",
                                 freshFolder("closed"));
    ASSERT_EQ(live.files.size(), 1u);
    EXPECT_EQ(readRecording(live.files[0]).frames.size(), live.frames.size());
}

// ---- the folder ----

TEST(RecordFolder, AMissingFolderIsMadeAndAFileInTheWayIsRefused) {
    const std::string base = freshFolder("folders");
    const std::string deep = base + "/not/there/yet";
    std::string error;
    Recorder recorder;
    ASSERT_TRUE(startRecordingInto(recorder, deep, error)) << error;
    stopRecording(recorder);
    EXPECT_TRUE(std::filesystem::is_directory(deep));

    writeFileText(base + "/plain-file", "x");
    EXPECT_FALSE(startRecordingInto(recorder, base + "/plain-file", error));
    EXPECT_NE(error, "");
    EXPECT_FALSE(startRecordingInto(recorder, base + "/plain-file/below", error));
    EXPECT_NE(error, "");
}

std::string stampIn(int seconds) {
    const std::time_t t = std::time(nullptr) + seconds;
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

TEST(RecordFolder, NoFileIsEverOverwritten) {
    const std::string folder = freshFolder("no-overwrite");
    std::vector<std::string> taken;
    for (int s = 0; s < 3; ++s)
        for (int n = 1; n <= 3; ++n) {
            taken.push_back(folder + "/race-" + stampIn(s) + "-" + std::to_string(n) + ".ravrec");
            writeFileText(taken.back(), "someone else's");
        }
    const LiveRun live = runLive("0 type {Tab}{Tab}{Tab}{Tab}1{Tab}A{Tab}B{Tab}{Enter}\n1 quit\n", folder);
    ASSERT_EQ(live.files.size(), 1u);
    for (const std::string& t : taken) {
        EXPECT_NE(live.files[0], t);
        EXPECT_EQ(readFileText(t), "someone else's");
    }
    readRecording(live.files[0]);
}

}  // namespace
