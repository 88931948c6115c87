// The web game's board client: the board_client.h of the desktop over the
// page's fetch (web/board_web.js), for the board that serves the page (a
// ravolta-board given --web-game). The page has one thread, so nothing here
// waits: each request is a few fetches in a row, each started by the poll
// that found the one before it answered. A lap to submit goes to the page,
// which keeps it in its storage, signs it with the player's key (WebCrypto's
// Ed25519, made at first use and kept by the page) and sends it, again
// later when the board cannot be reached.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>

#include "board/board_rules.h"
#include "board/client/board_answers.h"
#include "board/client/board_client.h"
#include "board/client/board_key.h"

extern "C" {
// 1 once the page's own address has answered as a board.
int rw_board_start();
int rw_board_present();
// A GET (body null) or a JSON POST of PATH on the page's site: the fetch's id.
int rw_board_fetch(const char* path, const char* body);
// -1 while it runs; 0 when nothing answered; else the HTTP status.
int rw_board_status(int id);
int rw_board_body_size(int id);
// Copies the answer's bytes and forgets the fetch.
void rw_board_body(int id, char* out);
void rw_board_submit(const char* name, const char* ticket, const char* claimText, const char* claimJson,
                     const uint8_t* run, int size);
// The length of the next news line (copied into `out`, at most `capacity`), 0 for none.
int rw_board_news(char* out, int capacity);
int rw_board_queued();
}

namespace {

enum class Kind { TICKET, BOARD, GHOST, LAP_FILE, INFO };

struct WebRequest {
    Kind kind = Kind::INFO;
    BoardChoice board;
    int32_t limit = 0;
    int64_t rank = 0;
    int64_t lap = 0;
    std::string name;
    int step = 0;
    int fetch = 0;
    BoardAnswer answer;
};

bool started = false;
BoardRequestId nextId = 1;
std::map<BoardRequestId, WebRequest> requests;

void begin(WebRequest& r, const std::string& path, const std::string* body = nullptr) {
    r.fetch = rw_board_fetch(path.c_str(), body != nullptr ? body->c_str() : nullptr);
}

void fail(WebRequest& r, const std::string& problem) {
    r.answer.state = BoardAnswerState::FAILED;
    r.answer.problem = problem;
}

// The first fetch of each kind of request.
void startRequest(WebRequest& r) {
    switch (r.kind) {
    case Kind::TICKET: {
        const std::string body = "{\"circuit\":" + std::to_string(r.board.track + 1) +
                                 ",\"laps\":" + std::to_string(boardLaps(r.board.laps)) + "}";
        begin(r, "/v1/tickets", &body);
        break;
    }
    case Kind::BOARD: begin(r, "/v1/boards?" + boardQuery(r.board) + "&limit=" + std::to_string(r.limit)); break;
    case Kind::GHOST:
        if (r.rank > 0) {
            r.step = 1;
            begin(r, "/v1/boards/entry?" + boardQuery(r.board) + "&rank=" + std::to_string(r.rank));
        } else {
            begin(r, "/v1/boards/player?" + boardQuery(r.board) + "&name=" + urlEscaped(r.name));
        }
        break;
    case Kind::LAP_FILE: begin(r, "/v1/laps/" + std::to_string(r.lap) + "/ghost"); break;
    case Kind::INFO: begin(r, "/v1/info"); break;
    }
}

// An answered fetch: read, and the next fetch begun, or the answer done.
void takeStep(WebRequest& r, int status, const std::string& body) {
    BoardAnswer& a = r.answer;
    if (status < 200 || status >= 300) return fail(r, answerProblem(status, body));
    const int step = r.step++;
    switch (r.kind) {
    case Kind::TICKET:
        if (!readTicket(body, r.board, a)) return fail(r, a.problem);
        break;
    case Kind::BOARD:
        if (step == 0) {
            if (!readBoard(body, a)) return fail(r, answerProblem(status, ""));
            if (!r.name.empty()) return begin(r, "/v1/boards/player?" + boardQuery(r.board) + "&name=" + urlEscaped(r.name));
            r.step = 2;
            return begin(r, "/v1/info");
        }
        if (step == 1) {
            readStanding(body, a);
            return begin(r, "/v1/info");
        }
        readChallenge(body, a);
        break;
    case Kind::GHOST:
        if (step == 0) {
            if (!readStanding(body, a)) return fail(r, answerProblem(status, ""));
            const int64_t rank = ghostRank(a, 0);
            if (rank == 0) return fail(r, "nobody is on this board yet");
            return begin(r, "/v1/boards/entry?" + boardQuery(r.board) + "&rank=" + std::to_string(rank));
        }
        if (step == 1) {
            if (!readEntry(body, a)) return fail(r, "the board's entry cannot be read");
            return begin(r, "/v1/laps/" + std::to_string(a.mine.lap) + "/ghost");
        }
        a.lapFile = body;
        break;
    case Kind::LAP_FILE: a.lapFile = body; break;
    case Kind::INFO:
        if (!readChallenge(body, a)) return fail(r, answerProblem(status, ""));
        break;
    }
    r.fetch = 0;
    a.state = BoardAnswerState::DONE;
}

void advance(WebRequest& r) {
    while (r.answer.state == BoardAnswerState::WAITING && r.fetch != 0) {
        const int status = rw_board_status(r.fetch);
        if (status < 0) return;
        std::string body(static_cast<size_t>(rw_board_body_size(r.fetch)), '\0');
        rw_board_body(r.fetch, body.data());
        r.fetch = 0;
        if (status == 0) return fail(r, "no answer from the board server");
        takeStep(r, status, body);
    }
}

BoardRequestId ask(WebRequest r) {
    if (!boardClientOn()) return 0;
    const BoardRequestId id = nextId++;
    WebRequest& stored = requests[id] = std::move(r);
    startRequest(stored);
    return id;
}

}  // namespace

