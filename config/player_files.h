// The player's own files for one run of the game: settings read at start-up
// and applied (keys, screen, volume, pads), every setting changed in the
// game (on its screens, or full screen by Alt+Enter) applied and written at
// once, the pad models the player mapped, the best laps read at start-up and
// saved after a race that changed them, F12's screenshots, and where the
// time trials' best laps are kept. Only the game's entry starts this;
// without it (tests, the replay runner) the settings start at their
// defaults and changes hold for the run alone, and no file is read or
// written.
#pragma once
#include <string>

#include "config/command_line.h"
#include "config/records.h"
#include "config/settings.h"
#include "shell/base/platform.h"

// Reads the settings and the pads' mappings (warnings on standard error)
// and applies them to the platform (screen, volume, the keys pads press, the
// stick's dead zone, the pad models), applies the command line's
// --data-dir, and reads the records unless --no-records.
void startPlayerFiles(const CommandLine& options);

// The settings as the run has them now.
Settings playerSettings();
// The run's settings from now on: applied to the platform at once (full
// screen, window, volume, pads) and every setting that differs written into
// settings.ini at once, every other line kept. "" when written (or when
// there are no player files to write); otherwise why the file was not
// written, in a few words: the settings still hold for this run, the file
// is left as it was, and the next change tries again with all of them.
std::string changePlayerSettings(const Settings& changed);
// A pad model's mapping (SDL's format) kept in gamepads.txt, replacing the
// model's line, or the model's line taken out; "" or why not, as above.
std::string savePlayerPadMapping(const std::string& mapping);
std::string forgetPlayerPadMapping(const std::string& guid);
// Where each of the player's own files is, for the screens to say ("" for
// none: no player files, or no HOME).
std::string playerSettingsPath();

// The keys player 1 and 2 drive with.
DrivingKeys playerDrivingKeys(int player);
// The rendezvous server of the settings' online_server ("" for none).
std::string playerOnlineServer();
// The server online races and watching go through: the one the machine
// itself goes through (a web page's), else the settings'.
std::string onlineServerInUse();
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
// At the end of the run; the calls above do nothing after it, and the
// settings are the defaults again.
void endPlayerFiles();
