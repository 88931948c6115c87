// A board service of the tests' own: ravolta-board's HTTP server in this
// process on a free loopback port, over a fresh SQLite file (or, when
// RAVOLTA_BOARD_TEST_DB names one, a PostgreSQL database emptied first),
// with a clock the tests move on; plain HTTP calls to it; and submissions
// built as the game's client builds them, to be forged.
#pragma once
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sodium.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "board/board_rules.h"
#include "board/client/board_client.h"
#include "board/client/board_key.h"
#include "board/server/board_store.h"
#include "board/server/http_server.h"
#include "board/run_fixture.h"
#include "board_service/submission_http.h"

using json = nlohmann::json;

inline std::atomic<int64_t> clockShiftMs{0};
inline int64_t testClock() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
               .count() +
           clockShiftMs.load();
}

inline std::string testDatabaseUrl(const std::string& folder) {
    const char* given = std::getenv("RAVOLTA_BOARD_TEST_DB");
    return given != nullptr && given[0] != '\0' ? std::string(given) : folder + "/board.sqlite";
}

// Every table of the schema gone, so each test starts from the first migration.
inline void emptyDatabase(const std::string& url) {
    Db db;
    ASSERT_TRUE(openDb(db, url)) << db.error;
    for (const char* table : {"schema_migrations", "names", "tickets", "lap_files", "laps", "boards", "bests", "board_counts"})
        dbExec(db, std::string("DROP TABLE IF EXISTS ") + table, {});
    closeDb(db);
}

struct HttpReply {
    long status = 0;
    std::string body;
    json j;
};

inline size_t keepReply(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

inline HttpReply http(const std::string& url, const std::string* post = nullptr) {
    HttpReply r;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r.body);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_slist* headers = nullptr;
    if (post != nullptr) {
        headers = curl_slist_append(headers, "Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, post->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post->size()));
    }
    curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &r.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    r.j = json::parse(r.body, nullptr, false);
    return r;
}

struct TestService {
    std::string folder, url, base;
    BoardService service;
    HttpServer server;
    HttpOptions options;
    int64_t (*clock)() = testClock;

    void start(const std::string& name, uint16_t port = 0) {
        folder = (std::filesystem::path(::testing::TempDir()) /
                  ("ravolta-board-" + std::to_string(::getpid()) + "-" + name))
                     .string();
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        url = testDatabaseUrl(folder);
        emptyDatabase(url);
        Db db;
        std::string error;
        ASSERT_TRUE(openDb(db, url)) << db.error;
        ASSERT_TRUE(migrateBoardDb(db, error)) << error;
        closeDb(db);
        initBoardService(service, RAVOLTA_VERSION);
        options.port = port;
        options.connectionTimeout = 2;
        server.clock = clock;
        ASSERT_TRUE(startHttp(server, service, url, options, error)) << error;
        base = "http://127.0.0.1:" + std::to_string(server.port);
    }
    void stop() { stopHttp(server); }
    ~TestService() { stop(); }

    HttpReply get(const std::string& path) const { return http(base + path); }
    HttpReply post(const std::string& path, const std::string& body) const { return http(base + path, &body); }
    HttpReply post(const std::string& path, const json& body) const { return post(path, body.dump()); }
    HttpReply submit(const Submission& submission) const {
        HttpReply r;
        CURL* curl = curl_easy_init();
        r.status = postSubmission(curl, base, submission, r.body);
        curl_easy_cleanup(curl);
        r.j = json::parse(r.body, nullptr, false);
        return r;
    }

    int64_t storedLaps() const {
        Db db;
        int64_t count = -1;
        if (openDb(db, url)) lapCount(db, count);
        closeDb(db);
        return count;
    }
};

// A ticket for `laps` laps of circuit `track` (from 0), and the run driven from it.
struct TicketedRun {
    std::string ticket;
    Recording run;
};
inline TicketedRun driveOnTicket(const TestService& s, int16_t track, int16_t laps, float lapsDriven, float top = 7.0f,
                                 const std::string& name = "Tess") {
    TicketedRun t;
    const HttpReply reply = s.post("/v1/tickets", json{{"circuit", track + 1}, {"laps", boardLaps(laps)}});
    EXPECT_EQ(reply.status, 201) << reply.body;
    t.ticket = reply.j.value("ticket", "");
    RunConditions c;
    c.track = track;
    c.laps = laps;
    const std::string seed = reply.j.value("seed", "");
    for (int w = 0; w < 4 && seed.size() == 64; ++w)
        c.seed.words[w] = std::strtoull(seed.substr(static_cast<size_t>(16 * w), 16).c_str(), nullptr, 16);
    t.run = drivenRun(c, lapsDriven, top, name);
    return t;
}

// The run's length and a second passed on the service's clock.
inline void letTheRunBeDriven(const Recording& run) {
    clockShiftMs += static_cast<int64_t>(run.frames.size()) * 40 + 1000;
}

// A loopback port nothing listens on now (the system's choice, let go).
inline uint16_t freeLoopbackPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(probe);
    return ntohs(a.sin_port);
}

// The game's client stopped however a test ends.
struct ClientStopper {
    ~ClientStopper() { stopBoardClient(); }
};

inline BoardKeyPair freshKey() {
    BoardKeyPair key;
    crypto_sign_keypair(key.publicKey, key.secretKey);
    return key;
}
