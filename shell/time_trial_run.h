// Time trials: the "Time trial" screen behind the start menu's "More!", a
// trial's race from set-up to teardown around the one frame loop, and the
// best laps' files (one recording of the lap per circuit in the player's
// data folder), read and replaced as the records are; and the lap --ghost
// names, the fastest of a recording.
#pragma once
#include <string>

#include "menu/menu.h"
#include "record/recording.h"
#include "shell/run_state.h"
#include "shell/menu_context.h"
#include "trial/ghost_lap.h"

// "Time trial" chosen: the program runs one with the menu's choice as it stood.
MenuOutcome openTimeTrial(MenuContext& menu, const MenuChoice& choice);

// One player alone on the choice's circuit (--ghost's circuit when given),
// its laps (as many as the player likes when none were typed) and player
// 1's name, until Escape. The ghost runs --ghost's lap, else the circuit's
// best (the run's or the saved one) and, from the lap after, the trial's
// own when faster; the trial's fastest lap is then kept and saved where
// faster. False when the window was closed.
bool runTimeTrial(RunState& run, const MenuChoice& choice);

// ---- the best laps' files ----

// FOLDER/ghost-N.ravrec for circuit N (counted from 1).
std::string ghostFilePath(const std::string& folder, int16_t track);
// The lap as a recording (this version's, the current format): header, frames, end mark.
std::string encodeGhostFile(const GhostLap& lap);
// The fastest lap a player drove in a recording of this game version and
// of the current format; anything else is refused with `error` saying why
// (a lap recorded by another version might not run again as it was driven).
bool ghostFromRecording(const Recording& recording, GhostLap& out, std::string& error);
// --ghost FILE: read, checked and searched; `error` says what is wrong.
bool ghostFromRecordingFile(const std::string& path, GhostLap& out, std::string& error);

// Circuit `track`'s saved best lap in `folder`. None (false) when there is
// no file; with one line on standard error when it cannot be read, is of
// another version (left as it is), or is damaged (moved aside as
// ghost-N.ravrec.bad-DATE-TIME).
bool loadSavedGhost(const std::string& folder, int16_t track, GhostLap& out);
// Saves `lap` as its circuit's best unless the file holds one as fast or
// faster (read again under the lock, so two games at once keep the faster).
// Written whole and replaced at once; one line on standard error on failure.
bool saveBestGhost(const std::string& folder, const GhostLap& lap);
