// A recorded race in the theatre: its frames on tape for seeking, the
// controls' state, and what the controls are drawn with. Made when the
// playback starts, released when it ends.
#pragma once
#include <cstddef>

#include "shell/base/graphics.h"
#include "theatre/replay_seek.h"
#include "theatre/theatre_controls.h"

struct Theatre {
    ReplayTape tape;
    TheatreControls controls;
    size_t shownAt = 0;      // the frame whose picture is on the screen
    bool moved = false;      // the race was moved by a key since the frame loop last showed it
    Image* backing = nullptr;  // under the controls' strip
};

// `start` and `frames`: the recorded race; `cut`: it stops short.
void openTheatre(Theatre& theatre, const Race& start, const ReplayFrames& frames, bool cut, double now);
void closeTheatre(Theatre& theatre);
// A race watched live: opened with what it has (live), grown as frames come
// (its frames' source holds `count` now); `ended`: that is all of them.
void openLiveTheatre(Theatre& theatre, const Race& start, const ReplayFrames& frames, double now);
void growTheatre(Theatre& theatre, size_t count, bool ended);

// The keys typed since the last frame applied: the race in `race` (after
// `at` frames) moved where they say. Returns true when one of them was
// Escape, which leaves the theatre.
bool takeTheatreKeys(Theatre& theatre, Race& race, size_t& at, double now);
