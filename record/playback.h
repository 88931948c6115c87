// Playing a recorded race in the window: the race set up as it was, then
// each frame run from its recorded inputs and clock readings, drawn and
// heard as it ran, paced as it ran.
#pragma once
#include <string>

#include "record/recording.h"

// The whole program for --play FILE: exit status 0 when the recording has
// been shown (or Escape or a closed window ended it early), 1 with one line
// on standard error for a file that cannot be played or is cut (a cut file
// is shown up to the cut first).
int playRecordingFile(const std::string& path);

// One recorded race over a screen already opened by startUp.
void playRecordedRace(const Recording& recording);
