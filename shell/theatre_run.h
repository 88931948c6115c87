// The replay theatre from the program's side: a recording played in it in
// the run's window, and the list of a folder's recordings behind the start
// menu's "More!" ("Replay theatre"), from which one is chosen and played.
#pragma once
#include <string>
#include <vector>

#include "menu/menu.h"
#include "record/recording.h"
#include "shell/menu_context.h"
#include "shell/race_loop.h"
#include "theatre/race_summary.h"

// Plays `recording` (cut: it stops short) in the theatre, in the window the
// run has open, or, given an output, into that with nobody watching (and no
// window needed). How the loop ended.
LoopEnd playInTheatre(RunState& run, const Recording& recording, bool cut, const RaceOutput* output = nullptr);

// An Escape that left the theatre is not also one that leaves the screen
// it came from.
void swallowEscape();
// The pages set for a race in the theatre after the menu's.
void clearPagesForTheatre();

// The folder the theatre lists: the one this run records into, else the
// run's default ("" for none).
std::string theatreFolderOf(const RunState& run);

// A recording file as the list shows it (the file read and its race run to
// the end); a file that cannot be played is `damaged`.
RaceSummary summarizeRecordingFile(const std::string& path);
// The recordings (*.ravrec) of a folder, newest first, not yet read.
struct ListedRecording {
    std::string path;
    RaceSummary summary;  // its file name and date until it is read
    bool read = false;
};
std::vector<ListedRecording> recordingsInFolder(const std::string& folder);

// "Replay theatre" behind "More!": the list, and the theatre for the one
// chosen; back to the list after it.
MenuOutcome openReplayTheatre(MenuContext& menu, const MenuChoice& choice);
