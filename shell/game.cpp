// The program: the cycle of menu and races (at this keyboard or online),
// each race run around the frame loop, playing a recorded race, and the
// release of everything at the end.
#include "shell/game.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "config/command_line.h"
#include "config/player_files.h"
#include "net/online_race.h"
#include "net/session.h"
#include "shell/base/platform.h"
#include "shell/menu_hooks.h"
#include "shell/race_loop.h"
#include "shell/time_trial_run.h"
#include "shell/theatre_run.h"
#include "shell/watch_run.h"

namespace {

// The run's best laps take what the race's cars set, where it is better
// (an online race starts from the host's record, which may be worse).
void keepBestLaps(RunState& run, const RaceSession& session) {
    for (int16_t t = 0; t < CIRCUIT_COUNT; ++t) {
        if (session.race.bestLapSetBy[t] == 0) continue;
        const float time = session.race.bestLapTimes[t];
        // A negative stored time gives way to any lap. Otherwise the new time must be strictly
        // lower: equalling a stored 61.5 keeps the earlier holder, and so does a NaN.
        if (run.bestLaps.times[t] >= 0 && !(time < run.bestLaps.times[t])) continue;
        run.bestLaps.times[t] = time;
        run.bestLaps.names[t] = bestLapHolder(session.race, session.names, t);
    }
}

// Each confirmed frame of an online race, as the recorder keeps a frame: a
// frame of the race clock's 0.04 s (what both machines ran it with).
void recordConfirmedFrame(void* context, const ConfirmedFrame& frame) {
    RunState& run = *static_cast<RunState*>(context);
    const int32_t sound = static_cast<int32_t>(std::lrint(NET_FRAME_SECONDS * SOUND_SAMPLE_RATE));
    recordRaceFrame(run.recorder, recordedFrame(*frame.after, frame.input, sound, frame.pausedBefore));
    // Handed to the watchers once, however many there are.
    if (run.watch.on) {
        feedConfirmedFrame(run.watch, frame.input.inputs[0], frame.input.inputs[1]);
        run.watchHash = hashRace(*frame.after);
        serviceWatchFeed(run.watch);
    }
}

// The connection the options ask for (none: true); false, said, when it
// cannot be made.
bool connectAsAsked(RunState& run, const ProgramOptions& options) {
    if (options.host) return startHosting(run.net, options.hostPort, options.server);
    if (!options.joinTarget.empty() && !startJoining(run.net, options.joinTarget, DEFAULT_NET_PORT, options.server))
        return false;
    if (options.watchDelay >= 0) {
        run.watchDelay = options.watchDelay;
        if (!startWatchFeed(run.watch, options.server)) {
            std::fprintf(stderr, "ravolta: %s\n", run.watch.failure.c_str());
            return false;
        }
        std::fprintf(stderr, "ravolta: others may watch under the watch code %s\n", run.watch.code.c_str());
    }
    return true;
}

}  // namespace

bool runLocalRace(RunState& run) {
    RaceSession session;
    setUpRace(run, session);
    InputSource source;
    const LoopEnd end = runRaceLoop(run, session, source);
    tearDownRace(run, session);
    keepBestLaps(run, session);
    // Keeps the whole race state, since setUpRace copies it into the next session before calling
    // initRace.
    run.lastRace = session.race;
    return end != LoopEnd::WINDOW_CLOSED;
}

bool runOnlineRace(RunState& run, const NetMessage& start) {
    RaceSession session;
    const Race agreed = agreedOnlineRace(start);
    const int localCar = run.net.role == NetRole::HOST ? 0 : 1;
    setUpGivenRace(run, session, agreed, agreedOnlineNames(start), ViewLayout{false, localCar}, nullptr);
    auto online = std::make_unique<OnlineRace>();
    online->start = start;
    // Recorded as any race of the run, but from the frames both machines
    // have confirmed: what the loop runs ahead of them may still change,
    // so the loop itself records nothing of it (session.recorded).
    recordRaceStart(run.recorder, recordingHeaderOf(session));
    online->record = recordConfirmedFrame;
    online->recordContext = &run;
    if (run.hooks.onOnlineRaceStart != nullptr) run.hooks.onOnlineRaceStart(run.hooks.context, *online);
    LoopEnd end = LoopEnd::WINDOW_CLOSED;
    run.watchHash = hashRace(agreed);
    feedRaceStart(run.watch, start, run.watchDelay);
    if (beginOnlineRace(*online, run.net, session.race)) {
        session.audioClock = timerSeconds();
        InputSource source;
        source.kind = SourceKind::ONLINE;
        source.online = online.get();
        end = runRaceLoop(run, session, source);
    }
    finishOnlineRace(*online);
    // The watchers' race ends where the recording does: the frames fed them are the ones it kept.
    feedRaceEnd(run.watch, run.watchHash);
    recordRaceEnd(run.recorder, online->recordedEnd);
    if (run.hooks.onOnlineRaceEnd != nullptr) run.hooks.onOnlineRaceEnd(run.hooks.context, *online);
    tearDownRace(run, session);
    keepBestLaps(run, session);
    // The next race here goes on from this one, its frames counted on from the run's.
    const int32_t frameCounter = run.lastRace.frameCounter;
    run.lastRace = session.race;
    run.lastRace.frameCounter = frameCounter + online->rollback.nextFrame;
    return end != LoopEnd::WINDOW_CLOSED;
}

int runGame(const ProgramOptions& options) {
    auto run = std::make_unique<RunState>();
    initRunState(*run, options);
    if (!connectAsAsked(*run, options)) return 1;
    if (!startUp(*run)) return 1;

    MenuContext menu;
    menu.run = run.get();
    if (options.onlineFirst) openScreenFirst(menu, "Online race");
    if (!options.watchCode.empty()) {
        // A page shows the game from its first wait for events on: before
        // the race, not after a wait for the server that may be long.
        idleWait();
        if (watchRace(*run, options.watchCode, options.server) == LoopEnd::WINDOW_CLOSED) {
            shutDown(*run);
            return 0;
        }
        swallowEscape();
    }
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

// Returns false only when the screen could not be opened; how the playback itself ended is not
// reported.
bool playRecordedRace(const Recording& recording, const ProgramOptions& options, bool cut) {
    auto run = std::make_unique<RunState>();
    initRunState(*run, options);
    if (!startUp(*run)) return false;
    playInTheatre(*run, recording, cut);
    shutDown(*run);
    return true;
}

// Returns a process exit code: 0 only for a whole recording that was played. A damaged one is
// refused before the screen opens; a cut one is played first, then its problem is printed and the
// code is 1.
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
