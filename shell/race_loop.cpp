// The race frame loop: Escape, the pause, the views, the step, the page, the
// pacing, the sound and the observers, in that order, for every source; for
// a recorded race, the theatre's keys in place of the pause, and for one
// nobody watches, the caller's output in place of the screen, the keys and
// the pacing.
#include "shell/race_loop.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "config/player_files.h"
#include "net/online_race.h"
#include "net/session.h"
#include "render/race_views.h"
#include "shell/base/graphics.h"
#include "shell/base/platform.h"
#include "trial/time_trial.h"
#include "theatre/theatre.h"

namespace {

// A recorded frame that stalled for longer is shown for this long, so that
// no file can keep the window still for hours.
constexpr double LONGEST_RECORDED_FRAME = 1.0;
// Behind a recording by more than this (a slow machine), playback goes on
// from now instead of rushing through frames to catch up.
constexpr double LONGEST_LAG = 0.25;
// Said over an online race's picture while it waits for the other player.
constexpr char WAITING_LINE[] = "Waiting for the other player...";
constexpr char GIVE_UP_LINE[] = "Escape gives up";

DrivingInput keysHeld(const DrivingKeys& keys) {
    return DrivingInput{isKeyHeld(keys.throttle), isKeyHeld(keys.brake), isKeyHeld(keys.left),
                        isKeyHeld(keys.right)};
}

// Waiting while paused, with the machine's services kept going: the network
// connection (an online one stays alive through a race alone) and F12.
void serviceWhileWaiting(RunState& run, bool racing) {
    servicePlayerFiles(racing);
    serviceNetOutsideRace(run.net);
    serviceWatchFeed(run.watch);
}

// A player others may watch sees how many do, at the foot of the picture.
void drawWatcherCount(const RunState& run) {
    if (!run.watch.on) return;
    const uint32_t n = watchersNow(run.watch);
    drawText(nullptr, 8, 388, std::to_string(n) + " watching", 0xFFFFFFFF);
}

// The pause of a race at this keyboard: the P key let go first, so its
// auto-repeat does not end the pause, then any typed key goes on. Race
// times leave the pause out. False when the window was closed meanwhile.
bool pauseRace(RunState& run, RaceSession& session) {
    const double pauseStart = timerSeconds();
    while (isKeyHeld(SCAN_P)) {
        if (quitRequested()) return false;
        serviceNetOutsideRace(run.net);
        idleWait();
    }
    while (!readTypedKey().empty()) {
    }
    while (readTypedKey().empty()) {
        if (quitRequested()) return false;
        serviceWhileWaiting(run, true);
        idleWait();
    }
    session.raceStartTime += timerSeconds() - pauseStart;
    return true;
}

// Frame pacing from the previous frame's sound hand-over: the number of
// sound frames real time has moved on by, the rounding never accumulating.
// An online race keeps its connection serviced meanwhile.
int32_t paceLive(RaceSession& session, double period, OnlineRace* online) {
    if (online != nullptr) paceOnlineFrame(*online, session.audioClock, period);
    waitForElapsed(session.audioClock, period);
    const int32_t frames = soundFramesFor(timerSeconds() - session.audioClock);
    session.audioClock = session.audioClock + frames / SOUND_SAMPLE_RATE;
    return frames;
}

// The recorded frames just run last as long as they did, divided by the
// theatre's speed.
double recordedLength(const InputSource& source, size_t ran) {
    const Recording& recording = *source.recording;
    double length = 0;
    for (size_t i = source.next - ran; i < source.next; ++i) length += recordedFrameSeconds(recording.frames[i]);
    return length / source.theatre->controls.speed;
}

// At its own pace a frame hands over its recorded sound; faster the sound is off.
int32_t recordedSound(const InputSource& source, size_t ran) {
    return ran == 1 && source.theatre->controls.speed == 1 ? source.recording->frames[source.next - 1].soundFrames
                                                           : 0;
}

int32_t paceRecorded(RaceSession& session, const InputSource& source, size_t ran) {
    const double length = recordedLength(source, ran);
    waitForElapsed(session.audioClock, length);
    session.audioClock += length;
    const double now = timerSeconds();
    if (now - session.audioClock > LONGEST_LAG) session.audioClock = now;
    return recordedSound(source, ran);
}

EngineVoices voicesOf(const ViewLayout& layout) { return EngineVoices{layout.viewCar, !layout.splitScreen}; }

}  // namespace

