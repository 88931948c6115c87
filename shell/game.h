// The program: start-up, the menu-and-race cycle, race set-up, the frame loop
// with its pacing and pause, teardown. Both executables call runGame.
#pragma once

int runGame();  // returns the exit status
