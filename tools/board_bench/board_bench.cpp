// board_bench: the board service's figures, for make board-bench
// (tests/board_service/board_measure.sh).
//
//   board_bench verify [ROUNDS]       a three-lap run verified (decoded, checked, run again): median µs
//   board_bench fill URL LAPS         a board of LAPS laps, one per player, straight into the database
//   board_bench query URL [ROUNDS]    top 100, a rank, the entries around it, count and medals: median and
//                                     99th-percentile ms of each on that board
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "board/board_run.h"
#include "board/run_fixture.h"
#include "board/server/board_db.h"
#include "board/server/board_store.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

struct Figure {
    double median = 0, p99 = 0;
};
Figure figureOf(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return Figure{ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

int verify(int rounds) {
    const Recording run = drivenRun(fixtureConditions(0, 3), 3.0f);
    const std::string bytes = encodeRun(run);
    const std::vector<FrameLap> laps = lapsOf(run);
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        VerifiedRun out;
        const auto start = Clock::now();
        const RunFault fault = verifyBytes(bytes, laps, out);
        ms.push_back(since(start));
        if (fault != RunFault::NONE) {
            std::fprintf(stderr, "board_bench: the run is refused: %s\n", runFaultText(fault));
            return 1;
        }
    }
    const Figure f = figureOf(ms);
    std::printf("verify three_laps frames %zu bytes %zu median_ms %.3f p99_ms %.3f\n", run.frames.size(), bytes.size(),
                f.median, f.p99);
    return 0;
}

bool run(Db& db, const std::string& sql, const std::vector<DbValue>& params = {}) {
    if (dbExec(db, sql, params) == DbStatus::OK) return true;
    std::fprintf(stderr, "board_bench: %s\n  %s\n", db.error.c_str(), sql.c_str());
    return false;
}

// One board (circuit 1, 3 laps, keyboard, all time) of `laps` players, with
// times spread over ten seconds: the laps, their players' names, the bests
// and the counts as the service keeps them.
int fill(const std::string& url, int64_t laps) {
    Db db;
    std::string error;
    if (!openDb(db, url) || !migrateBoardDb(db, error)) {
        std::fprintf(stderr, "board_bench: %s %s\n", db.error.c_str(), error.c_str());
        return 1;
    }
    const auto start = Clock::now();
    const std::string series = "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < $1) ";
    const std::vector<DbValue> n = {dbInt(laps)};
    const bool ok =
        dbBegin(db) == DbStatus::OK &&
        run(db, "INSERT INTO boards (circuit, laps, version, device, timed, span, period) VALUES (1, 3, '" RAVOLTA_VERSION
                "', 'keyboard', 1, 'all', 0)") &&
        run(db,
            series + "INSERT INTO laps (player_key, name, version, circuit, laps, device, timed, frames, splits, "
                     "lap_number, run_frames, claim, ticket, digest, submitted_ms) SELECT 'k' || i, 'P' || i, '" RAVOLTA_VERSION
                     "', 1, 3, 'keyboard', 1, 900 + ((i % 1000) * 7919) % 250, '', 2, 3000, '', '', 'd' || i, i FROM s",
            n) &&
        run(db, series + "INSERT INTO names (name, player_key, claimed_ms) SELECT 'P' || i, 'k' || i, i FROM s", n) &&
        run(db,
            "INSERT INTO bests (board_id, player_key, lap_id, frames, submitted_ms) SELECT (SELECT MAX(id) FROM boards), "
            "player_key, id, frames, submitted_ms FROM laps") &&
        run(db,
            "INSERT INTO board_counts (board_id, frames, entries) SELECT board_id, frames, COUNT(*) FROM bests GROUP BY "
            "board_id, frames") &&
        dbCommit(db) == DbStatus::OK;
    if (!ok) return 1;
    if (db.kind == DbKind::POSTGRES) run(db, "ANALYZE");
    else run(db, "ANALYZE");
    std::printf("fill laps %lld seconds %.1f\n", static_cast<long long>(laps), since(start) / 1000.0);
    closeDb(db);
    return 0;
}

int query(const std::string& url, int rounds) {
    Db db;
    if (!openDb(db, url)) {
        std::fprintf(stderr, "board_bench: %s\n", db.error.c_str());
        return 1;
    }
    BoardKey key{1, 3, RAVOLTA_VERSION, "keyboard", true, "all", 0};
    int64_t count = 0;
    MedalTimes summary;
    boardSummary(db, key, count, summary);
    std::vector<double> top, rank, around, medals;
    for (int i = 0; i < rounds; ++i) {
        std::vector<BoardEntry> entries;
        auto start = Clock::now();
        topEntries(db, key, 100, 0, entries);
        top.push_back(since(start));
        // Players from every part of the board.
        char name[32];
        std::snprintf(name, sizeof name, "P%lld",
                      static_cast<long long>(1 + (static_cast<int64_t>(i) * 104729) % std::max<int64_t>(1, count)));
        Standing standing;
        start = Clock::now();
        namedStanding(db, key, name, standing);
        rank.push_back(since(start));
        const BoardEntry mine = standing.entry;
        if (!standing.found || entries.size() != 100) {
            std::fprintf(stderr, "board_bench: %s is not on the board (%zu entries)\n", name, entries.size());
            return 1;
        }
        start = Clock::now();
        entriesAround(db, key, mine, 5, entries);
        around.push_back(since(start));
        int64_t n = 0;
        MedalTimes m;
        start = Clock::now();
        boardSummary(db, key, n, m);
        medals.push_back(since(start));
    }
    const char* kind = db.kind == DbKind::POSTGRES ? "postgresql" : "sqlite";
    const struct {
        const char* what;
        std::vector<double>* ms;
    } figures[] = {{"top100", &top}, {"rank", &rank}, {"around5", &around}, {"count_and_medals", &medals}};
    for (const auto& f : figures) {
        const Figure fig = figureOf(*f.ms);
        std::printf("query %s laps %lld %s median_ms %.3f p99_ms %.3f\n", kind, static_cast<long long>(count), f.what,
                    fig.median, fig.p99);
    }
    closeDb(db);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "verify") return verify(argc > 2 ? std::atoi(argv[2]) : 2000);
    if (mode == "fill" && argc == 4) return fill(argv[2], std::atoll(argv[3]));
    if (mode == "query" && argc >= 3) return query(argv[2], argc > 3 ? std::atoi(argv[3]) : 200);
    std::fprintf(stderr,
                 "usage: board_bench verify [ROUNDS]\n"
                 "       board_bench fill URL LAPS\n"
                 "       board_bench query URL [ROUNDS]\n");
    return 2;
}