double recordedFrameSeconds(const RecordedFrame& f) {
    return f.pausedBefore ? FRAME_PERIOD : std::min(LONGEST_RECORDED_FRAME, f.soundFrames / SOUND_SAMPLE_RATE);
}

FrameInput localFrameInput(const RunState& run, const RaceSession& session) {
    FrameInput input;
    input.inputs[0] = keysHeld(run.keys[0]);
    input.inputs[1] = keysHeld(run.keys[1]);
    input.raceClock[0] = timerSeconds() - session.raceStartTime;
    input.raceClock[1] = timerSeconds() - session.raceStartTime;
    input.padDriven[0] = padHoldsDrivingKeys(1);
    input.padDriven[1] = padHoldsDrivingKeys(2);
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
// online source shares with the other side. KEEP_GOING runs the frame;
// STAND_STILL waits for a key instead (the theatre, paused).
enum class Top { KEEP_GOING, STAND_STILL, ENDED, CLOSED, RAN_OUT };

// The theatre's keys, which may move the race; the end of the recording once
// it has been up for a while; the engine heard only at the recording's pace.
Top theatreTop(RunState& run, RaceSession& session, InputSource& source) {
    Theatre& theatre = *source.theatre;
    TheatreControls& controls = theatre.controls;
    if (source.takeLive != nullptr) source.takeLive(source.liveContext);
    const bool wasStill = controls.paused || controls.waitingForLive;
    const double now = timerSeconds();
    if (takeTheatreKeys(theatre, session.race, source.next, now)) return Top::ENDED;
    if (theatreTimedOut(controls, now)) return Top::RAN_OUT;
    if (!theatreHeard(controls) && run.sound.soundStarted) stopEngineSound(run.sound);
    if (theatreHeard(controls) && !run.sound.soundStarted) startEngineSound(run.sound);
    // Live, caught up with what has come: it waits for more.
    if (theatreWaitsForLive(controls, source.next)) return controls.redraw ? Top::KEEP_GOING : Top::STAND_STILL;
    // Paced by its own frames: after standing still it goes on from now.
    if (wasStill && !controls.paused) session.audioClock = now;
    return controls.paused && !controls.redraw ? Top::STAND_STILL : Top::KEEP_GOING;
}

Top topOfFrame(RunState& run, RaceSession& session, InputSource& source, bool& paused) {
    OnlineRace* const online = source.online;
    if (quitRequested()) {
        if (online != nullptr) endOnlineRaceHere(*online);
        return Top::CLOSED;
    }
    if (online != nullptr) {
        serviceOnlineRace(*online);
        if (online->over) return Top::ENDED;
    } else {
        serviceNetOutsideRace(run.net);
    }
    if (isKeyHeld(SCAN_ESCAPE)) {
        if (online != nullptr) endOnlineRaceHere(*online);
        return Top::ENDED;
    }
    if (source.kind == SourceKind::RECORDING) return theatreTop(run, session, source);
    const std::string key = readTypedKey();
    paused = key == "p" || key == "P";
    if (online != nullptr) {
        if (!pauseOnlineIfAsked(*online, paused)) return Top::CLOSED;
        return online->over ? Top::ENDED : Top::KEEP_GOING;
    }
    // A race at this keyboard also pauses while its picture is out of sight
    // (a browser page hidden): nobody is there to drive. The pause stands
    // until a key, as any pause does.
    paused = paused || screenHidden();
    if (!paused) return Top::KEEP_GOING;
    if (!pauseRace(run, session)) return Top::CLOSED;
    return Top::KEEP_GOING;
}

// The frame's input from the source, and the race stepped with it (the
// online source steps it itself, after waiting for its window; the theatre
// runs as many recorded frames as its speed says, none while it stands
// still, and `ran` says how many).
Top stepFromSource(RunState& run, RaceSession& session, InputSource& source, FrameInput& input,
                   size_t& ran) {
    ran = 1;
    switch (source.kind) {
    case SourceKind::KEYS:
        input = localFrameInput(run, session);
        break;
    case SourceKind::RECORDING: {
        Theatre& theatre = *source.theatre;
        ran = theatre.controls.paused || theatre.controls.waitingForLive ? 0
                                      : runReplayFrames(theatre.tape, session.race, source.next,
                                                        static_cast<size_t>(theatre.controls.speed));
        if (source.next > 0) input = frameInputOf(source.recording->frames[source.next - 1]);
        return Top::KEEP_GOING;
    }
    case SourceKind::ONLINE: {
        OnlineRace& online = *source.online;
        bool stallShown = false;
        for (;;) {
            const WindowWait wait = waitForOnlineWindow(online, stallShown);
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
        // This machine's player drives with player 1's keys; the frame's
        // input is both cars' as it ran (the other's predicted) and its clocks.
        input = advanceOnlineRace(online, keysHeld(run.keys[0]));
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
    report.online = source.online;
    run.hooks.onRaceFrame(run.hooks.context, report);
}

// A recording nobody watches ends with its last frame, or when the program
// is asked to end.
Top unwatchedTop(const InputSource& source) {
    if (quitRequested()) return Top::CLOSED;
    return source.next >= source.recording->frames.size() ? Top::RAN_OUT : Top::KEEP_GOING;
}

// The frame's sound for an output, as long as the frame was up, its newest
// synthesised sound last.
bool handOverSound(const RaceOutput& output, const EngineSound& engine, int32_t synthesised, double seconds,
                   std::vector<int16_t>& sound) {
    const int32_t length = std::max(0, static_cast<int32_t>(std::lrint(seconds * SOUND_SAMPLE_RATE)));
    sound.assign(2 * static_cast<size_t>(length), 0);
    const int32_t fresh = std::clamp(synthesised, 0, std::min(length, SOUND_RING_FRAMES));
    copyNewestSound(engine, fresh, sound.data() + 2 * static_cast<size_t>(length - fresh));
    return output.sound(output.context, sound.data(), length);
}

LoopEnd endOf(Top top) {
    return top == Top::CLOSED ? LoopEnd::WINDOW_CLOSED : top == Top::RAN_OUT ? LoopEnd::RAN_OUT : LoopEnd::ESCAPE;
}

}  // namespace

LoopEnd runRaceLoop(RunState& run, RaceSession& session, InputSource& source, const RaceOutput* output) {
    OnlineRace* const online = source.online;
    Theatre* const theatre = source.theatre;
    std::vector<int16_t> sound;  // a frame's sound for the output
    for (;;) {
        bool paused = false;
        Top top = output != nullptr ? unwatchedTop(source) : topOfFrame(run, session, source, paused);
        if (top == Top::STAND_STILL) {
            serviceWhileWaiting(run, true);
            // The end closes on time, and a race watched live goes on when
            // frames come; otherwise nothing happens until a key.
            if (theatre->controls.endReached || theatre->controls.live)
                waitForElapsed(timerSeconds(), FRAME_PERIOD);
            else
                idleWait();
            continue;
        }
        if (top != Top::KEEP_GOING) return endOf(top);
        renderRaceFrame(run, session);
        if (online != nullptr) drawWatcherCount(run);
        if (theatre != nullptr) {
            theatre->shownAt = source.next;
            if (output == nullptr) drawTheatreControls(theatre->controls, source.next, timerSeconds(), theatre->backing);
        }
        FrameInput input;
        size_t ran = 1;
        top = stepFromSource(run, session, source, input, ran);
        if (top != Top::KEEP_GOING) return endOf(top);
        if (output == nullptr)
            showWorkPage();
        else if (!output->page(output->context, workPageImage()))
            return LoopEnd::OUTPUT_FAILED;

        int32_t frames = 0;
        if (output != nullptr)
            frames = recordedSound(source, ran);
        else if (theatre == nullptr)
            frames = paceLive(session, FRAME_PERIOD + (online != nullptr ? onlineFrameStretch(*online) : 0.0), online);
        else if (ran > 0)
            frames = paceRecorded(session, source, ran);
        synthesizeEngine(run.sound, session.race, voicesOf(session.layout), frames);
        if (output != nullptr && !handOverSound(*output, run.sound, frames, recordedLength(source, ran), sound))
            return LoopEnd::OUTPUT_FAILED;
        if (session.trial != nullptr) timeTrialFrameDone(*session.trial, session.race, input, frames, paused);

        // A theatre standing still shows its frame once; the observers see
        // the race whenever it has moved.
        if (theatre == nullptr || ran > 0 || theatre->moved)
            showObservers(run, session, source, input, frames, paused);
        if (theatre != nullptr) {
            theatre->moved = false;
            theatre->controls.redraw = false;
            noteTheatreFrame(theatre->controls, source.next, timerSeconds());
        }
        // Nobody is at the keyboard of an output's race.
        if (output != nullptr) continue;
        raceFrameDone();
        if (online == nullptr) servicePlayerFiles(true);
    }
}
