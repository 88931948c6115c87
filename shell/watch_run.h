// Watching a race through the server from the program's side: the race of a
// watch code asked for and waited for on a screen of the menu's kind,
// caught up to its live point at once, then played in the replay theatre as
// its frames come (every control works, and "Back to live"); once it is
// over it is kept in the theatre's folder like any recorded race. The
// online screen's "Watch a race" and --watch come here.
#pragma once
#include <string>

#include "shell/race_loop.h"

// Watches the race under `code` through `server` (HOST[:PORT]) in the
// window the run has open. How the loop ended (ESCAPE also when it could
// not start: the screen said why; `watched` says whether it did).
LoopEnd watchRace(RunState& run, const std::string& code, const std::string& server, bool* watched = nullptr);
// `ravolta --watch CODE`: a run that watches one race and ends; its status.
int watchRaceByCode(const std::string& code, const ProgramOptions& options);
