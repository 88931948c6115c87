// A time trial's board, from the program's side: what the trial asks of
// the board before it starts (a ticket, whose seed the race is set up from,
// and the ghost to race: the one chosen on the board screen, --board-ghost's
// rank, or the lap just above the player's own), the laps it submits as they
// beat the player's best, and the board's news on the trial's notes and on
// standard error. None of it waits on the network but the short wait before
// the start, which Escape ends and which moves no game clock.
#pragma once
#include <string>
#include <vector>

#include "board/client/board_client.h"
#include "shell/run_state.h"
#include "trial/ghost_lap.h"
#include "trial/time_trial.h"

// How long a trial waits for the board before it starts without it.
constexpr double BOARD_WAIT_SECONDS = 3.0;

struct BoardTrial {
    bool on = false;  // a board is set and the laps can be its
    BoardChoice board;
    std::string name;  // the player's, as the board takes it
    bool haveTicket = false;
    BoardTicket ticket;
    // The lap to race: chosen (a lap), or fetched (a lap's recording and
    // whose it is), which the trial reads as it reads any lap.
    bool haveChosen = false;
    GhostLap chosen;
    std::string ghostFile;
    std::string ghostDriver;  // "Ann 3rd"
    int32_t bestFrames = 0;   // the player's best on this board; 0: none known
    std::string startNote;    // what the board said before the start
};

// Before the trial of `settings` (its circuit and laps as the race holds
// them) by `name`: the ticket and the ghost, waited for at most
// BOARD_WAIT_SECONDS. Nothing without a board.
void prepareBoardTrial(RunState& run, const RaceSettings& settings, const std::string& name, BoardTrial& out);
// From the trial's start: the run kept, laps submitted, news shown.
void attachBoardTrial(BoardTrial& board, TimeTrial& trial);
// After the trial: the news that came meanwhile said on standard error.
void finishBoardTrial();

// --board-ghost RANK for every trial of the run.
void setBoardGhostRank(int64_t rank);
// The lap "Race this ghost" chose, for the next trial (taken once).
void chooseBoardGhost(const GhostLap& lap);

// Waits for the answers (DONE or FAILED) at most `seconds`, with a screen
// titled `title` that says so; Escape stops waiting. False: window closed.
bool awaitBoard(RunState& run, const std::vector<BoardRequestId>& ids, std::vector<BoardAnswer>& answers,
                const std::string& title, double seconds);
// A line of the board's on standard error.
void sayBoard(const std::string& line);
