// The board service's schema and queries, the same for SQLite and
// PostgreSQL: every value a parameter, every submission one transaction.
#include "board/server/board_store.h"

#include "board/board_rules.h"

namespace {

// Numbered migrations: each runs once, in order, in a transaction of its own.
const std::vector<std::vector<const char*>> MIGRATIONS = {
    {
        "CREATE TABLE names (name TEXT PRIMARY KEY, player_key TEXT NOT NULL, claimed_ms {bigint} NOT NULL)",
        "CREATE TABLE tickets (id TEXT PRIMARY KEY, circuit INTEGER NOT NULL, laps INTEGER NOT NULL, "
        "seed TEXT NOT NULL, issued_ms {bigint} NOT NULL, address TEXT NOT NULL, used_frames INTEGER NOT NULL)",
        "CREATE INDEX tickets_issued ON tickets (issued_ms)",
        "CREATE TABLE laps (id {serial}, player_key TEXT NOT NULL, name TEXT NOT NULL, version TEXT NOT NULL, "
        "circuit INTEGER NOT NULL, laps INTEGER NOT NULL, device TEXT NOT NULL, timed INTEGER NOT NULL, "
        "frames INTEGER NOT NULL, splits TEXT NOT NULL, lap_number INTEGER NOT NULL, run_frames INTEGER NOT NULL, "
        "claim TEXT NOT NULL, ticket TEXT NOT NULL, digest TEXT NOT NULL UNIQUE, submitted_ms {bigint} NOT NULL)",
        "CREATE INDEX laps_player ON laps (player_key)",
        "CREATE TABLE lap_files (lap_id {bigint} PRIMARY KEY, run {blob} NOT NULL, ghost {blob} NOT NULL)",
        "CREATE TABLE boards (id {serial}, circuit INTEGER NOT NULL, laps INTEGER NOT NULL, version TEXT NOT NULL, "
        "device TEXT NOT NULL, timed INTEGER NOT NULL, span TEXT NOT NULL, period {bigint} NOT NULL, "
        "UNIQUE (circuit, laps, version, device, timed, span, period))",
        "CREATE TABLE bests (board_id {bigint} NOT NULL, player_key TEXT NOT NULL, lap_id {bigint} NOT NULL, "
        "frames INTEGER NOT NULL, submitted_ms {bigint} NOT NULL, PRIMARY KEY (board_id, player_key))",
        "CREATE INDEX bests_order ON bests (board_id, frames, submitted_ms, lap_id)",
        "CREATE TABLE board_counts (board_id {bigint} NOT NULL, frames INTEGER NOT NULL, entries {bigint} NOT NULL, "
        "PRIMARY KEY (board_id, frames))",
    },
};

// A recording's end mark: a run's later submission goes on where it stood.
constexpr size_t RUN_END_BYTES = 9;

const char ENTRY_COLUMNS[] = "SELECT l.name, b.frames, b.lap_id, b.submitted_ms FROM bests b JOIN laps l ON l.id = b.lap_id ";
const char ORDER_UP[] = " ORDER BY b.frames, b.submitted_ms, b.lap_id";
const char ORDER_DOWN[] = " ORDER BY b.frames DESC, b.submitted_ms DESC, b.lap_id DESC";

bool fails(DbStatus s) { return s != DbStatus::OK; }

StoreOutcome outcomeOf(DbStatus s) {
    return s == DbStatus::UNAVAILABLE ? StoreOutcome::UNAVAILABLE : StoreOutcome::FAILED;
}

BoardEntry entryOf(const DbRow& row) {
    BoardEntry e;
    e.name = row[0].text;
    e.frames = static_cast<int32_t>(row[1].asInt());
    e.lap = row[2].asInt();
    e.submittedMs = row[3].asInt();
    return e;
}

std::vector<DbValue> keyParams(const BoardKey& k) {
    return {dbInt(k.circuit), dbInt(k.laps), dbText(k.version), dbText(k.device), dbInt(k.timed ? 1 : 0),
            dbText(k.span), dbInt(k.period)};
}

const char BOARD_WHERE[] =
    "circuit = $1 AND laps = $2 AND version = $3 AND device = $4 AND timed = $5 AND span = $6 AND period = $7";

constexpr size_t MOST_BOARD_IDS = 10000;

std::string boardCacheKey(const BoardKey& k) {
    return std::to_string(k.circuit) + "/" + std::to_string(k.laps) + "/" + k.version + "/" + k.device + "/" +
           (k.timed ? "t" : "u") + "/" + k.span + "/" + std::to_string(k.period);
}

// The board's id; 0 when nobody has been on it (which is not kept: another
// process may make it). A board this transaction made is kept only once the
// transaction is over: it may yet be undone.
DbStatus findBoard(Db& db, const BoardKey& key, int64_t& id, bool keep = true) {
    const std::string cached = boardCacheKey(key);
    const auto it = db.boardIds.find(cached);
    if (it != db.boardIds.end()) {
        id = it->second;
        return DbStatus::OK;
    }
    std::vector<DbRow> rows;
    const DbStatus s = dbExec(db, std::string("SELECT id FROM boards WHERE ") + BOARD_WHERE, keyParams(key), &rows);
    id = rows.empty() ? 0 : rows[0][0].asInt();
    if (id > 0 && keep) {
        if (db.boardIds.size() >= MOST_BOARD_IDS) db.boardIds.clear();
        db.boardIds.emplace(cached, id);
    }
    return s;
}

DbStatus makeBoard(Db& db, const BoardKey& key, int64_t& id) {
    DbStatus s = findBoard(db, key, id);
    if (fails(s) || id > 0) return s;
    s = dbExec(db,
               "INSERT INTO boards (circuit, laps, version, device, timed, span, period) "
               "VALUES ($1, $2, $3, $4, $5, $6, $7) ON CONFLICT DO NOTHING",
               keyParams(key));
    return fails(s) ? s : findBoard(db, key, id, false);
}

DbStatus countEntry(Db& db, int64_t board, int32_t frames, int64_t change) {
    return dbExec(db,
                  "INSERT INTO board_counts (board_id, frames, entries) VALUES ($1, $2, $3) "
                  "ON CONFLICT (board_id, frames) DO UPDATE SET entries = board_counts.entries + $3",
                  {dbInt(board), dbInt(frames), dbInt(change)});
}

// The player's best on a board becomes this lap when it is faster (or the
// first); the board's counts follow.
DbStatus keepBest(Db& db, int64_t board, const NewLap& lap, int64_t lapId) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::vector<DbRow> rows;
        // Touching the row locks it until the commit (PostgreSQL); SQLite
        // holds the whole database for the transaction.
        DbStatus s = dbExec(db,
                            "UPDATE bests SET frames = frames WHERE board_id = $1 AND player_key = $2 RETURNING frames",
                            {dbInt(board), dbText(lap.playerKey)}, &rows);
        if (fails(s)) return s;
        if (!rows.empty()) {
            const int32_t old = static_cast<int32_t>(rows[0][0].asInt());
            if (lap.frames >= old) return DbStatus::OK;
            s = dbExec(db,
                       "UPDATE bests SET lap_id = $3, frames = $4, submitted_ms = $5 WHERE board_id = $1 AND "
                       "player_key = $2",
                       {dbInt(board), dbText(lap.playerKey), dbInt(lapId), dbInt(lap.frames), dbInt(lap.submittedMs)});
            if (fails(s)) return s;
            s = countEntry(db, board, old, -1);
            return fails(s) ? s : countEntry(db, board, lap.frames, 1);
        }
        rows.clear();
        s = dbExec(db,
                   "INSERT INTO bests (board_id, player_key, lap_id, frames, submitted_ms) VALUES ($1, $2, $3, $4, $5) "
                   "ON CONFLICT DO NOTHING RETURNING frames",
                   {dbInt(board), dbText(lap.playerKey), dbInt(lapId), dbInt(lap.frames), dbInt(lap.submittedMs)},
                   &rows);
        if (fails(s)) return s;
        if (!rows.empty()) return countEntry(db, board, lap.frames, 1);
        // Another process put the player's first entry there meanwhile.
    }
    return DbStatus::FAILED;
}

