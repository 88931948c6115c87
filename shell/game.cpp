// The program: start-up, the cycle of menu and races (at this keyboard or
// online), each race's set-up and teardown around the frame loop, playing a
// recorded race, and the release of everything at the end.
#include "shell/game.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>

#include "config/player_files.h"
#include "net/online_race.h"
#include "net/session.h"
#include "shell/base/graphics.h"
#include "shell/menu_hooks.h"
#include "shell/race_loop.h"
#include "shell/time_trial_run.h"
#include "shell/theatre_run.h"

#ifndef RAVOLTA_VERSION
#define RAVOLTA_VERSION "0"
#endif

namespace {

// The run's best laps take what the race's cars set, where it is better
// (an online race starts from the host's record, which may be worse).
void keepBestLaps(RunState& run, const RaceSession& session) {
    for (int16_t t = 0; t < CIRCUIT_COUNT; ++t) {
        if (session.race.bestLapSetBy[t] == 0) continue;
        const float time = session.race.bestLapTimes[t];
        if (run.bestLaps.times[t] >= 0 && !(time < run.bestLaps.times[t])) continue;
        run.bestLaps.times[t] = time;
        run.bestLaps.names[t] = bestLapHolder(session.race, session.names, t);
    }
}

void startClocks(RaceSession& session) {
    session.raceStartTime = timerSeconds();
    session.audioClock = timerSeconds();
}

Recording headerOf(const RaceSession& session) {
    Recording header;
    header.gameVersion = RAVOLTA_VERSION;
    header.start = session.race;
    header.names = session.names;
    header.skySeed = session.skySeed;
    return header;
}

// ---- the races ----

}  // namespace

bool runLocalRace(RunState& run) {
    RaceSession session;
    setUpRace(run, session);
    InputSource source;
    const LoopEnd end = runRaceLoop(run, session, source);
    tearDownRace(run, session);
    keepBestLaps(run, session);
    run.lastRace = session.race;
    return end != LoopEnd::WINDOW_CLOSED;
}

bool runOnlineRace(RunState& run, const NetMessage& start) {
    RaceSession session;
    const Race agreed = agreedOnlineRace(start);
    const int localCar = netSession().role == NetRole::HOST ? 0 : 1;
    setUpGivenRace(run, session, agreed, agreedOnlineNames(start), ViewLayout{false, localCar}, nullptr);
    auto online = std::make_unique<OnlineRace>();
    online->start = start;
    if (run.hooks.onOnlineRaceStart != nullptr) run.hooks.onOnlineRaceStart(run.hooks.context, *online);
    LoopEnd end = LoopEnd::WINDOW_CLOSED;
    if (beginOnlineRace(*online, session.race)) {
        session.audioClock = timerSeconds();
        InputSource source;
        source.kind = SourceKind::ONLINE;
        source.online = online.get();
        end = runRaceLoop(run, session, source);
    }
    finishOnlineRace(*online);
    if (run.hooks.onOnlineRaceEnd != nullptr) run.hooks.onOnlineRaceEnd(run.hooks.context, *online);
    tearDownRace(run, session);
    keepBestLaps(run, session);
    // The next race here goes on from this one, its frames counted on from the run's.
    const int32_t frameCounter = run.lastRace.frameCounter;
    run.lastRace = session.race;
    run.lastRace.frameCounter = frameCounter + online->rollback.nextFrame;
    return end != LoopEnd::WINDOW_CLOSED;
}

