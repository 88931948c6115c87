// Fuzz target: ravolta-board's routes without sockets, over an SQLite
// database in memory. The input's first byte picks the request (a
// submission, a ticket, a board's query, a lap), the next two the length of
// its first part (a submission's JSON, a ticket's body, a query), the rest
// its run. Invariants: a submission is accepted only when its run verifies
// as claimed, and a refused request stores nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/board_run.h"
#include "board/server/board_api.h"
#include "board/server/board_store.h"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_board: %s\n", what);
    std::abort();
}

Db& database() {
    static Db db;
    static bool ready = false;
    if (!ready) {
        std::string error;
        check(openDb(db, ":memory:") && migrateBoardDb(db, error), "the database cannot be made");
        ready = true;
    }
    return db;
}

int64_t laps(Db& db) {
    int64_t n = -1;
    lapCount(db, n);
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static BoardService service;
    static bool started = false;
    if (!started) {
        initBoardService(service, RAVOLTA_VERSION_FOR_FUZZ);
        service.limits = BoardLimits{0, 0, 0, 0};
        started = true;
    }
    Db& db = database();
    const size_t firstLength = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8;
    const size_t split = 3 + (firstLength < size - 3 ? firstLength : size - 3);
    const std::string first(reinterpret_cast<const char*>(data + 3), split - 3);
    const std::string rest(reinterpret_cast<const char*>(data + split), size - split);
    BoardRequest r;
    r.address = "127.0.0.1";
    r.nowMs = 1'800'000'000'000;
    switch (data[0] % 4) {
    case 0:
        r.method = "POST";
        r.path = "/v1/submissions";
        r.isForm = true;
        r.form = {{"submission", first}, {"run", rest}};
        break;
    case 1:
        r.method = "POST";
        r.path = "/v1/tickets";
        r.body = first;
        break;
    case 2:
        r.method = "GET";
        r.path = "/v1/boards/player";
        for (size_t at = 0; at + 1 < first.size(); at += 2)
            r.query[std::string(1, first[at])] = std::string(1, first[at + 1]);
        r.query["name"] = rest.substr(0, 20);
        break;
    default:
        r.method = "GET";
        r.path = "/v1/laps/" + first;
        break;
    }
    const int64_t before = laps(db);
    const BoardResponse answer = handleBoardRequest(service, db, r);
    const int64_t after = laps(db);
    if (r.path == "/v1/submissions" && answer.status == 201) {
        VerifiedRun verified;
        std::vector<FrameLap> none;
        const RunFault fault = verifyRun(reinterpret_cast<const uint8_t*>(rest.data()), rest.size(), service.knownVersions,
                                         none, verified);
        check(fault == RunFault::WRONG_CLAIM || fault == RunFault::NONE, "an accepted run does not verify");
        check(after == before + 1, "an accepted lap is not stored once");
    } else {
        check(after == before, "a refused request stored a lap");
    }
    check(!answer.body.empty(), "an answer without a body");
    return 0;
}
