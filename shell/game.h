// The program: the cycle of menu and races, each kind of race run from its
// set-up to its teardown around the one frame loop (at this keyboard,
// online, a time trial), and a recorded race played in a window of its own.
// What the runs share (the run's and each race's state, their set-up) is
// shell/run_state.h's; the loop is shell/race_loop.h's.
#pragma once
#include <string>

#include "record/recording.h"
#include "shell/run_state.h"

int runGame(const ProgramOptions& options = ProgramOptions{});
// --play FILE: exit status 0 when the recording has been shown (or Escape or
// a closed window ended it early), 1 with one line on standard error for a
// file that cannot be played or is cut (a cut file is shown up to the cut
// first). It is shown in the replay theatre.
int playRecordingFile(const std::string& path, const ProgramOptions& options = ProgramOptions{});
// One recorded race played in the theatre in a window of its own (`cut`: the
// file stops short); false when no window could be had.
bool playRecordedRace(const Recording& recording, const ProgramOptions& options = ProgramOptions{},
                      bool cut = false);

// A race at this keyboard with the run's choice (the menu's, or a tool's).
// False when the window was closed.
bool runLocalRace(RunState& run);
// An online race agreed on from the menu (or by the network tool): set up
// from what both machines agree on, run, torn down. False: window closed.
struct NetMessage;
bool runOnlineRace(RunState& run, const NetMessage& start);