int32_t soundFramesFor(double seconds) {
    const double frames = seconds * SOUND_SAMPLE_RATE;
    // A gap of more than about 13.5 hours does not fit the count; hand over
    // as much as fits and let the next frames catch up.
    if (!(frames < static_cast<double>(std::numeric_limits<int32_t>::max())))
        return std::numeric_limits<int32_t>::max();
    if (frames < static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(std::lrint(frames));
}

void initRunState(RunState& run, const ProgramOptions& options) {
    run.keys[0] = playerDrivingKeys(1);
    run.keys[1] = playerDrivingKeys(2);
    run.bestLaps = playerRecords();
    run.hooks = options.hooks;
    run.givenGhost = options.ghost;
    run.theatreFolder = options.theatreFolder;
    std::string error;
    if (!options.recordDir.empty() && !startRecordingInto(run.recorder, options.recordDir, error))
        std::fprintf(stderr, "ravolta: %s: %s\n", options.recordDir.c_str(), error.c_str());
}

bool startUp(RunState& run) {
    const ScreenMode desktop = queryScreenMode();
    // Without a window the game would run blind; the backend has said why.
    if (!openScreen(SCREEN_WIDTH, SCREEN_HEIGHT, desktop.depth, 2, startInFullScreen())) return false;
    noteScreenOpened();
    setPages(0, 1);
    hidePointer();
    makeGameImages(run.images);
    return true;
}

void shutDown(RunState& run) {
    stopRecording(run.recorder);
    releaseGameImages(run.images);
}

void setUpRace(RunState& run, RaceSession& session, const RandomState* seed) {
    const RaceSettings& settings = run.choice.settings;
    startEngineSound(run.sound);
    session.layout = ViewLayout{settings.playerCount != 1, 0};
    seedRandomFromTimer(run.random);
    session.skySeed = run.random.state;
    makeRaceImages(session.images, session.layout.splitScreen, settings.trackIndex, session.skySeed, run.images);
    session.names.cars[0] = run.choice.names[0];
    session.names.cars[1] = run.choice.names[1];
    for (int i = 0; i < CIRCUIT_COUNT; ++i) session.names.bestLapNames[i] = run.bestLaps.names[i];
    session.race = run.lastRace;
    // Every race gets a fresh seed.
    seedRandomFromTimer(run.random);
    initRace(session.race, settings, run.bestLaps.times, seed != nullptr ? *seed : run.random.state);
    startClocks(session);
    session.recorded = true;
    recordRaceStart(run.recorder, headerOf(session));
}

void setUpGivenRace(RunState& run, RaceSession& session, const Race& race, const RaceNames& names,
                    const ViewLayout& layout, const RandomState* skySeed) {
    startEngineSound(run.sound);
    session.layout = layout;
    if (skySeed != nullptr) {
        session.skySeed = *skySeed;
    } else {
        seedRandomFromTimer(run.random);
        session.skySeed = run.random.state;
    }
    makeRaceImages(session.images, layout.splitScreen, race.settings.trackIndex, session.skySeed, run.images);
    session.race = race;
    session.names = names;
    startClocks(session);
    session.recorded = false;
}

void tearDownRace(RunState& run, RaceSession& session) {
    if (session.recorded) recordRaceEnd(run.recorder);
    stopEngineSound(run.sound);
    releaseRaceImages(session.images);
}

int runGame(const ProgramOptions& options) {
    auto run = std::make_unique<RunState>();
    initRunState(*run, options);
    if (!startUp(*run)) return 1;

    MenuContext menu;
    menu.run = run.get();
    for (;;) {
        run->choice.settings.lapCount = 0;
        if (runProgramMenu(menu) == 0) break;
        bool goOn = true;
        switch (menu.next) {
        case NextRun::LOCAL_RACE:
            goOn = runLocalRace(*run);
            break;
        case NextRun::ONLINE_RACE:
            goOn = runOnlineRace(*run, menu.start);
            break;
        case NextRun::TIME_TRIAL:
            goOn = runTimeTrial(*run, menu.choice);
            break;
        }
        playerFilesAfterRace(run->bestLaps);
        if (!goOn) break;
    }

    endPlayerFiles();
    shutDown(*run);
    return 0;
}

bool playRecordedRace(const Recording& recording, const ProgramOptions& options, bool cut) {
    auto run = std::make_unique<RunState>();
    initRunState(*run, options);
    if (!startUp(*run)) return false;
    playInTheatre(*run, recording, cut);
    shutDown(*run);
    return true;
}

int playRecordingFile(const std::string& path, const ProgramOptions& options) {
    auto recording = std::make_unique<Recording>();
    std::string problem;
    const RecordingCheck check = loadRecording(path, *recording, problem);
    if (check == RecordingCheck::DAMAGED) {
        std::fprintf(stderr, "ravolta: %s: %s\n", path.c_str(), problem.c_str());
        return 1;
    }
    if (!playRecordedRace(*recording, options, check == RecordingCheck::CUT)) return 1;
    if (check == RecordingCheck::CUT) {
        std::fprintf(stderr, "ravolta: %s: %s\n", path.c_str(), problem.c_str());
        return 1;
    }
    return 0;
}
