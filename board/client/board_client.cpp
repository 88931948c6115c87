// The board client's thread: requests taken in order, each answered into a
// table the game polls; laps signed, written to the queue folder, sent, and
// removed once the service has answered them (accepted, or refused for good);
// libcurl for HTTP, with the protocols, sizes and times bounded.
#include "board/client/board_client.h"

#include <curl/curl.h>
#include <dirent.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "board/board_rules.h"
#include "board/client/board_answers.h"
#include "board/client/board_key.h"

using json = nlohmann::json;

namespace {

constexpr size_t MAX_ANSWER_BYTES = 2u << 20;
constexpr long CONNECT_SECONDS = 5;
constexpr long ANSWER_SECONDS = 20;
constexpr size_t MOST_QUEUED = 500;
constexpr int FIRST_RETRY_SECONDS = 2;
constexpr int LAST_RETRY_SECONDS = 120;

enum class Kind { TICKET, BOARD, GHOST, LAP_FILE, INFO };

struct Request {
    BoardRequestId id = 0;
    Kind kind = Kind::INFO;
    BoardChoice board;
    int32_t limit = 0;
    int64_t rank = 0;
    int64_t lap = 0;
    std::string name;
};

struct PendingRun {
    Recording run;
    std::string name, ticket;
};

struct Client {
    std::string server, folder;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Request> requests;
    std::deque<std::unique_ptr<PendingRun>> runs;  // to be signed and queued
    std::map<BoardRequestId, BoardAnswer> answers;
    std::vector<std::string> news;
    BoardRequestId nextId = 1;
    size_t queued = 0;
    bool stopping = false;
    std::thread thread;
};

std::unique_ptr<Client> client;

// ---- HTTP ----

struct Http {
    int status = 0;
    std::string body;
    std::string problem;  // no answer: why
};

size_t takeBytes(char* data, size_t size, size_t count, void* context) {
    std::string& out = *static_cast<std::string*>(context);
    if (out.size() + size * count > MAX_ANSWER_BYTES) return 0;
    out.append(data, size * count);
    return size * count;
}

struct FormParts {
    const std::string* meta;
    const std::string* run;
};

Http httpCall(const std::string& url, const std::string* postJson, const FormParts* form = nullptr) {
    Http h;
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        h.problem = "cannot start an HTTP request";
        return h;
    }
    curl_mime* mime = nullptr;
    if (form != nullptr) {
        mime = curl_mime_init(curl);
        curl_mimepart* part = curl_mime_addpart(mime);
        curl_mime_name(part, "submission");
        curl_mime_data(part, form->meta->data(), form->meta->size());
        curl_mime_type(part, "application/json");
        part = curl_mime_addpart(mime);
        curl_mime_name(part, "run");
        curl_mime_data(part, form->run->data(), form->run->size());
        curl_mime_type(part, "application/octet-stream");
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, CONNECT_SECONDS);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, ANSWER_SECONDS);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, takeBytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &h.body);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "ravolta");
    curl_slist* headers = nullptr;
    if (postJson != nullptr) {
        headers = curl_slist_append(headers, "Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, postJson->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postJson->size()));
    }
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    h.status = code == CURLE_OK ? static_cast<int>(status) : 0;
    if (code != CURLE_OK)
        h.problem = code == CURLE_OPERATION_TIMEDOUT ? "no answer from the board server"
                    : code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST
                        ? "no board server at " + client->server
                        : std::string("the board server could not be reached: ") + curl_easy_strerror(code);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    curl_mime_free(mime);
    return h;
}

Http httpForm(const std::string& url, const std::string& meta, const std::string& run) {
    const FormParts parts{&meta, &run};
    return httpCall(url, nullptr, &parts);
}

// An answer's body when the request went through (2xx); `problem` otherwise.
bool answered(const Http& h, std::string& problem) {
    if (h.status >= 200 && h.status < 300) return true;
    problem = h.status == 0 ? h.problem : answerProblem(h.status, h.body);
    return false;
}

Http get(const std::string& path) { return httpCall(client->server + path, nullptr); }

