// The board service's answers, without sockets: a request (method, path,
// query, body, the peer's address, the time) in, a response out. Every
// size is bounded before use, every refusal is a JSON answer with a code and
// plain words, and nothing of a refused request is stored. The HTTP server
// (board/server/http_server.cpp) only carries requests to this and back.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "board/server/board_db.h"

// The largest request body taken: a run and its submission, and of that the
// submission's JSON part.
constexpr size_t MAX_BODY_BYTES = 1088 * 1024;
constexpr size_t MAX_SUBMISSION_JSON = 64 * 1024;

struct BoardLimits {
    // Per minute; a request beyond its bucket is answered 429.
    int32_t submissionsPerKey = 30;
    int32_t submissionsPerAddress = 60;
    int32_t ticketsPerAddress = 60;
    int32_t readsPerAddress = 1200;
};

// Token buckets by name ("s:KEY", "a:ADDRESS"...), bounded in number.
struct RateBuckets {
    struct Bucket {
        double tokens = 0;
        int64_t lastMs = 0;
    };
    std::mutex lock;
    std::unordered_map<std::string, Bucket> buckets;
};

struct BoardService {
    std::vector<std::string> knownVersions;  // whose rules this build holds: its own
    std::string ownVersion;
    BoardLimits limits;
    RateBuckets rates;
    std::string webGameDir;  // served under /play/ when set
    std::string pageHtml;    // the board page
    std::string pageScript;  // and its script
};

struct BoardRequest {
    std::string method;  // "GET", "POST", ...
    std::string path;
    std::map<std::string, std::string> query;
    std::string body;
    // The parts of a multipart/form-data body, by name (a submission's
    // "submission" JSON and its "run"); `formError` when it was not one.
    std::map<std::string, std::string> form;
    bool isForm = false;
    std::string address;  // the peer's
    int64_t nowMs = 0;    // wall clock, ms since 1970
};

struct BoardResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::map<std::string, std::string> headers;
};

void initBoardService(BoardService& service, const std::string& version);
BoardResponse handleBoardRequest(BoardService& service, Db& db, const BoardRequest& request);
// An error answer: {"error": CODE, "message": WORDS}.
BoardResponse boardError(int status, const std::string& code, const std::string& message);
