// The program: start-up, the menu-and-race cycle, race set-up, the frame loop
// with its pacing and pause, teardown. Both executables call runGame.
#pragma once
#include <cstdint>

int runGame();  // returns the exit status

// Sound frames for a gap of that many seconds, nearest-even, held to the
// 32-bit range.
int32_t soundFramesFor(double seconds);