void answerTicket(const Request& r, BoardAnswer& a) {
    const std::string body =
        "{\"circuit\":" + std::to_string(r.board.track + 1) + ",\"laps\":" + std::to_string(boardLaps(r.board.laps)) + "}";
    const Http h = httpCall(client->server + "/v1/tickets", &body);
    if (answered(h, a.problem) && readTicket(h.body, r.board, a)) a.state = BoardAnswerState::DONE;
}

bool fetchStanding(const Request& r, BoardAnswer& a) {
    const Http h = get("/v1/boards/player?" + boardQuery(r.board) + "&name=" + urlEscaped(r.name));
    if (!answered(h, a.problem)) return false;
    if (readStanding(h.body, a)) return true;
    a.problem = answerProblem(h.status, "");
    return false;
}

void answerBoard(const Request& r, BoardAnswer& a) {
    const Http h = get("/v1/boards?" + boardQuery(r.board) + "&limit=" + std::to_string(r.limit));
    if (!answered(h, a.problem)) return;
    if (!readBoard(h.body, a)) {
        a.problem = answerProblem(h.status, "");
        return;
    }
    if (!r.name.empty() && !fetchStanding(r, a)) return;
    const Http info = get("/v1/info");
    if (answered(info, a.problem)) readChallenge(info.body, a);
    a.problem.clear();
    a.state = BoardAnswerState::DONE;
}

bool fetchLapFile(int64_t lap, BoardAnswer& a) {
    const Http h = get("/v1/laps/" + std::to_string(lap) + "/ghost");
    if (!answered(h, a.problem)) return false;
    a.lapFile = h.body;
    return true;
}

void answerGhost(const Request& r, BoardAnswer& a) {
    if (r.rank <= 0 && !fetchStanding(r, a)) return;
    const int64_t rank = ghostRank(a, r.rank);
    if (rank == 0) {
        a.problem = "nobody is on this board yet";
        return;
    }
    const Http h = get("/v1/boards/entry?" + boardQuery(r.board) + "&rank=" + std::to_string(rank));
    if (!answered(h, a.problem)) return;
    if (!readEntry(h.body, a)) {
        a.problem = "the board's entry cannot be read";
        return;
    }
    if (fetchLapFile(a.mine.lap, a)) a.state = BoardAnswerState::DONE;
}

void answerLapFile(const Request& r, BoardAnswer& a) {
    if (fetchLapFile(r.lap, a)) a.state = BoardAnswerState::DONE;
}

void answerInfo(BoardAnswer& a) {
    const Http h = get("/v1/info");
    if (answered(h, a.problem) && readChallenge(h.body, a)) a.state = BoardAnswerState::DONE;
}

void answer(const Request& r) {
    BoardAnswer a;
    a.state = BoardAnswerState::FAILED;
    switch (r.kind) {
    case Kind::TICKET: answerTicket(r, a); break;
    case Kind::BOARD: answerBoard(r, a); break;
    case Kind::GHOST: answerGhost(r, a); break;
    case Kind::LAP_FILE: answerLapFile(r, a); break;
    case Kind::INFO: answerInfo(a); break;
    }
    if (a.state == BoardAnswerState::FAILED && a.problem.empty()) a.problem = "the board server did not answer";
    std::lock_guard<std::mutex> hold(client->lock);
    client->answers[r.id] = std::move(a);
}

BoardRequestId ask(Request r) {
    if (!client) return 0;
    std::lock_guard<std::mutex> hold(client->lock);
    r.id = client->nextId++;
    client->answers[r.id] = BoardAnswer{};
    client->requests.push_back(r);
    client->wake.notify_one();
    return r.id;
}

// ---- the queue of laps ----

std::string queueFolder() { return client->folder + "/board-queue"; }

void say(const std::string& line) {
    std::lock_guard<std::mutex> hold(client->lock);
    client->news.push_back(line);
}