// A ticket covers one trial: its first submission, and then each that goes
// on from the one before (the trial's later, faster laps), never one that
// is not longer than what was taken, nor another run on the same seed.
StoreOutcome spendTicket(Db& db, NewLap& lap) {
    if (lap.ticket.empty()) {
        lap.timed = false;
        return StoreOutcome::STORED;
    }
    std::vector<DbRow> rows;
    DbStatus s = dbExec(db,
                        "UPDATE tickets SET used_frames = $2 WHERE id = $1 AND used_frames < $2 AND issued_ms > $3 "
                        "RETURNING circuit, laps, seed, issued_ms",
                        {dbText(lap.ticket), dbInt(lap.runFrames), dbInt(lap.submittedMs - TICKET_LIFE_MS)}, &rows);
    if (fails(s)) return outcomeOf(s);
    if (rows.empty()) {
        s = dbExec(db, "SELECT used_frames FROM tickets WHERE id = $1", {dbText(lap.ticket)}, &rows);
        if (fails(s)) return outcomeOf(s);
        return rows.empty() ? StoreOutcome::TICKET_UNKNOWN : StoreOutcome::TICKET_SPENT;
    }
    const DbRow t = rows[0];
    if (t[0].asInt() != lap.circuit || t[1].asInt() != lap.laps || t[2].text != lap.seed)
        return StoreOutcome::TICKET_MISMATCH;
    rows.clear();
    s = dbExec(db,
               "SELECT f.run FROM laps l JOIN lap_files f ON f.lap_id = l.id WHERE l.ticket = $1 "
               "ORDER BY l.run_frames DESC LIMIT 1",
               {dbText(lap.ticket)}, &rows);
    if (fails(s)) return outcomeOf(s);
    if (!rows.empty()) {
        // The run taken before, less its end mark, begins the new one.
        const std::string& before = rows[0][0].text;
        const size_t kept = before.size() > RUN_END_BYTES ? before.size() - RUN_END_BYTES : 0;
        if (lap.run->compare(0, kept, before, 0, kept) != 0) return StoreOutcome::TICKET_SPENT;
    }
    const Arrival arrival = judgeArrival(t[3].asInt(), lap.submittedMs, lap.runFrames);
    if (arrival == Arrival::TOO_SOON) return StoreOutcome::TOO_SOON;
    lap.timed = arrival == Arrival::TIMED;
    return StoreOutcome::STORED;
}

