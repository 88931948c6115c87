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
#include "trial/time_trial.h"

namespace {

// A recorded frame that stalled for longer is shown for this long, so that
// no file can keep the window still for hours.
constexpr double LONGEST_RECORDED_FRAME = 1.0;
// Behind a recording by more than this (a slow machine), playback goes on
// from now instead of rushing through frames to catch up.
constexpr double LONGEST_LAG = 0.25;
constexpr double POLL_SECONDS = 0.001;
// Said over an online race's picture while it waits for the other player.
constexpr char WAITING_LINE[] = "Waiting for the other player...";
constexpr char GIVE_UP_LINE[] = "Escape gives up";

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
    if (session.trial != nullptr) scene.trial = &session.trial->view;
    renderRaceViews(session.race, session.layout, scene);
    // The single view places the rival's engine as it shows the rival.
    if (!session.layout.splitScreen) placeRivalSound(run.sound, session.race, session.layout.viewCar);
}

void renderStepAndShow(RunState& run, RaceSession& session, const FrameInput& input) {
    renderRaceFrame(run, session);
    stepRace(session.race, input);
    showWorkPage();
}

namespace {

// What may end the frame before it is drawn: the window closed, the other
// side gone, a recording run out, Escape held; and the pause, which the
// online source shares with the other side. KEEP_GOING runs the frame.
enum class Top { KEEP_GOING, ENDED, CLOSED, RAN_OUT };

Top topOfFrame(RaceSession& session, InputSource& source, bool& paused) {
    OnlineRace* const online = source.online;
    if (quitRequested()) {
        if (online != nullptr) endOnlineRaceHere(*online);
        return Top::CLOSED;
    }
    if (online != nullptr) {
        serviceOnlineRace(*online, session.race);
        if (online->over) return Top::ENDED;
    } else {
        serviceNetOutsideRace();
    }
    if (source.kind == SourceKind::RECORDING && source.next >= source.recording->frames.size())
        return Top::RAN_OUT;
    if (isKeyHeld(SCAN_ESCAPE)) {
        if (online != nullptr) endOnlineRaceHere(*online);
        return Top::ENDED;
    }
    const std::string key = readTypedKey();
    paused = key == "p" || key == "P";
    if (online != nullptr) {
        if (!pauseOnlineIfAsked(*online, session.race, paused)) return Top::CLOSED;
        return online->over ? Top::ENDED : Top::KEEP_GOING;
    }
    if (!paused) return Top::KEEP_GOING;
    if (!pauseRace(session)) return Top::CLOSED;
    // A recording is paced by its own frames: after the pause it goes on from now.
    if (source.kind == SourceKind::RECORDING) session.audioClock = timerSeconds();
    return Top::KEEP_GOING;
}

// The frame's input from the source, and the race stepped with it (the
// online source steps it itself, after waiting for its window).
Top stepFromSource(RunState& run, RaceSession& session, InputSource& source, FrameInput& input) {
    switch (source.kind) {
    case SourceKind::KEYS:
        input = localFrameInput(run, session);
        break;
    case SourceKind::RECORDING:
        input = frameInputOf(source.recording->frames[source.next]);
        break;
    case SourceKind::ONLINE: {
        OnlineRace& online = *source.online;
        bool stallShown = false;
        for (;;) {
            const WindowWait wait = waitForOnlineWindow(online, session.race, stallShown);
            if (wait == WindowWait::CLOSED) return Top::CLOSED;
            if (wait == WindowWait::OVER) return Top::ENDED;
            if (wait == WindowWait::READY) break;
            // The other side has gone silent: the race waits, and says so on its picture.
            drawRaceNotice(session.layout, session.images, {WAITING_LINE, GIVE_UP_LINE});
            showWorkPage();
            stallShown = true;
        }
        // The frame drawn again without the line.
        if (stallShown) renderRaceFrame(run, session);
        // This machine's player drives with player 1's keys.
        input.inputs[online.localCar] = keysHeld(run.keys[0]);
        advanceOnlineRace(online, session.race, input.inputs[online.localCar]);
        return Top::KEEP_GOING;
    }
    }
    stepRace(session.race, input);
    return Top::KEEP_GOING;
}

void showObservers(RunState& run, RaceSession& session, const InputSource& source, const FrameInput& input,
                   int32_t frames, bool paused) {
    if (session.recorded) recordRaceFrame(run.recorder, recordedFrame(session.race, input, frames, paused));
    if (run.hooks.onRaceFrame == nullptr) return;
    RaceFrameReport report;
    report.race = &session.race;
    report.session = &session;
    report.run = &run;
    report.input = input;
    report.audioClock = session.audioClock;
    report.soundFrames = frames;
    report.pausedBefore = paused;
    report.rivalSoundPan = run.sound.rivalSoundPan;
    report.rivalSoundVolume = run.sound.rivalSoundVolume;
    report.online = source.online;
    run.hooks.onRaceFrame(run.hooks.context, report);
}

LoopEnd endOf(Top top) {
    return top == Top::CLOSED ? LoopEnd::WINDOW_CLOSED : top == Top::RAN_OUT ? LoopEnd::RAN_OUT : LoopEnd::ESCAPE;
}

}  // namespace

LoopEnd runRaceLoop(RunState& run, RaceSession& session, InputSource& source) {
    OnlineRace* const online = source.online;
    for (;;) {
        bool paused = false;
        Top top = topOfFrame(session, source, paused);
        if (top != Top::KEEP_GOING) return endOf(top);
        renderRaceFrame(run, session);
        FrameInput input;
        top = stepFromSource(run, session, source, input);
        if (top != Top::KEEP_GOING) return endOf(top);
        showWorkPage();

        int32_t frames;
        if (source.kind == SourceKind::RECORDING)
            frames = paceRecorded(session, source.recording->frames[source.next++]);
        else
            frames = paceLive(session, FRAME_PERIOD + (online != nullptr ? onlineFrameStretch(*online) : 0.0),
                              online != nullptr);
        session.lastSoundFrames = frames;
        synthesizeEngine(run.sound, session.race, voicesOf(session.layout), frames);
        if (session.trial != nullptr) timeTrialFrameDone(*session.trial, session.race, input, frames, paused);

        showObservers(run, session, source, input, frames, paused);
        raceFrameDone();
        if (online == nullptr) servicePlayerFiles(true);
    }
}
