// The race frame loop: Escape, the pause, the views, the step, the page, the
// pacing, the sound and the observers, in that order, for every source.
#include "shell/race_loop.h"

#include <algorithm>
#include <string>

#include "config/player_files.h"
#include "net/online_race.h"
#include "net/session.h"
#include "shell/base/graphics.h"
#include "shell/base/platform.h"

namespace {

// A recorded frame that stalled for longer is shown for this long, so that
// no file can keep the window still for hours.
constexpr double LONGEST_RECORDED_FRAME = 1.0;
// Behind a recording by more than this (a slow machine), playback goes on
// from now instead of rushing through frames to catch up.
constexpr double LONGEST_LAG = 0.25;
constexpr double POLL_SECONDS = 0.001;

DrivingInput keysHeld(const DrivingKeys& keys) {
    return DrivingInput{isKeyHeld(keys.throttle), isKeyHeld(keys.brake), isKeyHeld(keys.left),
                        isKeyHeld(keys.right)};
}

// Waiting while paused, with the machine's services kept going: the network
// connection (an online one stays alive through a race alone) and F12.
void serviceWhileWaiting(bool racing) {
    servicePlayerFiles(racing);
    serviceNetOutsideRace();
}

// The pause of a race at this keyboard: the P key let go first, so its
// auto-repeat does not end the pause, then any typed key goes on. Race
// times leave the pause out. False when the window was closed meanwhile.
bool pauseRace(RaceSession& session) {
    const double pauseStart = timerSeconds();
    while (isKeyHeld(SCAN_P)) {
        if (quitRequested()) return false;
        serviceNetOutsideRace();
        idleWait();
    }
    while (!readTypedKey().empty()) {
    }
    while (readTypedKey().empty()) {
        if (quitRequested()) return false;
        serviceWhileWaiting(true);
        idleWait();
    }
    session.raceStartTime += timerSeconds() - pauseStart;
    return true;
}

// Frame pacing from the previous frame's sound hand-over: the number of
// sound frames real time has moved on by, the rounding never accumulating.
int32_t paceLive(RaceSession& session, double period, bool serviceNetMeanwhile) {
    if (serviceNetMeanwhile)
        while (timerSeconds() - session.audioClock < period - 2 * POLL_SECONDS) {
            serviceNet();
            waitForElapsed(timerSeconds(), POLL_SECONDS);
        }
    waitForElapsed(session.audioClock, period);
    const int32_t frames = soundFramesFor(timerSeconds() - session.audioClock);
    session.audioClock = session.audioClock + frames / SOUND_SAMPLE_RATE;
    return frames;
}

// A recorded frame lasts as long as it did (a recorded pause is not sat
// through) and hands over its recorded sound.
int32_t paceRecorded(RaceSession& session, const RecordedFrame& f) {
    const double length =
        f.pausedBefore ? FRAME_PERIOD : std::min(LONGEST_RECORDED_FRAME, f.soundFrames / SOUND_SAMPLE_RATE);
    waitForElapsed(session.audioClock, length);
    session.audioClock += length;
    const double now = timerSeconds();
    if (now - session.audioClock > LONGEST_LAG) session.audioClock = now;
    return f.soundFrames;
}

EngineVoices voicesOf(const ViewLayout& layout) { return EngineVoices{layout.viewCar, !layout.splitScreen}; }

}  // namespace

FrameInput localFrameInput(const RunState& run, const RaceSession& session) {
    FrameInput input;
    input.inputs[0] = keysHeld(run.keys[0]);
    input.inputs[1] = keysHeld(run.keys[1]);
    input.raceClock[0] = timerSeconds() - session.raceStartTime;
    input.raceClock[1] = timerSeconds() - session.raceStartTime;
    return input;
}

void renderRaceFrame(RunState& run, RaceSession& session) {
    RaceScene scene{&run.images, &session.images, &session.names};
    renderRaceViews(session.race, session.layout, scene);
    // The single view places the rival's engine as it shows the rival.
    if (!session.layout.splitScreen) placeRivalSound(run.sound, session.race, session.layout.viewCar);
}

void renderStepAndShow(RunState& run, RaceSession& session, const FrameInput& input) {
    renderRaceFrame(run, session);
    stepRace(session.race, input);
    showWorkPage();
}

LoopEnd runRaceLoop(RunState& run, RaceSession& session, InputSource& source) {
    const bool online = source.kind == SourceKind::ONLINE;
    Race& race = session.race;
    for (;;) {
        if (quitRequested()) {
            if (online) endOnlineRaceHere(*source.online);
            return LoopEnd::WINDOW_CLOSED;
        }
        if (online) {
            serviceOnlineRace(*source.online, race);
            if (source.online->over) return LoopEnd::ESCAPE;
        } else {
            serviceNetOutsideRace();
        }
        if (source.kind == SourceKind::RECORDING && source.next >= source.recording->frames.size())
            return LoopEnd::RAN_OUT;
        if (isKeyHeld(SCAN_ESCAPE)) {
            if (online) endOnlineRaceHere(*source.online);
            return LoopEnd::ESCAPE;
        }
        const std::string key = readTypedKey();
        const bool paused = key == "p" || key == "P";
        if (online) {
            if (!pauseOnlineIfAsked(*source.online, race, paused)) return LoopEnd::WINDOW_CLOSED;
            if (source.online->over) return LoopEnd::ESCAPE;
        } else if (paused) {
            if (!pauseRace(session)) return LoopEnd::WINDOW_CLOSED;
            // A recording is paced by its own frames: after the pause it goes on from now.
            if (source.kind == SourceKind::RECORDING) session.audioClock = timerSeconds();
        }

        renderRaceFrame(run, session);
        FrameInput input;
        switch (source.kind) {
        case SourceKind::KEYS:
            input = localFrameInput(run, session);
            stepRace(race, input);
            break;
        case SourceKind::RECORDING:
            input = frameInputOf(source.recording->frames[source.next]);
            stepRace(race, input);
            break;
        case SourceKind::ONLINE:
            if (!waitForOnlineWindow(*source.online, race)) return LoopEnd::WINDOW_CLOSED;
            if (source.online->over) return LoopEnd::ESCAPE;
            // This machine's player drives with player 1's keys.
            input.inputs[source.online->localCar] = keysHeld(run.keys[0]);
            advanceOnlineRace(*source.online, race, input.inputs[source.online->localCar]);
            break;
        }
        showWorkPage();

        int32_t frames;
        if (source.kind == SourceKind::RECORDING)
            frames = paceRecorded(session, source.recording->frames[source.next++]);
        else
            frames = paceLive(session, FRAME_PERIOD + (online ? onlineFrameStretch(*source.online) : 0.0), online);
        session.lastSoundFrames = frames;
        synthesizeEngine(run.sound, race, voicesOf(session.layout), frames);

        if (session.recorded) recordRaceFrame(run.recorder, recordedFrame(race, input, frames, paused));
        if (run.hooks.onRaceFrame != nullptr) {
            RaceFrameReport report;
            report.race = &race;
            report.names = &session.names;
            report.input = input;
            report.audioClock = session.audioClock;
            report.soundFrames = frames;
            report.pausedBefore = paused;
            report.rivalSoundPan = run.sound.rivalSoundPan;
            report.rivalSoundVolume = run.sound.rivalSoundVolume;
            report.online = source.online;
            report.onlineRace = online ? &race : nullptr;
            run.hooks.onRaceFrame(run.hooks.context, report);
        }
        raceFrameDone();
        if (!online) servicePlayerFiles(true);
    }
}