StoreOutcome claimName(Db& db, const NewLap& lap) {
    DbStatus s = dbExec(db, "INSERT INTO names (name, player_key, claimed_ms) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING",
                        {dbText(lap.name), dbText(lap.playerKey), dbInt(lap.submittedMs)});
    if (fails(s)) return outcomeOf(s);
    std::string owner;
    s = nameOwner(db, lap.name, owner);
    if (fails(s)) return outcomeOf(s);
    return owner == lap.playerKey ? StoreOutcome::STORED : StoreOutcome::NAME_TAKEN;
}

StoreOutcome insertLap(Db& db, const NewLap& lap, int64_t& id) {
    std::vector<DbRow> rows;
    DbStatus s = dbExec(db,
                        "INSERT INTO laps (player_key, name, version, circuit, laps, device, timed, frames, splits, "
                        "lap_number, run_frames, claim, ticket, digest, submitted_ms) VALUES ($1, $2, $3, $4, $5, $6, "
                        "$7, $8, $9, $10, $11, $12, $13, $14, $15) RETURNING id",
                        {dbText(lap.playerKey), dbText(lap.name), dbText(lap.version), dbInt(lap.circuit),
                         dbInt(lap.laps), dbText(lap.device), dbInt(lap.timed ? 1 : 0), dbInt(lap.frames),
                         dbText(lap.splits), dbInt(lap.lapNumber), dbInt(lap.runFrames), dbText(lap.claim),
                         dbText(lap.ticket), dbText(lap.digest), dbInt(lap.submittedMs)},
                        &rows);
    if (s == DbStatus::CONFLICT) return StoreOutcome::DUPLICATE;
    if (fails(s) || rows.empty()) return outcomeOf(s);
    id = rows[0][0].asInt();
    s = dbExec(db, "INSERT INTO lap_files (lap_id, run, ghost) VALUES ($1, $2, $3)",
               {dbInt(id), dbBlob(*lap.run), dbBlob(lap.ghost)});
    return fails(s) ? outcomeOf(s) : StoreOutcome::STORED;
}

