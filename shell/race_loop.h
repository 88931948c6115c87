// The one frame loop of every race, fed by an input source: the players'
// keys, a recorded race, or the online session. Pause, pacing, the sound's
// bookkeeping and presenting are written here once; each source says what
// differs (where the input comes from, whether a pause is shared, how long a
// frame lasts). A recorded race plays in the theatre, whose keys move it
// about (theatre/). Its frames go to the screen and the sound device, or to
// an output of the caller's own (the video export). Observers see every
// frame the loop runs.
#pragma once
#include <cstddef>
#include <cstdint>

#include "record/recording.h"
#include "shell/base/graphics.h"
#include "shell/run_state.h"

struct OnlineRace;
struct Theatre;

enum class SourceKind { KEYS, RECORDING, ONLINE };

struct InputSource {
    SourceKind kind = SourceKind::KEYS;
    const Recording* recording = nullptr;  // RECORDING: played from frame `next`
    size_t next = 0;
    Theatre* theatre = nullptr;  // RECORDING (always): its controls and snapshots
    // RECORDING of a race watched live: called at the top of every frame to
    // take in what has arrived (the recording and the theatre grow).
    void (*takeLive)(void* context) = nullptr;
    void* liveContext = nullptr;
    OnlineRace* online = nullptr;  // ONLINE
};

enum class LoopEnd {
    ESCAPE,       // the players left the race (or the other side did, online)
    RAN_OUT,      // a recording's frames are all shown (and its end was up a while)
    WINDOW_CLOSED,
    OUTPUT_FAILED,  // the output refused a frame
};

// Where the frames of a recorded race go when nobody watches them (the video
// export) instead of the screen and the sound device. The race then plays
// straight through at its own pace, as fast as the output takes it: no key
// is read, the theatre's strip is not drawn, nothing waits for the timer,
// and the sound is handed over here rather than to a device.
struct RaceOutput {
    void* context = nullptr;
    // Each frame's finished work page. False ends the loop.
    bool (*page)(void* context, const Image* page) = nullptr;
    // The sound of the frame just shown, as long as it was up: `frames`
    // pairs of left and right samples, its newest synthesised sound last
    // (silence before it where the frame outlasted what the ring holds).
    bool (*sound)(void* context, const int16_t* leftRight, int32_t frames) = nullptr;
};

// `output`: the frames go there (a recording's only); none, to the screen.
LoopEnd runRaceLoop(RunState& run, RaceSession& session, InputSource& source,
                    const RaceOutput* output = nullptr);

// The views of a race frame drawn (and the rival's sound placed).
void renderRaceFrame(RunState& run, RaceSession& session);
// The middle of a race frame: the views drawn, the race stepped with
// `input`, the page shown.
void renderStepAndShow(RunState& run, RaceSession& session, const FrameInput& input);
// The race clock's readings and the keys of the players now.
FrameInput localFrameInput(const RunState& run, const RaceSession& session);

// How long a recorded frame is shown at its own pace: as long as it lasted,
// at most a second; a recorded pause is not sat through.
double recordedFrameSeconds(const RecordedFrame& frame);
