// What the game's board clients (the desktop's over libcurl, the web game's
// over the page's fetch) make of the board's answers, and the requests'
// addresses: one reading of the API for both. Every answer is outside
// input: a field of the wrong type reads as missing.
#pragma once
#include <string>

#include "board/client/board_answer.h"

// "circuit=2&laps=3&device=keyboard&span=all".
std::string boardQuery(const BoardChoice& board);
std::string urlEscaped(const std::string& text);
// The answer's words for a failed request: the board's message, or what
// the status says.
std::string answerProblem(int status, const std::string& body);
// Reads each kind of answer into `a`; false when it is not what was asked.
bool readTicket(const std::string& body, const BoardChoice& asked, BoardAnswer& a);
bool readBoard(const std::string& body, BoardAnswer& a);
bool readStanding(const std::string& body, BoardAnswer& a);
bool readEntry(const std::string& body, BoardAnswer& a);
bool readChallenge(const std::string& body, BoardAnswer& a);
// The rank of the ghost to race: `asked`, or with 0 the entry just above
// the player's (the slowest when the player has none, the first when the
// player leads); 0 when the board is empty.
int64_t ghostRank(const BoardAnswer& standing, int64_t asked);
// The news line of a submission's answer: "Board: lap 0:40.48 sent, 3rd of
// 12, gold", or its refusal.
std::string submissionNews(int status, const std::string& body);
