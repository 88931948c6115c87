// The board client where the game is built without libcurl (the headless
// cross builds): no board is ever there, and every request says so.
#include "board/client/board_client.h"
#include "board/client/board_key.h"

namespace {

BoardAnswer notHere() {
    BoardAnswer a;
    a.state = BoardAnswerState::FAILED;
    a.problem = "boards are not built into this game";
    return a;
}

}  // namespace

void startBoardClient(const std::string&, const std::string&) {}
void stopBoardClient() {}
bool boardClientOn() { return false; }
BoardRequestId requestTicket(int16_t, int16_t) { return 0; }
BoardRequestId requestBoard(const BoardChoice&, int32_t, const std::string&) { return 0; }
BoardRequestId requestGhost(const BoardChoice&, int64_t, const std::string&) { return 0; }
BoardRequestId requestLapFile(int64_t) { return 0; }
BoardRequestId requestInfo() { return 0; }
BoardAnswer takeBoardAnswer(BoardRequestId) { return notHere(); }
bool submitBoardRun(const Recording&, const std::string&, const std::string&, std::string& problem) {
    problem = notHere().problem;
    return false;
}
std::vector<std::string> takeBoardNews() { return {}; }
size_t queuedBoardRuns() { return 0; }
bool exportBoardKey(const std::string&, const std::string&, std::string& problem) {
    problem = notHere().problem;
    return false;
}
bool importBoardKey(const std::string&, const std::string&, std::string& problem) {
    problem = notHere().problem;
    return false;
}
