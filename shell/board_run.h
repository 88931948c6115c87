// The boards from the program's side: what a time trial asks of the board
// before it starts (a ticket, whose seed the race is set up from, and the
// ghost to race: the one chosen on the board screen, --board-ghost's rank,
// or the lap just above the player's own), the laps it submits as they
// beat the player's best, the board's news on the trial's notes and on
// standard error, and the board screen behind "More!". None of it waits on
// the network: answers are picked up as they come, and a trial that had none
// starts without them.
#pragma once
#include <string>

#include "board/client/board_client.h"
#include "menu/menu.h"
#include "shell/game.h"
#include "shell/menu_hooks.h"
#include "trial/time_trial.h"

// How long a trial waits for the board before it starts without it.
constexpr double BOARD_WAIT_SECONDS = 3.0;

struct BoardTrial {
    bool on = false;  // a board is set and the laps can be its
    BoardChoice board;
    std::string name;  // the player's, as the board takes it
    bool haveTicket = false;
    BoardTicket ticket;
    bool haveGhost = false;
    GhostLap ghost;
    int32_t bestFrames = 0;  // the player's best on this board; 0: none known
    std::string startNote;   // what the board said before the start
};

// Before the trial of `settings` (its circuit and laps as the race holds
// them) by `name`: the ticket and the ghost, waited for at most
// BOARD_WAIT_SECONDS on a screen that Escape leaves. Nothing without a board.
void prepareBoardTrial(RunState& run, const RaceSettings& settings, const std::string& name, BoardTrial& out);
// From the trial's start: the run kept, laps submitted, news shown.
void attachBoardTrial(BoardTrial& board, TimeTrial& trial);
// After the trial: the news that came meanwhile said on standard error.
void finishBoardTrial();

// --board-ghost RANK for every trial of the run.
void setBoardGhostRank(int64_t rank);
// The lap "Race this ghost" chose, for the next trial (taken once).
bool takeChosenBoardGhost(GhostLap& out);

// "Boards" behind "More!": each circuit's top laps and this week's challenge,
// the player's rank and medal, and for an entry "Race this ghost" and "Watch".
MenuOutcome openBoardScreen(MenuContext& menu, const MenuChoice& choice);
