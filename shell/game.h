// The program: start-up, the menu-and-race cycle, race set-up, the frame loop
// with its pacing and pause, teardown. Both executables call runGame.
#pragma once
#include <cstdint>

#include "shell/graphics.h"

int runGame();  // returns the exit status

// The steps runGame is made of, for the benchmarks: start-up's long-lived
// images and their release (both cars' sprites included), one race's set-up
// (engine sound, per-race images, ground table, cars, clocks) and teardown,
// and the middle of a race frame (each view drawn, both cars moved, the page
// shown). releaseImage destroys an image and forgets it.
void makeLongLivedImages();
void releaseLongLivedImages();
void setUpRace();
void tearDownRace();
void renderMoveAndShow();
void releaseImage(Image*& image);

// Sound frames for a gap of that many seconds, nearest-even, held to the
// 32-bit range.
int32_t soundFramesFor(double seconds);
