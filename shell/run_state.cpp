// The run's start-up and end, and each race's set-up and teardown: the
// engine sound, the race's images, the race itself, its clocks and its
// recording.
#include "shell/run_state.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "config/player_files.h"
#include "shell/base/graphics.h"

#ifndef RAVOLTA_VERSION
#define RAVOLTA_VERSION "0"
#endif

namespace {

void startClocks(RaceSession& session) {
    session.raceStartTime = timerSeconds();
    session.audioClock = timerSeconds();
}

}  // namespace

Recording recordingHeaderOf(const RaceSession& session) {
    Recording header;
    header.gameVersion = RAVOLTA_VERSION;
    header.start = session.race;
    header.names = session.names;
    header.skySeed = session.skySeed;
    return header;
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
    finishWatchFeed(run.watch, 1000);
    stopNet(run.net);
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
    recordRaceStart(run.recorder, recordingHeaderOf(session));
}

void setUpGivenRace(RunState& run, RaceSession& session, const Race& race, const RaceNames& names,
                    const ViewLayout& layout, const RandomState* skySeed, bool heard) {
    if (heard) startEngineSound(run.sound);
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
