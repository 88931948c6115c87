// The theatre's list of a folder's recordings: newest first, each with its
// date, circuit, laps, drivers, winner and time; a cut one that plays up to
// its cut; a damaged one listed as damaged and, chosen from the menu, not
// played; other files left out.
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "shell/theatre_run.h"
#include "theatre/race_summary.h"
#include "theatre/theatre_controls.h"
#include "theatre_fixture.h"

namespace {

using namespace theatretest;
namespace fs = std::filesystem;

// A one-player race of two laps on the third circuit, left after 8 s: Ann
// against the computer (Bob).
const std::string SHORT_RACE =
    "0 type {Tab}{Tab}{Enter}{Tab}2{Tab}Ann{Tab}Bob{Tab}{Enter}\n"
    "0 down Up\n2 down Left\n2.5 up Left\n"
    "8 down Escape\n8.2 up Escape\n9 quit\n";

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void setModified(const std::string& path, std::time_t when) {
    utimbuf times{when, when};
    ASSERT_EQ(utime(path.c_str(), &times), 0);
}

bool mentions(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

TEST(TheatreList, AFolderIsListedNewestFirstWithADamagedFileAsDamaged) {
    const RecordedRace won = recordPitstopRace();
    const std::string folder = freshFolder("listed");
    // The four-lap race under its own name, the same race cut, a short one
    // left unfinished, a damaged file, and a file that is no recording.
    const std::string whole = folder + "/race-20261224-101500-1.ravrec";
    fs::copy_file(won.file, whole);
    const std::string bytes = readBytes(won.file);
    writeBytes(folder + "/race-20261224-101500-2.ravrec", bytes.substr(0, bytes.size() / 2));
    const LiveRun shortRun = runLive(SHORT_RACE, folder);
    ASSERT_EQ(shortRun.files.size(), 1u);
    const std::string damaged = folder + "/renamed by hand.ravrec";
    writeBytes(damaged, "RAVREC\r\n not at all what it should be");
    setModified(damaged, 1000000000);  // 2001
    writeBytes(folder + "/notes.txt", "not a recording");

    const std::vector<ListedRecording> listed = recordingsInFolder(folder);
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0].path, shortRun.files[0]) << "raced today, the newest";
    EXPECT_EQ(listed[1].summary.fileName, "race-20261224-101500-2.ravrec");
    EXPECT_EQ(listed[2].path, whole);
    EXPECT_EQ(listed[3].path, damaged) << "dated by when it was written";

    const RaceSummary unfinished = summarizeRecordingFile(listed[0].path);
    const RaceSummary cut = summarizeRecordingFile(listed[1].path);
    const RaceSummary finished = summarizeRecordingFile(listed[2].path);
    const RaceSummary broken = summarizeRecordingFile(listed[3].path);
    constexpr size_t WIDTH = 37;

    EXPECT_FALSE(finished.damaged || finished.cut);
    EXPECT_EQ(finished.frames, won.recording.frames.size());
    const RaceResult result = raceResult(finished.end);
    EXPECT_EQ(result.winner, 0);
    EXPECT_EQ(result.time, won.live[won.finish].cars[0].raceTime);
    EXPECT_EQ(summaryItem(finished, WIDTH), "24 Dec 10:15 C1 4L Robot " + summaryTime(result.time));
    const std::vector<std::string> details = summaryDetails(finished, 39);
    EXPECT_TRUE(mentions(details, "24 Dec 2026 10:15, circuit 1, 4 laps"));
    EXPECT_TRUE(mentions(details, "Robot against Comp (computer)"));
    EXPECT_TRUE(mentions(details, "Robot won in " + summaryTime(result.time)));

    EXPECT_TRUE(cut.cut);
    EXPECT_FALSE(cut.damaged);
    // Their lengths by the race clock at their last frames.
    const auto clockAt = [](const RecordedFrame& f) { return std::max(f.raceClock[0], f.raceClock[1]); };
    EXPECT_EQ(cut.seconds, clockAt(won.recording.frames[cut.frames - 1]));
    EXPECT_EQ(finished.seconds, clockAt(won.recording.frames.back()));
    EXPECT_TRUE(mentions(summaryDetails(cut, 39), "Cut off after " + theatreTime(cut.seconds)));
    EXPECT_TRUE(mentions(details, "Recorded: " + theatreTime(finished.seconds)));

    EXPECT_EQ(raceResult(unfinished.end).winner, -1);
    EXPECT_NE(summaryItem(unfinished, WIDTH).find(" C3 2L unfinished"), std::string::npos);
    EXPECT_TRUE(mentions(summaryDetails(unfinished, 39), "Ann against Bob (computer)"));
    EXPECT_TRUE(mentions(summaryDetails(unfinished, 39), "Nobody finished: left in lap 1 of 2"));

    EXPECT_TRUE(broken.damaged);
    EXPECT_EQ(summaryItem(broken, WIDTH).substr(12), " damaged");
    EXPECT_TRUE(mentions(summaryDetails(broken, 39), "Damaged:"));
    EXPECT_TRUE(mentions(summaryDetails(broken, 39), "It cannot be played."));
    for (const RaceSummary* s : {&unfinished, &cut, &finished, &broken}) {
        EXPECT_LE(summaryItem(*s, WIDTH).size(), WIDTH);
        for (const std::string& line : summaryDetails(*s, 39)) EXPECT_LE(line.size(), 39u);
    }
}

// From the menu: "More!", "Replay theatre", the damaged file chosen (nothing
// plays), then the good one, which plays whole and ends by itself; back out
// to the menu with Escape.
TEST(TheatreList, FromTheMenuADamagedFileIsSkippedAndAGoodOnePlays) {
    const std::string folder = freshFolder("menu-list");
    const LiveRun raced = runLive(SHORT_RACE, folder);
    ASSERT_EQ(raced.files.size(), 1u);
    const Recording recording = readRecording(raced.files[0]);
    const std::string damaged = folder + "/race-20200101-120000-1.ravrec";
    writeBytes(damaged, std::string(300, 'x'));

    // Tab past the ten stops before "More!"; the list: the race, the damaged
    // file, "Back".
    const std::string script =
        "0 type {Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}\n"
        "0.5 type {Down}{Enter}\n"
        "1 type {Down}{Enter}\n"
        "1.5 shot list\n"
        "2 type {Up}{Enter}\n"
        "30 type {Escape}\n"
        "30.5 type {Escape}\n"
        "31 quit\n";
    ReplayOptions options;
    options.recordDir = folder;
    const ReplayOutcome run = runReplay(script, freshFolder("menu-list-out"), options);
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.frames.size(), recording.frames.size()) << "the good one, whole, and nothing of the damaged one";
    for (size_t i = 0; i < run.frames.size(); ++i)
        ASSERT_EQ(firstDifference(run.frames[i].race, raced.frames[i].race), "") << "frame " << i + 1;
    EXPECT_GE(run.frames.front().time, 2.0) << "played when chosen at 2 s, not at 1 s";
    // No new race was recorded: a replay is not a race.
    EXPECT_EQ(recordingsInFolder(folder).size(), 2u);
}

}  // namespace
