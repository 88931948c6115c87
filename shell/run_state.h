// What lasts for the run (RunState) and for one race (RaceSession), how each
// is set up and released, and what the program's observers are handed after
// every race frame. Every run of a race (at this keyboard, online, a time
// trial, the theatre, the export) sets its race up here and calls nothing
// above it; the player's files that outlast the run are config/'s.
#pragma once
#include <cstdint>
#include <string>

#include "config/records.h"
#include "menu/menu.h"
#include "net/session.h"
#include "net/watch_race.h"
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
    // Online from the command line: hosting on `hostPort`, or joining
    // `joinTarget`, before the first menu (through `server` when set).
    bool host = false;
    uint16_t hostPort = 0;
    std::string joinTarget;
    std::string server;
    // Let others watch (under a new watch code, through `server`), with
    // this delay in seconds; below 0: not.
    int watchDelay = -1;
    // The online screen first, in place of the start menu (a web page's
    // address that joins a race at once).
    bool onlineFirst = false;
    // A race to watch before the first menu (a web page's ?watch=CODE),
    // through `server`.
    std::string watchCode;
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
    // The run's connection to another machine: made from the command line
    // or the online screen, it lives until the end of the run.
    NetSession net;
    // Others may watch this player's online races (the online screen turns
    // it on): the watch code lasts until it is turned off, each race fed
    // under it with this delay.
    WatchFeeding watch;
    int watchDelay = WATCH_DELAY_DEFAULT_SECONDS;
    uint64_t watchHash = 0;  // the race after its last confirmed frame, for the watchers' end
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
// when given, else drawn fresh. Unheard (the video export), the engine sound
// is not started: no sound device is asked for.
void setUpGivenRace(RunState& run, RaceSession& session, const Race& race, const RaceNames& names,
                    const ViewLayout& layout, const RandomState* skySeed, bool heard = true);
void tearDownRace(RunState& run, RaceSession& session);
// The recording's header for the race as it is set up now.
Recording recordingHeaderOf(const RaceSession& session);

// Sound frames for a gap of that many seconds, nearest-even, held to the
// 32-bit range.
int32_t soundFramesFor(double seconds);