void startBoardClient(const std::string&, const std::string&) { started = rw_board_start() != 0; }
void stopBoardClient() { started = false; }
bool boardClientOn() { return started && rw_board_present() != 0; }

BoardRequestId requestTicket(int16_t track, int16_t laps) {
    WebRequest r;
    r.kind = Kind::TICKET;
    r.board.track = track;
    r.board.laps = laps;
    return ask(std::move(r));
}

BoardRequestId requestBoard(const BoardChoice& board, int32_t limit, const std::string& name) {
    WebRequest r;
    r.kind = Kind::BOARD;
    r.board = board;
    r.limit = limit < 1 ? 1 : limit > 100 ? 100 : limit;
    r.name = name;
    return ask(std::move(r));
}

BoardRequestId requestGhost(const BoardChoice& board, int64_t rank, const std::string& name) {
    WebRequest r;
    r.kind = Kind::GHOST;
    r.board = board;
    r.rank = rank;
    r.name = name;
    return ask(std::move(r));
}

BoardRequestId requestLapFile(int64_t lap) {
    WebRequest r;
    r.kind = Kind::LAP_FILE;
    r.lap = lap;
    return ask(std::move(r));
}

BoardRequestId requestInfo() {
    WebRequest r;
    r.kind = Kind::INFO;
    return ask(std::move(r));
}

BoardAnswer takeBoardAnswer(BoardRequestId id) {
    const auto it = requests.find(id);
    if (it == requests.end()) {
        BoardAnswer a;
        a.state = BoardAnswerState::FAILED;
        a.problem = boardClientOn() ? "no such request" : "no board serves this page";
        return a;
    }
    advance(it->second);
    if (it->second.answer.state == BoardAnswerState::WAITING) return BoardAnswer{};
    BoardAnswer a = std::move(it->second.answer);
    requests.erase(it);
    return a;
}

bool submitBoardRun(const Recording& run, const std::string& name, const std::string& ticket, std::string& problem) {
    if (!boardClientOn()) {
        problem = "no board serves this page";
        return false;
    }
    if (!isBoardName(name)) {
        problem = "'" + name + "' cannot be a name on the boards (1 to 15 letters, digits, '-', '_', '.')";
        return false;
    }
    const std::string bytes = encodeRun(run);
    bool onLine = false;
    const std::vector<FrameLap> laps = timeRunLaps(run.start, run.frames, onLine);
    nlohmann::json claim = nlohmann::json::array();
    for (const FrameLap& lap : laps) {
        nlohmann::json splits = nlohmann::json::array();
        for (int s = 1; s < MAX_SEGMENTS; ++s) splits.push_back(lap.splits[s]);
        claim.push_back({{"frames", lap.frames}, {"splits", splits}, {"device", lap.pad ? "pad" : "keyboard"}});
    }
    rw_board_submit(name.c_str(), ticket.c_str(), claimText(laps).c_str(), claim.dump().c_str(),
                    reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    return true;
}

std::vector<std::string> takeBoardNews() {
    std::vector<std::string> lines;
    char line[512];
    for (int n; (n = rw_board_news(line, sizeof line)) > 0;) lines.emplace_back(line, static_cast<size_t>(n));
    return lines;
}

size_t queuedBoardRuns() { return static_cast<size_t>(rw_board_queued()); }

bool exportBoardKey(const std::string&, const std::string&, std::string& problem) {
    problem = "the web game keeps its key in the page's storage";
    return false;
}

bool importBoardKey(const std::string&, const std::string&, std::string& problem) {
    problem = "the web game keeps its key in the page's storage";
    return false;
}
