// Seeking in a replayed race: the race is run once through when it is
// loaded, a copy of it kept every few seconds, and any frame is then reached
// from the nearest copy before it by running the frames in between again.
// A race is one trivially copyable value and its step reads nothing but the
// frame's input, so the race reached that way is, bit for bit, the race a
// plain playback shows at that frame. Nothing here knows where the inputs
// come from (a recording, in the game).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/driving_input.h"
#include "sim/race.h"

// Frames between snapshots (2 s): a seek runs at most 49 frames again,
// well under a millisecond.
constexpr int32_t SNAPSHOT_SPACING = 50;
// A very long recording (a day of racing) gets wider spacing instead of
// more snapshots, so that they stay within a few megabytes.
constexpr size_t MAX_SNAPSHOTS = 8192;

// The inputs of a recorded race, frame by frame, read through `inputAt`.
struct ReplayFrames {
    const void* context = nullptr;
    FrameInput (*inputAt)(const void* context, size_t frame) = nullptr;
    size_t count = 0;
};

// The race clock after `frame` of the frames (held to the count): the later
// of the two cars' readings at the last of them, as their displays show it
// (a car that has finished reads no more), 0 before the first. A recording
// made on a busy machine has fewer than 25 frames a second, so the
// theatre's times come from here, never from counting frames.
double raceClockAfter(const ReplayFrames& frames, size_t frame);
// The frame after which the race clock reads nearest `seconds` (the earlier
// of two as near; the clock does not go back in a recording the game wrote).
size_t frameNearestClock(const ReplayFrames& frames, double seconds);

struct ReplayTape {
    ReplayFrames frames;
    size_t spacing = SNAPSHOT_SPACING;
    std::vector<Race> snapshots;  // [k]: the race after k x spacing frames
    Race end{};                   // the race after every frame
};

// Runs the race from `start` through every frame, keeping the snapshots.
void makeReplayTape(ReplayTape& tape, const Race& start, const ReplayFrames& frames);

// The tape of a race that is still being run (watched live) grown to
// `count` frames: the new ones run on from its end, snapshots kept as they
// pass (twice as far apart once there would be too many).
void extendReplayTape(ReplayTape& tape, size_t count);

// `race` holds the race after `at` frames; afterwards it holds the race after
// `frame` frames (held to 0 .. count) and `at` is that frame. A frame a little
// ahead is reached by running on from where the race is; any other from the
// snapshot at or before it.
void seekReplay(const ReplayTape& tape, Race& race, size_t& at, size_t frame);

// Runs `count` frames on from `at` (fewer at the end), as a plain playback
// does; returns how many ran.
size_t runReplayFrames(const ReplayTape& tape, Race& race, size_t& at, size_t count);
