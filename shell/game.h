// The program: start-up, the cycle of menu and races, each race's set-up and
// teardown, and the one frame loop every race runs in, whoever drives it
// (the keyboard, a recording, the other machine). State is grouped by
// lifetime: the run's (RunState), one race's (RaceSession), and what the
// player's files keep between runs (config/).
#pragma once
#include <cstdint>
#include <string>

#include "config/records.h"
#include "menu/menu.h"
#include "record/recorder.h"
#include "record/recording.h"
#include "render/race_scene.h"
#include "shell/base/platform.h"
#include "shell/base/random.h"
#include "sim/race.h"
#include "sound/engine_sound.h"
#include "trial/ghost_lap.h"

constexpr double FRAME_PERIOD = 0.04;
constexpr double SOUND_SAMPLE_RATE = 44100.0;

struct OnlineRace;
struct TimeTrial;

// What an observer of the frame loop is shown after each race frame.
struct RaceSession;
struct RunState;
struct RaceFrameReport {
    // After the frame. The game's own observers only look; test rigs and the
    // network tool may nudge it (a far-out road phase, a desync on purpose).
    Race* race = nullptr;
    const RaceSession* session = nullptr;  // its names, images, layout and clocks
    const RunState* run = nullptr;         // the run's images, sound and recorder
    FrameInput input;            // what the frame was run with
    double audioClock = 0;
    int32_t soundFrames = 0;     // handed to the synthesiser after the frame
    bool pausedBefore = false;
    // The online race being run (the network tool reads its figures and
    // frames); none in a local race.
    OnlineRace* online = nullptr;
};

struct ProgramHooks {
    void* context = nullptr;
    void (*onRaceFrame)(void* context, const RaceFrameReport& report) = nullptr;
    // An online race's start and end (the network tool keeps figures).
    void (*onOnlineRaceStart)(void* context, OnlineRace& online) = nullptr;
    void (*onOnlineRaceEnd)(void* context, const OnlineRace& online) = nullptr;
};

struct ProgramOptions {
    std::string recordDir;  // record every local race there (already checked)
    const GhostLap* ghost = nullptr;  // --ghost: the lap every time trial races (outlives the run)
    std::string theatreFolder;  // the replay theatre's recordings without recordDir ("" for none)
    ProgramHooks hooks;
};

// What lasts for the run of the program.
struct RunState {
    GameImages images;
    EngineSound sound;
    ReseedingRandom random;
    // The last race as it ended: the next set-up keeps its headings, engine
    // tones and frame counter.
    Race lastRace;
    RecordTable bestLaps;  // the best laps of the run, with their holders
    MenuChoice choice;
    DrivingKeys keys[2] = {DEFAULT_DRIVING_KEYS[0], DEFAULT_DRIVING_KEYS[1]};
    Recorder recorder;
    ProgramHooks hooks;
    TrialBests trialBests;                 // the time trials' fastest laps
    const GhostLap* givenGhost = nullptr;  // --ghost's lap
    std::string theatreFolder;  // as the options give it
};

// What lasts for one race.
struct RaceSession {
    Race race;
    RaceImages images;
    RaceNames names;
    ViewLayout layout;
    RandomState skySeed{};  // the state the sky was drawn from
    double raceStartTime = 0;  // moved forward by every pause
    double audioClock = 0;     // the time up to which sound has been handed over
    bool recorded = false;     // frames go to the run's recorder
    TimeTrial* trial = nullptr;  // a time trial's laps and ghost
};

int runGame(const ProgramOptions& options = ProgramOptions{});
// --play FILE: exit status 0 when the recording has been shown (or Escape or
// a closed window ended it early), 1 with one line on standard error for a
// file that cannot be played or is cut (a cut file is shown up to the cut
// first). It is shown in the replay theatre.
int playRecordingFile(const std::string& path, const ProgramOptions& options = ProgramOptions{});
// One recorded race played in the theatre in a window of its own (`cut`: the
// file stops short); false when no window could be had.
bool playRecordedRace(const Recording& recording, const ProgramOptions& options = ProgramOptions{},
                      bool cut = false);

// The steps runGame is made of, for the benchmarks, the tools and the tests.
// Start-up: the window, then the run's images (false when no window could be
// had); the end of the run releases them.
void initRunState(RunState& run, const ProgramOptions& options);
bool startUp(RunState& run);
void shutDown(RunState& run);
// A local race from the menu's choice: engine sound, images, the race itself
// (carrying on from the run's last race, from `seed` when given: a board's
// ticket), the clocks.
void setUpRace(RunState& run, RaceSession& session, const RandomState* seed = nullptr);
// A race given whole (a recording's, an online one): its sky from `skySeed`
// when given, else drawn fresh.
void setUpGivenRace(RunState& run, RaceSession& session, const Race& race, const RaceNames& names,
                    const ViewLayout& layout, const RandomState* skySeed);
void tearDownRace(RunState& run, RaceSession& session);
// A race at this keyboard with the run's choice (the menu's, or a tool's).
// False when the window was closed.
bool runLocalRace(RunState& run);
// An online race agreed on from the menu (or by the network tool): set up
// from what both machines agree on, run, torn down. False: window closed.
struct NetMessage;
bool runOnlineRace(RunState& run, const NetMessage& start);

// The views of a race frame drawn (and the rival's sound placed).
void renderRaceFrame(RunState& run, RaceSession& session);
// The middle of a race frame: the views drawn, the race stepped with
// `input`, the page shown.
void renderStepAndShow(RunState& run, RaceSession& session, const FrameInput& input);
// The race clock's readings and the keys of the players now.
FrameInput localFrameInput(const RunState& run, const RaceSession& session);

// Sound frames for a gap of that many seconds, nearest-even, held to the
// 32-bit range.
int32_t soundFramesFor(double seconds);
