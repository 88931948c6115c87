// The game's client of a board service. Every request runs on a thread of
// its own, so neither the frame loop nor the menu ever waits on the network:
// the game asks, goes on, and picks the answer up when it is there. Laps to
// submit are signed with the player's key and kept as files in the data
// folder until the service has answered them, so a lap that cannot be sent
// now (no network, the service down) is sent later, also by a later run.
// The desktop's client speaks HTTP through libcurl; where that is not built
// (a headless cross build) a stand-in answers that no board is there; the
// web game has its own over the page's fetch.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "board/board_run.h"
#include "record/recording.h"

// Starts the client for `serverUrl` (http://HOST[:PORT][/PATH]), with the
// key and the queue of unsent laps in `dataFolder`; "" for either: no board.
void startBoardClient(const std::string& serverUrl, const std::string& dataFolder);
// Stops the thread; unsent laps stay queued for the next run.
void stopBoardClient();
bool boardClientOn();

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

using BoardRequestId = int64_t;
BoardRequestId requestTicket(int16_t track, int16_t laps);
// The board's top `limit`, and the player's entry when `name` is given.
BoardRequestId requestBoard(const BoardChoice& board, int32_t limit, const std::string& name);
// A lap's ghost: the entry at `rank`, or with rank 0 the one just above the
// player's (the slowest when the player has none; the first when the player
// leads).
BoardRequestId requestGhost(const BoardChoice& board, int64_t rank, const std::string& name);
// The recording of lap `lap`.
BoardRequestId requestLapFile(int64_t lap);
BoardRequestId requestInfo();
// The answer so far; a DONE or FAILED answer is handed over once.
BoardAnswer takeBoardAnswer(BoardRequestId id);

// A time trial's run to submit for its laps, from its set-up to the lap
// just driven, with its ticket ("" for none). Signed and queued at once;
// false with `problem` when it cannot be queued (no key, a full disk).
bool submitBoardRun(const Recording& run, const std::string& name, const std::string& ticket, std::string& problem);
// What became of queued laps since the last call, one line each, in plain
// words ("Board: lap 0:40.48 sent, 3rd of 12", "Board: refused: ...").
std::vector<std::string> takeBoardNews();
size_t queuedBoardRuns();

// The player's key: made at first use in the data folder, mode 0600, never
// shown. Written to, or read from, a file of the player's choosing to move
// it to another machine. False with `problem` when that cannot be done.
bool exportBoardKey(const std::string& dataFolder, const std::string& path, std::string& problem);
bool importBoardKey(const std::string& dataFolder, const std::string& path, std::string& problem);