bool writeWhole(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out.flush()) {
            ::unlink(temporary.c_str());
            return false;
        }
    }
    return ::rename(temporary.c_str(), path.c_str()) == 0;
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Signed and written to files of its own, whole, before anything is sent.
void queueRun(const PendingRun& p) {
    BoardKeyPair key;
    std::string problem;
    if (!loadOrMakeBoardKey(client->folder, key, problem)) {
        say("Board: the lap cannot be signed: " + problem);
        return;
    }
    const std::string bytes = encodeRun(p.run);
    bool onLine = false;
    const std::vector<FrameLap> laps = timeRunLaps(p.run.start, p.run.frames, onLine);
    json claim = json::array();
    for (const FrameLap& lap : laps) {
        json splits = json::array();
        for (int s = 1; s < MAX_SEGMENTS; ++s) splits.push_back(lap.splits[s]);
        claim.push_back({{"frames", lap.frames}, {"splits", splits}, {"device", lap.pad ? "pad" : "keyboard"}});
    }
    const std::string digest = digestHex(bytes);
    const std::string message = submissionMessage(p.name, p.ticket, claimText(laps), digest);
    json body = {{"name", p.name},
                 {"key", publicKeyBase64(key)},
                 {"ticket", p.ticket.empty() ? json(nullptr) : json(p.ticket)},
                 {"claim", claim},
                 {"signature", signBase64(key, message)}};
    sodium_memzero(key.secretKey, sizeof key.secretKey);
    ::mkdir(queueFolder().c_str(), 0700);
    // The run first, then the part that names it: a queued lap is whole once its .json is there.
    const std::string path = queueFolder() + "/" + digest;
    if (!writeWhole(path + ".run", bytes) || !writeWhole(path + ".json", body.dump())) {
        say("Board: the lap cannot be kept to send: " + queueFolder() + " cannot be written");
        ::unlink((path + ".run").c_str());
    }
}

std::vector<std::string> queuedFiles() {
    std::vector<std::string> files;
    DIR* dir = ::opendir(queueFolder().c_str());
    if (dir == nullptr) return files;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        // A lap whose .json is there is whole (its .run was written first).
        if (name.size() == 69 && name.compare(64, 5, ".json") == 0) files.push_back(queueFolder() + "/" + name);
        if (files.size() >= MOST_QUEUED) break;
    }
    ::closedir(dir);
    std::sort(files.begin(), files.end());
    return files;
}

// Sends one queued lap. True when the service has answered it for good.
bool sendQueued(const std::string& path) {
    const std::string runPath = path.substr(0, path.size() - 5) + ".run";
    const std::string meta = readWhole(path), run = readWhole(runPath);
    const auto forget = [&] {
        ::unlink(path.c_str());
        ::unlink(runPath.c_str());
    };
    if (meta.size() > MAX_ANSWER_BYTES || run.size() > MAX_RUN_BYTES || run.empty()) {
        forget();
        return true;
    }
    const Http h = httpForm(client->server + "/v1/submissions", meta, run);
    // Kept for later: no answer, the service's own trouble, its limits.
    if (h.status == 0 || h.status >= 500 || h.status == 429) return false;
    forget();
    say(submissionNews(h.status, h.body));
    return true;
}

void run() {
    int retry = FIRST_RETRY_SECONDS;
    auto nextSend = std::chrono::steady_clock::now();
    for (;;) {
        Request request;
        std::unique_ptr<PendingRun> pending;
        {
            std::unique_lock<std::mutex> hold(client->lock);
            client->wake.wait_until(hold, nextSend, [] {
                return client->stopping || !client->requests.empty() || !client->runs.empty();
            });
            if (!client->runs.empty()) {
                pending = std::move(client->runs.front());
                client->runs.pop_front();
            } else if (client->stopping) {
                return;
            } else if (!client->requests.empty()) {
                request = client->requests.front();
                client->requests.pop_front();
            }
        }
        if (pending) {
            queueRun(*pending);
            nextSend = std::chrono::steady_clock::now();
            retry = FIRST_RETRY_SECONDS;
        } else if (request.id != 0) {
            answer(request);
        }
        const std::vector<std::string> files = queuedFiles();
        {
            std::lock_guard<std::mutex> hold(client->lock);
            client->queued = files.size() + client->runs.size();
        }
        if (files.empty() || std::chrono::steady_clock::now() < nextSend) {
            if (files.empty()) nextSend = std::chrono::steady_clock::now() + std::chrono::seconds(3600);
            continue;
        }
        if (sendQueued(files.front())) {
            retry = FIRST_RETRY_SECONDS;
        } else {
            nextSend = std::chrono::steady_clock::now() + std::chrono::seconds(retry);
            retry = std::min(LAST_RETRY_SECONDS, retry * 2);
        }
    }
}

}  // namespace

