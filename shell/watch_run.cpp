// A race watched through the server in the run's window: the wait for its
// start, the theatre fed as its frames come, the race kept at its end, and
// the program's run that watches one race and ends.
#include "shell/watch_run.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "config/player_files.h"
#include "menu/list_screen.h"
#include "net/online_race.h"
#include "net/watch_race.h"
#include "record/recorder.h"
#include "shell/base/platform.h"
#include "shell/theatre_run.h"
#include "theatre/theatre.h"

#ifndef RAVOLTA_VERSION
#define RAVOLTA_VERSION "0"
#endif

namespace {

constexpr const char* TITLE = "Watch a race";

// What the program holds of a race being watched: the watcher, the race as
// a recording that grows, and the theatre it plays in.
struct LiveWatch {
    RunState* run = nullptr;
    Watching watching;
    Recording recording;
    Theatre theatre;
    bool kept = false;  // written to the theatre's folder at its end
};

FrameInput liveInputAt(const void* context, size_t frame) {
    return frameInputOf(static_cast<const Recording*>(context)->frames[frame]);
}

// The frames come at the race's own pace, a frame of 0.04 s each.
void takeFrames(LiveWatch& live) {
    const std::vector<uint8_t>& bytes = live.watching.client.frames;
    const int32_t sound = static_cast<int32_t>(std::lrint(0.04 * SOUND_SAMPLE_RATE));
    for (size_t f = live.recording.frames.size(); f < watchedFrames(live.watching); ++f) {
        const FrameInput input = watchFrameInput(bytes[f], f);
        RecordedFrame frame;
        for (int car = 0; car < 2; ++car) {
            frame.inputs[car] = input.inputs[car];
            frame.raceClock[car] = input.raceClock[car];
        }
        frame.soundFrames = sound;
        live.recording.frames.push_back(frame);
    }
}

// The watched race, whole, among the theatre's recordings.
std::string keepRecording(LiveWatch& live) {
    Recorder recorder;
    std::string error;
    const std::string folder = theatreFolderOf(*live.run);
    if (folder.empty() || !startRecordingInto(recorder, folder, error)) return "";
    recordRaceStart(recorder, live.recording);
    for (const RecordedFrame& frame : live.recording.frames) recordRaceFrame(recorder, frame);
    recordRaceEnd(recorder);
    const std::string path = recorder.currentPath;
    stopRecording(recorder);
    return path;
}

std::string liveNote(const LiveWatch& live) {
    const Watching& w = live.watching;
    if (watchedToTheEnd(w))
        return live.kept ? "The race is over: it is kept in the replay theatre" : "The race is over";
    if (watchingOver(w)) return watchingLine(w);
    return "Live, " + std::to_string(w.client.delaySeconds) + " s behind the players";
}

void takeLive(void* context) {
    LiveWatch& live = *static_cast<LiveWatch*>(context);
    serviceWatching(live.watching);
    takeFrames(live);
    const bool ended = watchedToTheEnd(live.watching);
    growTheatre(live.theatre, live.recording.frames.size(), ended);
    if (ended && !live.kept) {
        const std::string path = keepRecording(live);
        live.kept = !path.empty();
        if (live.kept) std::fprintf(stderr, "ravolta: the watched race is kept as %s\n", path.c_str());
    }
    const std::string note = liveNote(live);
    if (note != live.theatre.controls.note) {
        live.theatre.controls.note = note;
        live.theatre.controls.redraw = true;
    }
}

// Until the race's start is here and what the server has released so far
// has come (a late joiner's catching up): false when it cannot be watched
// (said on the screen until a key), Escape, or the window closed.
bool waitForTheRace(RunState& run, Watching& w, bool& closed) {
    ListScreen screen;
    screen.title = TITLE;
    screen.footer = "Esc: back";
    std::string shown;
    showListScreen(screen, run.images.groundLayer);
    for (;;) {
        const size_t before = watchedFrames(w);
        serviceWatching(w, 0);
        const bool caughtUp = w.haveStart && watchedFrames(w) >= watchedLivePoint(w);
        if (caughtUp && !watchingOver(w)) return true;
        const std::string line = watchingLine(w);
        if (line != shown) {
            screen.lines = {line.substr(0, 38)};
            if (line.size() > 38) screen.lines.push_back(line.substr(38, 38));
            showListScreen(screen, run.images.groundLayer);
            shown = line;
        }
        if (quitRequested()) {
            closed = true;
            return false;
        }
        const std::string key = readTypedKey();
        if (key == KEY_ESCAPE || (watchingOver(w) && !key.empty())) return false;
        // While frames pour in (a late joiner's catching up) straight on;
        // otherwise a short wait for the server, or, once it cannot be
        // watched, for a key.
        if (watchingOver(w))
            idleWait();
        else if (watchedFrames(w) == before)
            serviceWatching(w, 5);
    }
}

}  // namespace

LoopEnd watchRace(RunState& run, const std::string& code, const std::string& server, bool* watched) {
    auto live = std::make_unique<LiveWatch>();
    live->run = &run;
    Watching& w = live->watching;
    if (!startWatching(w, code, server)) std::fprintf(stderr, "ravolta: %s\n", w.failure.c_str());
    bool closed = false;
    if (!waitForTheRace(run, w, closed)) {
        stopWatching(w);
        return closed ? LoopEnd::WINDOW_CLOSED : LoopEnd::ESCAPE;
    }
    if (watched != nullptr) *watched = true;
    clearPagesForTheatre();
    RaceSession session;
    const Race start = agreedOnlineRace(w.start);
    // Both cars side by side: a watcher follows neither player alone.
    setUpGivenRace(run, session, start, agreedOnlineNames(w.start), ViewLayout{true, 0}, nullptr, true);
    live->recording.gameVersion = RAVOLTA_VERSION;
    live->recording.start = start;
    live->recording.names = session.names;
    live->recording.skySeed = session.skySeed;
    takeFrames(*live);
    const double now = timerSeconds();
    const ReplayFrames frames{&live->recording, liveInputAt, live->recording.frames.size()};
    openLiveTheatre(live->theatre, start, frames, now);
    InputSource source;
    source.kind = SourceKind::RECORDING;
    source.recording = &live->recording;
    source.theatre = &live->theatre;
    source.takeLive = takeLive;
    source.liveContext = live.get();
    // In at the live point at once: the race run through to there already.
    seekReplay(live->theatre.tape, session.race, source.next, theatreLivePoint(live->theatre.controls));
    live->theatre.shownAt = source.next;
    takeLive(live.get());
    const LoopEnd end = runRaceLoop(run, session, source);
    closeTheatre(live->theatre);
    tearDownRace(run, session);
    stopWatching(w);
    return end;
}

int watchRaceByCode(const std::string& code, const ProgramOptions& options) {
    auto run = std::make_unique<RunState>();
    initRunState(*run, options);
    if (!startUp(*run)) return 1;
    bool watched = false;
    watchRace(*run, code, onlineServerInUse(), &watched);
    shutDown(*run);
    return watched ? 0 : 1;
}