StoreOutcome storeInTransaction(Db& db, NewLap& lap, int64_t& id) {
    StoreOutcome o = spendTicket(db, lap);
    if (o == StoreOutcome::STORED) o = claimName(db, lap);
    if (o == StoreOutcome::STORED) o = insertLap(db, lap, id);
    if (o != StoreOutcome::STORED) return o;
    const int64_t seconds = lap.submittedMs / 1000;
    const struct {
        const char* span;
        int64_t period;
    } spans[] = {{"all", 0}, {"week", weekNumber(seconds)}, {"day", dayNumber(seconds)}};
    for (const auto& span : spans) {
        BoardKey key{lap.circuit, lap.laps, lap.version, lap.device, lap.timed, span.span, span.period};
        int64_t board = 0;
        DbStatus s = makeBoard(db, key, board);
        if (!fails(s)) s = keepBest(db, board, lap, id);
        if (fails(s)) return outcomeOf(s);
    }
    return StoreOutcome::STORED;
}

// The counts of a board from its fastest time up, until `until` returns true.
template <typename Until>
DbStatus walkCounts(Db& db, int64_t board, Until until) {
    std::vector<DbRow> rows;
    const DbStatus s = dbExec(db, "SELECT frames, entries FROM board_counts WHERE board_id = $1 AND entries > 0 ORDER BY frames",
                              {dbInt(board)}, &rows);
    int64_t before = 0;
    for (const DbRow& row : rows) {
        const int64_t entries = row[1].asInt();
        if (until(static_cast<int32_t>(row[0].asInt()), before, entries)) break;
        before += entries;
    }
    return s;
}

}  // namespace

int latestBoardSchema() { return static_cast<int>(MIGRATIONS.size()); }

bool migrateBoardDb(Db& db, std::string& error) {
    // Two processes starting at once may both try to make the table; the second tries again.
    DbStatus s = DbStatus::FAILED;
    for (int attempt = 0; attempt < 3 && fails(s); ++attempt)
        s = dbExec(db, dialect(db, "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, "
                                   "applied_ms {bigint} NOT NULL)"),
                   {});
    for (size_t i = 0; i < MIGRATIONS.size() && !fails(s); ++i) {
        const int version = static_cast<int>(i + 1);
        if (fails(s = dbBegin(db))) break;
        // The row is the claim: a second process waits here for the first's commit, then finds it done.
        s = dbExec(db, "INSERT INTO schema_migrations (version, applied_ms) VALUES ($1, $2)", {dbInt(version), dbInt(0)});
        if (s == DbStatus::CONFLICT) {
            dbRollback(db);
            s = DbStatus::OK;
            continue;
        }
        for (const char* statement : MIGRATIONS[i])
            if (!fails(s)) s = dbExec(db, dialect(db, statement), {});
        if (fails(s)) {
            dbRollback(db);
            break;
        }
        s = dbCommit(db);
    }
    if (fails(s)) error = "migrating the database: " + db.error;
    return !fails(s);
}

bool storeTicket(Db& db, const Ticket& t, const std::string& address, DbStatus& status) {
    status = dbExec(db,
                    "INSERT INTO tickets (id, circuit, laps, seed, issued_ms, address, used_frames) VALUES ($1, $2, $3, $4, "
                    "$5, $6, 0)",
                    {dbText(t.id), dbInt(t.circuit), dbInt(t.laps), dbText(t.seed), dbInt(t.issuedMs), dbText(address)});
    // Tickets past their life are of no use to anyone.
    if (!fails(status))
        dbExec(db, "DELETE FROM tickets WHERE issued_ms < $1", {dbInt(t.issuedMs - 2 * TICKET_LIFE_MS)});
    return !fails(status);
}

StoreOutcome storeLap(Db& db, NewLap& lap, int64_t& id) {
    const DbStatus begun = dbBegin(db);
    if (fails(begun)) return outcomeOf(begun);
    const StoreOutcome o = storeInTransaction(db, lap, id);
    if (o != StoreOutcome::STORED) {
        dbRollback(db);
        return o;
    }
    const DbStatus committed = dbCommit(db);
    return fails(committed) ? outcomeOf(committed) : StoreOutcome::STORED;
}

