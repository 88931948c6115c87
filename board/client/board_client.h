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
#include "board/client/board_answer.h"
#include "record/recording.h"

// Starts the client for `serverUrl` (http://HOST[:PORT][/PATH]), with the
// key and the queue of unsent laps in `dataFolder`; "" for either: no board.
void startBoardClient(const std::string& serverUrl, const std::string& dataFolder);
// Stops the thread; unsent laps stay queued for the next run.
void stopBoardClient();
bool boardClientOn();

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