void startBoardClient(const std::string& serverUrl, const std::string& dataFolder) {
    stopBoardClient();
    if (serverUrl.empty() || dataFolder.empty()) return;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    client = std::make_unique<Client>();
    client->server = serverUrl;
    while (!client->server.empty() && client->server.back() == '/') client->server.pop_back();
    client->folder = dataFolder;
    client->thread = std::thread(run);
}

void stopBoardClient() {
    if (!client) return;
    {
        std::lock_guard<std::mutex> hold(client->lock);
        client->stopping = true;
        client->requests.clear();
    }
    client->wake.notify_one();
    client->thread.join();
    client.reset();
}

bool boardClientOn() { return client != nullptr; }

BoardRequestId requestTicket(int16_t track, int16_t laps) {
    Request r;
    r.kind = Kind::TICKET;
    r.board.track = track;
    r.board.laps = laps;
    return ask(r);
}

BoardRequestId requestBoard(const BoardChoice& board, int32_t limit, const std::string& name) {
    Request r;
    r.kind = Kind::BOARD;
    r.board = board;
    r.limit = std::clamp(limit, 1, 100);
    r.name = name;
    return ask(r);
}

BoardRequestId requestGhost(const BoardChoice& board, int64_t rank, const std::string& name) {
    Request r;
    r.kind = Kind::GHOST;
    r.board = board;
    r.rank = rank;
    r.name = name;
    return ask(r);
}

BoardRequestId requestLapFile(int64_t lap) {
    Request r;
    r.kind = Kind::LAP_FILE;
    r.lap = lap;
    return ask(r);
}

BoardRequestId requestInfo() {
    Request r;
    r.kind = Kind::INFO;
    return ask(r);
}

BoardAnswer takeBoardAnswer(BoardRequestId id) {
    if (!client) {
        BoardAnswer a;
        a.state = BoardAnswerState::FAILED;
        a.problem = "no board server is set";
        return a;
    }
    std::lock_guard<std::mutex> hold(client->lock);
    const auto it = client->answers.find(id);
    if (it == client->answers.end()) {
        BoardAnswer a;
        a.state = BoardAnswerState::FAILED;
        a.problem = "no such request";
        return a;
    }
    if (it->second.state == BoardAnswerState::WAITING) return BoardAnswer{};
    BoardAnswer a = std::move(it->second);
    client->answers.erase(it);
    return a;
}

bool submitBoardRun(const Recording& run, const std::string& name, const std::string& ticket, std::string& problem) {
    if (!client) {
        problem = "no board server is set";
        return false;
    }
    if (!isBoardName(name)) {
        problem = "'" + name + "' cannot be a name on the boards (1 to 15 letters, digits, '-', '_', '.')";
        return false;
    }
    auto pending = std::make_unique<PendingRun>();
    pending->run = run;
    pending->name = name;
    pending->ticket = ticket;
    std::lock_guard<std::mutex> hold(client->lock);
    client->runs.push_back(std::move(pending));
    client->wake.notify_one();
    return true;
}

std::vector<std::string> takeBoardNews() {
    std::vector<std::string> lines;
    if (!client) return lines;
    std::lock_guard<std::mutex> hold(client->lock);
    lines.swap(client->news);
    return lines;
}

size_t queuedBoardRuns() {
    if (!client) return 0;
    std::lock_guard<std::mutex> hold(client->lock);
    return client->queued;
}
