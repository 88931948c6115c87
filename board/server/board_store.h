// What the board service keeps and asks of its database: the numbered
// migrations, tickets, names and the first key that claimed each, the laps
// with their runs and ghosts, and the boards (each player's best per board,
// with a count of entries per lap time, so that a rank is a sum over a few
// hundred times rather than a count over a million laps). One transaction
// per submission: it is stored whole or not at all.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "board/server/board_db.h"

// Runs every migration the database has not had, in order; safe when two
// processes start on one database at once.
bool migrateBoardDb(Db& db, std::string& error);
int latestBoardSchema();

// Which board: a circuit (1 to 4), a lap count (0: the endless trial), a
// game version, a device, timed by the server or not, and a span: "all",
// "week" (period: the week's number) or "day" (the day's number).
struct BoardKey {
    int16_t circuit = 1;
    int16_t laps = 1;
    std::string version;
    std::string device = "keyboard";
    bool timed = true;
    std::string span = "all";
    int64_t period = 0;
};

struct BoardEntry {
    int64_t rank = 0;
    std::string name;
    int32_t frames = 0;
    int64_t lap = 0;
    int64_t submittedMs = 0;
};

struct Ticket {
    std::string id;  // 32 hex digits
    int16_t circuit = 1;
    int16_t laps = 1;
    std::string seed;  // 64 hex digits: the generator's four words
    int64_t issuedMs = 0;
};
bool storeTicket(Db& db, const Ticket& ticket, const std::string& address, DbStatus& status);

// A verified run's lap, as it is to be kept.
struct NewLap {
    std::string playerKey;  // hex of the public key
    std::string name;
    std::string version;
    int16_t circuit = 1, laps = 1;
    std::string device;
    bool timed = false;
    int32_t frames = 0;
    std::string splits;
    int32_t lapNumber = 0;
    int32_t runFrames = 0;
    std::string claim;
    std::string ticket;  // "" for none
    std::string seed;    // the run's, in the ticket's hex
    std::string digest;
    int64_t submittedMs = 0;
    const std::string* run = nullptr;  // the run as submitted (the request's)
    std::string ghost;
};

enum class StoreOutcome {
    STORED,
    NAME_TAKEN,
    TICKET_UNKNOWN,
    TICKET_SPENT,
    TICKET_MISMATCH,  // the run's circuit, laps or seed are not the ticket's
    TOO_SOON,         // it arrived sooner after its ticket than its own length
    DUPLICATE,        // this very run is on the boards already
    UNAVAILABLE,
    FAILED,
};
// Spends the ticket, claims the name, keeps the lap and updates its boards
// (all time, its week, its day), all in one transaction. `lap.timed` is set
// from the ticket's arrival; `id` is the new lap's.
StoreOutcome storeLap(Db& db, NewLap& lap, int64_t& id);

// The boards' queries.
DbStatus topEntries(Db& db, const BoardKey& key, int64_t limit, int64_t offset, std::vector<BoardEntry>& out);
// The lap times at each medal's place; 0 where the board has none.
struct MedalTimes {
    int32_t gold = 0, silver = 0, bronze = 0;
};
// A board's count and medals, from its counts per lap time in one query.
DbStatus boardSummary(Db& db, const BoardKey& key, int64_t& count, MedalTimes& medals);
// A player's entry (by key, or by name) with its rank, and the board's
// summary beside it; `found` false when the player has no entry there.
struct Standing {
    bool found = false;
    BoardEntry entry;
    int64_t count = 0;
    MedalTimes medals;
};
DbStatus playerStanding(Db& db, const BoardKey& key, const std::string& playerKey, Standing& out);
DbStatus namedStanding(Db& db, const BoardKey& key, const std::string& name, Standing& out);
// Up to `n` entries either side of the player's, with theirs.
DbStatus entriesAround(Db& db, const BoardKey& key, const BoardEntry& mine, int64_t n, std::vector<BoardEntry>& out);
// The entry at a rank (1 for the first).
DbStatus entryAtRank(Db& db, const BoardKey& key, int64_t rank, BoardEntry& out, bool& found);

struct LapInfo {
    int64_t id = 0;
    std::string name, version, device, claim, splits, ticket;
    int16_t circuit = 1, laps = 1;
    bool timed = false;
    int32_t frames = 0, lapNumber = 0, runFrames = 0;
    int64_t submittedMs = 0;
};
DbStatus lapInfo(Db& db, int64_t id, LapInfo& out, bool& found);
// The lap's ghost (a recording of the lap) or its whole run, as submitted.
DbStatus lapFile(Db& db, int64_t id, bool run, std::string& bytes, bool& found);
// The key a name belongs to ("" when unclaimed).
DbStatus nameOwner(Db& db, const std::string& name, std::string& key);
// Laps stored in all, and those of one name.
DbStatus lapCount(Db& db, int64_t& count);
