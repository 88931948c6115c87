// The one frame loop of every race, fed by an input source: the players'
// keys, a recorded race, or the online session. Pause, pacing, the sound's
// bookkeeping and presenting are written here once; each source says what
// differs (where the input comes from, whether a pause is shared, how long a
// frame lasts). A recorded race plays in the theatre, whose keys move it
// about (theatre/). Observers see every frame the loop runs.
#pragma once
#include <cstddef>

#include "record/recording.h"
#include "shell/run_state.h"

struct OnlineRace;
struct Theatre;

enum class SourceKind { KEYS, RECORDING, ONLINE };

struct InputSource {
    SourceKind kind = SourceKind::KEYS;
    const Recording* recording = nullptr;  // RECORDING: played from frame `next`
    size_t next = 0;
    Theatre* theatre = nullptr;  // RECORDING (always): its controls and snapshots
    OnlineRace* online = nullptr;  // ONLINE
};

enum class LoopEnd {
    ESCAPE,       // the players left the race (or the other side did, online)
    RAN_OUT,      // a recording's frames are all shown (and its end was up a while)
    WINDOW_CLOSED,
};

LoopEnd runRaceLoop(RunState& run, RaceSession& session, InputSource& source);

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