DbStatus topEntries(Db& db, const BoardKey& key, int64_t limit, int64_t offset, std::vector<BoardEntry>& out) {
    out.clear();
    int64_t board = 0;
    DbStatus s = findBoard(db, key, board);
    if (fails(s) || board == 0) return s;
    std::vector<DbRow> rows;
    s = dbExec(db, std::string(ENTRY_COLUMNS) + "WHERE b.board_id = $1" + ORDER_UP + " LIMIT $2 OFFSET $3",
               {dbInt(board), dbInt(limit), dbInt(offset)}, &rows);
    for (const DbRow& row : rows) {
        out.push_back(entryOf(row));
        out.back().rank = offset + static_cast<int64_t>(out.size());
    }
    return s;
}

namespace {

// Count, medals and the entries faster than `frames` (when not 0), from one
// walk over the board's counts.
DbStatus summarize(Db& db, int64_t board, int32_t frames, int64_t& count, MedalTimes& medals, int64_t& faster) {
    std::vector<DbRow> rows;
    const DbStatus s = dbExec(db, "SELECT frames, entries FROM board_counts WHERE board_id = $1 AND entries > 0 ORDER BY frames",
                              {dbInt(board)}, &rows);
    count = faster = 0;
    medals = MedalTimes{};
    for (const DbRow& row : rows) {
        count += row[1].asInt();
        if (row[0].asInt() < frames) faster += row[1].asInt();
    }
    const int64_t places[3] = {medalPlace(Medal::GOLD, count), medalPlace(Medal::SILVER, count),
                               medalPlace(Medal::BRONZE, count)};
    int32_t* times[3] = {&medals.gold, &medals.silver, &medals.bronze};
    int64_t before = 0;
    for (const DbRow& row : rows) {
        before += row[1].asInt();
        for (int m = 0; m < 3; ++m)
            if (*times[m] == 0 && places[m] <= before) *times[m] = static_cast<int32_t>(row[0].asInt());
    }
    return s;
}

}  // namespace

DbStatus boardSummary(Db& db, const BoardKey& key, int64_t& count, MedalTimes& medals) {
    count = 0;
    medals = MedalTimes{};
    int64_t board = 0, faster = 0;
    DbStatus s = findBoard(db, key, board);
    if (fails(s) || board == 0) return s;
    return summarize(db, board, 0, count, medals, faster);
}

DbStatus playerStanding(Db& db, const BoardKey& key, const std::string& playerKey, Standing& out) {
    out = Standing{};
    int64_t board = 0;
    DbStatus s = findBoard(db, key, board);
    if (fails(s) || board == 0) return s;
    std::vector<DbRow> rows;
    s = dbExec(db, std::string(ENTRY_COLUMNS) + "WHERE b.board_id = $1 AND b.player_key = $2",
               {dbInt(board), dbText(playerKey)}, &rows);
    if (fails(s)) return s;
    const int32_t frames = rows.empty() ? 0 : static_cast<int32_t>(rows[0][1].asInt());
    int64_t faster = 0;
    s = summarize(db, board, frames, out.count, out.medals, faster);
    if (fails(s) || rows.empty()) return s;
    out.entry = entryOf(rows[0]);
    std::vector<DbRow> level;
    s = dbExec(db, "SELECT COUNT(*) FROM bests WHERE board_id = $1 AND frames = $2 AND (submitted_ms, lap_id) < ($3, $4)",
               {dbInt(board), dbInt(frames), dbInt(out.entry.submittedMs), dbInt(out.entry.lap)}, &level);
    if (fails(s) || level.empty()) return fails(s) ? s : DbStatus::FAILED;
    out.entry.rank = 1 + faster + level[0][0].asInt();
    out.found = true;
    return s;
}

DbStatus namedStanding(Db& db, const BoardKey& key, const std::string& name, Standing& out) {
    out = Standing{};
    std::string owner;
    const DbStatus s = nameOwner(db, name, owner);
    if (fails(s)) return s;
    if (owner.empty()) return boardSummary(db, key, out.count, out.medals);
    return playerStanding(db, key, owner, out);
}

