// The boards' rules that the game, the web game and the board service share:
// the week and the day a lap counts for, the week's challenge worked out
// from the week's number alone, where a board's medals are, how a run's
// arrival is judged against its ticket, and the words a submission signs.
#pragma once
#include <cstdint>
#include <string>

// Days since 1970-01-01 (UTC), and weeks from Monday 1970-01-05 (week 0 is
// the three days before it counted with the week before, -1).
int64_t dayNumber(int64_t unixSeconds);
int64_t weekNumber(int64_t unixSeconds);
// The Monday a week begins on, as "YYYY-MM-DD".
std::string weekStartDate(int64_t week);

// The week's challenge: a circuit (0 to 3) and a lap count (1 to 5), the same
// on every machine for the same week.
struct Challenge {
    int16_t track = 0;
    int16_t laps = 1;
};
Challenge weeklyChallenge(int64_t week);

// Medals: the gold time is the time at the place of the top 5 % of a board
// (1 on a board of 20 or fewer), silver at the top 20 %, bronze at the top half.
enum class Medal { NONE, BRONZE, SILVER, GOLD };
int64_t medalPlace(Medal medal, int64_t entries);
const char* medalName(Medal medal);  // "gold", "silver", "bronze", "" for none

// How a run's arrival stands to its ticket's issue. Sooner than its own
// length after the ticket it cannot have been driven on it; later than its
// length and the slack (30 s, and 5 s a minute of run) it was paused, held
// back or pasted from elsewhere, and is kept as not timed by the board.
constexpr double TICKET_SLACK_SECONDS = 30.0;
constexpr double TICKET_SLACK_PER_MINUTE = 5.0;
enum class Arrival { TOO_SOON, TIMED, LATE };
Arrival judgeArrival(int64_t issuedMs, int64_t arrivedMs, int32_t runFrames);
// A ticket unused for longer than this (in ms) is spent.
constexpr int64_t TICKET_LIFE_MS = 2 * 3600 * 1000;

// What a submission's signature covers: a fixed prefix, then each part on a
// line of its own (the name, the ticket or "-", the claim, the run's digest
// in hex), so no part can be moved into another.
std::string submissionMessage(const std::string& name, const std::string& ticket, const std::string& claim,
                              const std::string& runDigestHex);

// "1st", "2nd", "3rd", "11th": a rank in words.
std::string ordinal(int64_t n);

// A player's name on the boards: 1 to 15 characters, letters, digits,
// blanks inside, '-', '_' and '.'.
bool isBoardName(const std::string& name);
constexpr size_t MAX_BOARD_NAME = 15;
