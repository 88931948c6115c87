// The program: start-up, the menu-and-race cycle, race set-up, the frame loop
// with its pacing and pause, teardown. Both executables call runGame.
#pragma once
#include <cstdint>

#include "shell/base/graphics.h"

int runGame();  // returns the exit status

// The steps runGame is made of, for the benchmarks and for playing a
// recorded race: start-up (the window, then the long-lived images; false
// when no window could be had) and the release of those images (both cars'
// sprites included), one race's set-up (engine sound, per-race images,
// ground table, cars, clocks) and teardown, and the middle of a race frame
// (each view drawn, both cars moved from drivingInputs, the page shown; the
// live game reads the keys into drivingInputs between the two). pauseRace
// waits for the end of a pause; false when the window was closed meanwhile.
// releaseImage destroys an image and forgets it.
bool startUp();
void makeLongLivedImages();
void releaseLongLivedImages();
void setUpRace();
void tearDownRace();
void renderViews();
void moveCars();
void renderMoveAndShow();
bool pauseRace();
void releaseImage(Image*& image);

// What a run keeps across races (the shell's clocks and counter, both cars,
// the race selection and best laps, the random generator, the engine sound)
// put back as at program start, for one process that runs the program more
// than once: the replay runner, the tests.
void resetProgramState();

// Sound frames for a gap of that many seconds, nearest-even, held to the
// 32-bit range.
int32_t soundFramesFor(double seconds);
