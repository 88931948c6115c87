// The player's own files for one run of the game: settings read at start-up
// and applied (keys, screen, volume), the full-screen choice remembered when
// Alt+Enter changes it, the best laps read at start-up and saved after a race
// that changed them, F12's screenshots, and where the time trials' best laps
// are kept. Only the game's entry starts this; without it (tests, the replay
// runner) every call below does nothing beyond its default, and no file is
// read or written.
#pragma once
#include <string>

#include "config/command_line.h"
#include "config/records.h"
#include "shell/base/platform.h"

// Reads the settings (warnings on standard error) and applies them to the
// platform (screen, volume, the keys pads press), applies the command line's
// --data-dir, and reads the records unless --no-records.
void startPlayerFiles(const CommandLine& options);

// The keys player 1 and 2 drive with (the defaults without player files).
DrivingKeys playerDrivingKeys(int player);
// The rendezvous server of the settings' online_server ("" for none, and
// without player files).
std::string playerOnlineServer();
// The board service of the settings' board_server ("" for none, and
// without player files).
std::string playerBoardServer();
// The best laps the run starts with: the records file's (none without it).
RecordTable playerRecords();
// The folder the time trials' best laps are kept in, beside the records; ""
// without player files or with --no-records, when none are read or saved.
std::string playerGhostFolder();

// Whether the window opens full screen: the command line, then
// RAVOLTA_WINDOWED, then the settings. True without player files.
bool startInFullScreen();
// The window is open: from now on a change of full screen is the player's.
void noteScreenOpened();

// Polled while the game waits or races: saves a screenshot the player asked
// for (F12), and out of a race writes a changed full-screen choice.
void servicePlayerFiles(bool racing);

// After each race: saves the run's best laps when they changed (merged with
// the file's, which `records` then holds), and the settings.
void playerFilesAfterRace(RecordTable& records);
// At the end of the run; the calls above do nothing after it.
void endPlayerFiles();
