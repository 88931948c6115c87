// A playback in the theatre: set up, keys applied, released.
#include "theatre/theatre.h"

#include "shell/base/platform.h"

namespace {
constexpr Color BLACK = 0xFF000000;
constexpr int32_t BACKING_WIDTH = 640, BACKING_HEIGHT = 40;
}  // namespace

void openTheatre(Theatre& theatre, const Race& start, const ReplayFrames& frames, bool cut, double now) {
    makeReplayTape(theatre.tape, start, frames);
    startTheatre(theatre.controls, frames, cut, now);
    theatre.shownAt = 0;
    theatre.moved = false;
    if (theatre.backing == nullptr) theatre.backing = createImage(BACKING_WIDTH, BACKING_HEIGHT);
    drawLine(theatre.backing, 0, 0, BACKING_WIDTH, BACKING_HEIGHT, BLACK, SHAPE_FILLED_BOX);
}

void openLiveTheatre(Theatre& theatre, const Race& start, const ReplayFrames& frames, double now) {
    openTheatre(theatre, start, frames, false, now);
    theatre.controls.live = true;
}

void growTheatre(Theatre& theatre, size_t count, bool ended) {
    extendReplayTape(theatre.tape, count);
    theatre.controls.frames.count = theatre.tape.frames.count;
    if (ended && theatre.controls.live) {
        theatre.controls.live = theatre.controls.waitingForLive = false;
        theatre.controls.redraw = true;
    }
}

void closeTheatre(Theatre& theatre) {
    destroyImage(theatre.backing);
    theatre.backing = nullptr;
    theatre.tape.snapshots.clear();
}

bool takeTheatreKeys(Theatre& theatre, Race& race, size_t& at, double now) {
    TheatreControls& controls = theatre.controls;
    size_t target = theatre.shownAt;
    bool leave = false, moved = false;
    for (std::string key = readTypedKey(); !key.empty(); key = readTypedKey()) {
        const TheatreCommand command = theatreCommandOf(key);
        leave = leave || command.key == TheatreKey::LEAVE;
        const size_t to = applyTheatreCommand(controls, command, target, now);
        moved = moved || to != target;
        target = to;
    }
    // Moves are from the frame on the screen: a playing race has already
    // run on past it. A pause alone leaves the race where it is.
    if (moved) {
        const size_t before = at;
        seekReplay(theatre.tape, race, at, target);
        theatre.moved = theatre.moved || at != before;
    }
    return leave;
}
