// What a board answers the game's client, as the game reads it: a ticket,
// a board's entries with its count and medals, the player's standing, a
// lap's recording, the week's challenge; and which board is asked about.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "board/board_run.h"

// What a board request is answered with, when it is.
enum class BoardAnswerState { WAITING, DONE, FAILED };

struct BoardTicket {
    std::string id;
    RunConditions conditions;  // track counted from 0, laps as the race holds them
};

struct BoardListEntry {
    int64_t rank = 0;
    std::string name;
    int32_t frames = 0;
    int64_t lap = 0;
};

struct BoardAnswer {
    BoardAnswerState state = BoardAnswerState::WAITING;
    std::string problem;  // FAILED: in plain words
    int status = 0;       // the HTTP status, 0 without an answer
    // A ticket.
    BoardTicket ticket;
    // A board's entries, its count and medal times, the player's entry.
    std::vector<BoardListEntry> entries;
    int64_t count = 0;
    int32_t medals[3] = {0, 0, 0};  // gold, silver, bronze frames
    BoardListEntry mine;            // rank 0: none
    int32_t ownFrames = 0;          // the player's best on the board; 0: none
    std::string medal;              // the player's, "" for none
    // A lap's recording (a ghost), with its entry in `mine`.
    std::string lapFile;
    // The week's challenge.
    int16_t challengeTrack = 0, challengeLaps = 0;
};

// Which board, as the service names it: circuit from 0, laps as the race
// holds them (ENDLESS_LAPS for the endless trial).
struct BoardChoice {
    int16_t track = 0;
    int16_t laps = 1;
    bool pad = false;
    std::string span = "all";
};
