// The snapshots of a replayed race and the seeks from them.
#include "theatre/replay_seek.h"

#include <algorithm>

double raceClockAfter(const ReplayFrames& frames, size_t frame) {
    frame = std::min(frame, frames.count);
    if (frame == 0) return 0.0;
    const FrameInput input = frames.inputAt(frames.context, frame - 1);
    return std::max(input.raceClock[0], input.raceClock[1]);
}

size_t frameNearestClock(const ReplayFrames& frames, double seconds) {
    size_t low = 0, high = frames.count;  // the first frame whose clock reads `seconds` or more
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (raceClockAfter(frames, middle) < seconds)
            low = middle + 1;
        else
            high = middle;
    }
    if (low > 0 && !(raceClockAfter(frames, low) - seconds < seconds - raceClockAfter(frames, low - 1))) return low - 1;
    return low;
}

void makeReplayTape(ReplayTape& tape, const Race& start, const ReplayFrames& frames) {
    tape.frames = frames;
    tape.spacing = std::max<size_t>(SNAPSHOT_SPACING, (frames.count + MAX_SNAPSHOTS - 1) / MAX_SNAPSHOTS);
    tape.snapshots.clear();
    tape.snapshots.reserve(frames.count / tape.spacing + 1);
    Race race = start;
    for (size_t f = 0; f < frames.count; ++f) {
        if (f % tape.spacing == 0) tape.snapshots.push_back(race);
        stepRace(race, frames.inputAt(frames.context, f));
    }
    if (frames.count % tape.spacing == 0) tape.snapshots.push_back(race);
    tape.end = race;
}

void extendReplayTape(ReplayTape& tape, size_t count) {
    Race race = tape.end;
    for (size_t f = tape.frames.count; f < count; ++f) {
        stepRace(race, tape.frames.inputAt(tape.frames.context, f));
        if ((f + 1) % tape.spacing == 0) tape.snapshots.push_back(race);
    }
    if (count <= tape.frames.count) return;
    tape.frames.count = count;
    tape.end = race;
    if (tape.snapshots.size() <= MAX_SNAPSHOTS) return;
    size_t kept = 0;
    for (size_t k = 0; k < tape.snapshots.size(); k += 2) tape.snapshots[kept++] = tape.snapshots[k];
    tape.snapshots.resize(kept);
    tape.spacing *= 2;
}

size_t runReplayFrames(const ReplayTape& tape, Race& race, size_t& at, size_t count) {
    size_t ran = 0;
    for (; ran < count && at < tape.frames.count; ++ran, ++at)
        stepRace(race, tape.frames.inputAt(tape.frames.context, at));
    return ran;
}

void seekReplay(const ReplayTape& tape, Race& race, size_t& at, size_t frame) {
    frame = std::min(frame, tape.frames.count);
    if (frame == at) return;
    const size_t snapshot = frame / tape.spacing;
    const size_t from = snapshot * tape.spacing;
    // Running on from the race as it stands is never longer than from the
    // snapshot when the race is already past it.
    if (!(at < frame && at >= from)) {
        if (frame == tape.frames.count) {
            race = tape.end;
            at = frame;
            return;
        }
        race = tape.snapshots[snapshot];
        at = from;
    }
    runReplayFrames(tape, race, at, frame - at);
}
