// Time trials of the whole game with a board: tests/replays/time_trial.script
// (the robot's keys at the wheel) run over the scripted platform while the
// game's own client talks to a service of the test's: the laps that beat
// the player's best go in, ranked, their run comes back byte for byte and
// runs again frame for frame as the trial drove it; the next trial races the
// board's lap, named with its rank; the board screen shows it.
#include <set>

#include "board/client/board_client.h"
#include "board_service/service_fixture.h"
#include "shell/base/platform.h"
#include "support/test_support.h"
#include "tools/replay/replay_runner.h"
#include "trial/time_trial.h"

namespace {


// The service's clock is the script's, so a run arrives as long after its
// ticket as it took to drive, however fast the script runs. It stands a
// second before the script's start until the first frame (the ticket is
// asked for before the race), and each frame's time is taken as the frame
// is seen, which may be a frame after the game sent a lap.
constexpr int64_t SCRIPT_EPOCH_MS = 1'800'000'000'000;
constexpr int64_t BEFORE_THE_SCRIPT_MS = -1000;
std::atomic<int64_t> scriptMs{BEFORE_THE_SCRIPT_MS};
int64_t scriptClock() { return SCRIPT_EPOCH_MS + scriptMs.load(); }
void followTheScript() { scriptMs = std::llround(timerSeconds() * 1000.0); }

struct TrialSeen {
    int32_t frameCounter = 0;
    std::string racedDriver;
    size_t racedFrames = 0;
    std::string boardNote;
};
std::vector<TrialSeen> seen;

void probe(const ReplayFrame& frame, const RaceFrameReport& report) {
    followTheScript();
    TrialSeen t;
    t.frameCounter = frame.frame;
    const TimeTrial* trial = report.session->trial;
    if (trial != nullptr && trial->raced != nullptr) {
        t.racedDriver = trial->raced->driver;
        t.racedFrames = trial->raced->frames.size();
    }
    if (trial != nullptr) t.boardNote = trial->view.notes[NOTE_BOARD].text;
    seen.push_back(t);
}

TEST(BoardTrial, ScriptedTrialsSendTheirBestLapsAndRaceTheBoardsGhost) {
    TestService s;
    s.clock = scriptClock;
    scriptMs = BEFORE_THE_SCRIPT_MS;
    s.start("trial");
    ClientStopper stopper;
    startBoardClient(s.base, s.folder + "/player");
    const std::string script = readFileText(std::string(RAVOLTA_SOURCE_DIR) + "/tests/replays/time_trial.script");
    ASSERT_FALSE(script.empty());
    seen.clear();
    ReplayOptions options;
    options.frameProbe = probe;
    const ReplayOutcome o = runReplay(script, s.folder + "/out", options);
    ASSERT_EQ(o.status, 0) << o.error;
    ASSERT_EQ(seen.size(), o.frames.size());

    // The first trial's faster laps went in, each timed by the server, as
    // its notes said.
    for (int i = 0; i < 4000 && queuedBoardRuns() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(queuedBoardRuns(), 0u);
    std::set<std::string> notes;
    for (const TrialSeen& t : seen)
        if (!t.boardNote.empty()) notes.insert(t.boardNote);
    int sent = 0;
    for (const std::string& line : notes) {
        if (line.find(" sent") != std::string::npos) ++sent;
        EXPECT_EQ(line.find("refused"), std::string::npos) << line;
        EXPECT_EQ(line.find("not timed"), std::string::npos) << line;
    }
    EXPECT_GE(sent, 1);
    const HttpReply board = s.get("/v1/boards?circuit=1&laps=0");
    ASSERT_EQ(board.j["count"], 1) << board.body;
    const json& top = board.j["entries"][0];
    EXPECT_EQ(top["name"], "Robot");

    // Its run, fetched back, is the trial as it was driven: run again, the
    // first trial's race frame for frame.
    const HttpReply runReply = s.get("/v1/laps/" + std::to_string(top["lap"].get<int64_t>()) + "/run");
    Recording run;
    std::string error;
    ASSERT_EQ(decodeRecording(reinterpret_cast<const uint8_t*>(runReply.body.data()), runReply.body.size(), run, error),
              RecordingCheck::WHOLE)
        << error;
    Race race = run.start;
    for (size_t i = 0; i < run.frames.size(); ++i) {
        stepRace(race, frameInputOf(run.frames[i]));
        ASSERT_EQ(std::memcmp(&race.cars[0], &o.frames[i].race.cars[0], sizeof(CarState)), 0) << "frame " << i;
    }
    const std::vector<FrameLap> laps = lapsOf(run);
    EXPECT_EQ(top["frames"], laps[static_cast<size_t>(fastestLapIndex(laps))].frames);

    // The second trial (after Escape) raced the board's lap: the player's
    // own, who leads, with its rank.
    bool racedTheBoards = false;
    for (size_t i = run.frames.size() + 1; i < seen.size(); ++i)
        if (seen[i].racedDriver == "Robot 1st") {
            racedTheBoards = true;
            EXPECT_EQ(seen[i].racedFrames, static_cast<size_t>(top["frames"].get<int>()));
        }
    EXPECT_TRUE(racedTheBoards);

    // The board screen behind More! shows the lap, with the player's rank.
    const ReplayOutcome screen = runReplay(
        "0 type {Tab}{Tab}{Tab}{Tab}{Tab}Robot{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}{Down}{Down}{Down}{Down}{Down}{Enter}\n"
        "1 shot board\n2 type {Escape}{Escape}{Escape}\n3 quit\n",
        s.folder + "/screen");
    ASSERT_EQ(screen.status, 0) << screen.error;
    ASSERT_EQ(screen.shotsWritten.size(), 1u);
    const char* keep = std::getenv("RAVOLTA_BOARD_PICTURES");
    if (keep != nullptr)
        std::filesystem::copy_file(s.folder + "/screen/" + screen.shotsWritten[0], std::string(keep) + "/board_screen.png",
                                   std::filesystem::copy_options::overwrite_existing);
    stopBoardClient();
}

TEST(BoardTrial, NoBoardThereIsSaidOnTheTrialsNotesAndTheTrialGoesOn) {
    // A port nothing listens on: the board server is not there.
    const uint16_t port = freeLoopbackPort();
    const std::string folder = std::filesystem::path(::testing::TempDir()) / ("ravolta-board-none-" + std::to_string(::getpid()));
    ClientStopper stopper;
    startBoardClient("http://127.0.0.1:" + std::to_string(port), folder);
    seen.clear();
    ReplayOptions options;
    options.frameProbe = probe;
    const ReplayOutcome o = runReplay(
        "0 type {Tab}{Tab}{Tab}{Tab}{Tab}Robot{Tab}{Tab}{Tab}{Tab}{Tab}{Enter}{Enter}\n0.04 down Up\n3 down Escape\n"
        "3.2 up Escape\n4 quit\n",
        folder + "/out", options);
    ASSERT_EQ(o.status, 0) << o.error;
    ASSERT_FALSE(seen.empty());
    EXPECT_NE(seen.front().boardNote.find("no board server at"), std::string::npos) << seen.front().boardNote;
    EXPECT_GT(o.frames.back().race.cars[0].speed, 0.0f);
    std::filesystem::remove_all(folder);
}

}  // namespace