DbStatus entriesAround(Db& db, const BoardKey& key, const BoardEntry& mine, int64_t n, std::vector<BoardEntry>& out) {
    out.clear();
    int64_t board = 0;
    DbStatus s = findBoard(db, key, board);
    if (fails(s) || board == 0) return s;
    const std::vector<DbValue> params = {dbInt(board), dbInt(mine.frames), dbInt(mine.submittedMs), dbInt(mine.lap),
                                         dbInt(n)};
    std::vector<DbRow> above, below;
    s = dbExec(db,
               std::string(ENTRY_COLUMNS) + "WHERE b.board_id = $1 AND (b.frames, b.submitted_ms, b.lap_id) < ($2, $3, $4)" +
                   ORDER_DOWN + " LIMIT $5",
               params, &above);
    if (!fails(s))
        s = dbExec(db,
                   std::string(ENTRY_COLUMNS) +
                       "WHERE b.board_id = $1 AND (b.frames, b.submitted_ms, b.lap_id) > ($2, $3, $4)" + ORDER_UP +
                       " LIMIT $5",
                   params, &below);
    for (size_t i = above.size(); i-- > 0;) {
        out.push_back(entryOf(above[i]));
        out.back().rank = mine.rank - static_cast<int64_t>(i) - 1;
    }
    out.push_back(mine);
    for (size_t i = 0; i < below.size(); ++i) {
        out.push_back(entryOf(below[i]));
        out.back().rank = mine.rank + static_cast<int64_t>(i) + 1;
    }
    return s;
}

DbStatus entryAtRank(Db& db, const BoardKey& key, int64_t rank, BoardEntry& out, bool& found) {
    found = false;
    int64_t board = 0;
    DbStatus s = findBoard(db, key, board);
    if (fails(s) || board == 0 || rank < 1) return s;
    int32_t frames = -1;
    int64_t within = 0;
    s = walkCounts(db, board, [&](int32_t f, int64_t before, int64_t entries) {
        if (rank > before + entries) return false;
        frames = f;
        within = rank - before - 1;
        return true;
    });
    if (fails(s) || frames < 0) return s;
    std::vector<DbRow> rows;
    s = dbExec(db,
               std::string(ENTRY_COLUMNS) + "WHERE b.board_id = $1 AND b.frames = $2" + ORDER_UP + " LIMIT 1 OFFSET $3",
               {dbInt(board), dbInt(frames), dbInt(within)}, &rows);
    if (fails(s) || rows.empty()) return s;
    out = entryOf(rows[0]);
    out.rank = rank;
    found = true;
    return s;
}

DbStatus lapInfo(Db& db, int64_t id, LapInfo& out, bool& found) {
    std::vector<DbRow> rows;
    const DbStatus s = dbExec(db,
                              "SELECT id, name, version, device, claim, splits, ticket, circuit, laps, timed, frames, "
                              "lap_number, run_frames, submitted_ms FROM laps WHERE id = $1",
                              {dbInt(id)}, &rows);
    found = !fails(s) && !rows.empty();
    if (!found) return s;
    const DbRow& r = rows[0];
    out.id = r[0].asInt();
    out.name = r[1].text;
    out.version = r[2].text;
    out.device = r[3].text;
    out.claim = r[4].text;
    out.splits = r[5].text;
    out.ticket = r[6].text;
    out.circuit = static_cast<int16_t>(r[7].asInt());
    out.laps = static_cast<int16_t>(r[8].asInt());
    out.timed = r[9].asInt() != 0;
    out.frames = static_cast<int32_t>(r[10].asInt());
    out.lapNumber = static_cast<int32_t>(r[11].asInt());
    out.runFrames = static_cast<int32_t>(r[12].asInt());
    out.submittedMs = r[13].asInt();
    return s;
}

DbStatus lapFile(Db& db, int64_t id, bool run, std::string& bytes, bool& found) {
    std::vector<DbRow> rows;
    const DbStatus s = dbExec(db, run ? "SELECT run FROM lap_files WHERE lap_id = $1" : "SELECT ghost FROM lap_files WHERE lap_id = $1",
                              {dbInt(id)}, &rows);
    found = !fails(s) && !rows.empty();
    if (found) bytes = rows[0][0].text;
    return s;
}

DbStatus nameOwner(Db& db, const std::string& name, std::string& key) {
    std::vector<DbRow> rows;
    const DbStatus s = dbExec(db, "SELECT player_key FROM names WHERE name = $1", {dbText(name)}, &rows);
    key = rows.empty() ? std::string() : rows[0][0].text;
    return s;
}

DbStatus lapCount(Db& db, int64_t& count) {
    std::vector<DbRow> rows;
    const DbStatus s = dbExec(db, "SELECT COUNT(*) FROM laps", {}, &rows);
    count = rows.empty() ? 0 : rows[0][0].asInt();
    return s;
}
