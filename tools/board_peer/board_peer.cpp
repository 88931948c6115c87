// board_peer: a player of the boards without a window, for the scripts and
// the benchmarks. It drives time-trial runs in the simulation alone (the
// tests' plain driver, or a tool computing in real time would do the same)
// and sends them the way the game does: signed with a key of its own, with
// or without a ticket, through the game's own client or, for the load,
// through many connections at once.
//
//   board_peer submit URL NAME KEY_DIR [SEED [LAPS [CIRCUIT]]]   one run, no ticket; prints the lap id
//   board_peer trial URL NAME KEY_DIR [PACE [LAPS [CIRCUIT]]]    a timed run: a ticket, the run from its
//                                                  seed, sent once it could have been driven
//   board_peer race URL NAME KEY_DIR COUNT [SEED]   COUNT runs in a row, one lap id a line as accepted
//   board_peer claim URL1 URL2 NAME                two keys claim NAME at once, one at each service
//   board_peer seen URL LAP                        exits 0 when lap LAP is on URL's boards
//   board_peer load URL COUNT CONNECTIONS          COUNT signed runs at once: submissions a second
#include <curl/curl.h>
#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "board/board_rules.h"
#include "board/client/board_client.h"
#include "board/client/board_key.h"
#include "board/run_fixture.h"
#include "board_service/submission_http.h"

using json = nlohmann::json;

namespace {

Submission submission(const BoardKeyPair& key, const std::string& name, const Recording& run) {
    return signedSubmission(key, name, "", encodeRun(run), lapsOf(run));
}

// A run's seed picks its driver's top speed too, so runs differ in time.
Recording runOf(uint64_t seed, int16_t laps, int16_t track, const std::string& name) {
    return drivenRun(fixtureConditions(track, laps, seed), laps, 6.0f + static_cast<float>(seed % 16) * 0.125f, name);
}

int submitOne(const std::string& url, const std::string& name, const std::string& folder, uint64_t seed, int16_t laps,
              int16_t track) {
    BoardKeyPair key;
    std::string problem;
    if (!loadOrMakeBoardKey(folder, key, problem)) {
        std::fprintf(stderr, "board_peer: %s\n", problem.c_str());
        return 1;
    }
    CURL* curl = curl_easy_init();
    std::string reply;
    const long status = postSubmission(curl, url, submission(key, name, runOf(seed, laps, track, name)), reply);
    curl_easy_cleanup(curl);
    const json j = json::parse(reply, nullptr, false);
    if (status != 201) {
        std::fprintf(stderr, "board_peer: %ld %s\n", status, reply.c_str());
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(j.value("lap", 0LL)));
    return 0;
}

// A timed run: a ticket, the run driven from its seed, sent once it could
// have been driven (its length after the ticket).
int trial(const std::string& url, const std::string& name, const std::string& folder, uint64_t pace, int16_t laps,
          int16_t track) {
    BoardKeyPair key;
    std::string problem, reply;
    if (!loadOrMakeBoardKey(folder, key, problem)) {
        std::fprintf(stderr, "board_peer: %s\n", problem.c_str());
        return 1;
    }
    CURL* curl = curl_easy_init();
    const std::string ask = "{\"circuit\":" + std::to_string(track + 1) + ",\"laps\":" + std::to_string(laps) + "}";
    curl_easy_setopt(curl, CURLOPT_URL, (url + "/v1/tickets").c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, ask.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepReplyBytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    const bool asked = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_cleanup(curl);
    const json ticket = json::parse(reply, nullptr, false);
    const std::string seed = asked && ticket.is_object() ? ticket.value("seed", "") : "";
    if (seed.size() != 64) {
        std::fprintf(stderr, "board_peer: no ticket: %s\n", reply.c_str());
        return 1;
    }
    RunConditions c;
    c.track = track;
    c.laps = raceLaps(laps);
    for (int w = 0; w < 4; ++w) c.seed.words[w] = std::strtoull(seed.substr(static_cast<size_t>(16 * w), 16).c_str(), nullptr, 16);
    const float whole = laps == 0 ? 2.0f : static_cast<float>(laps);
    const Recording run = drivenRun(c, whole, 6.0f + static_cast<float>(pace % 16) * 0.125f, name);
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int64_t>(run.frames.size()) * 40 + 200));
    curl = curl_easy_init();
    const long status =
        postSubmission(curl, url, signedSubmission(key, name, ticket.value("ticket", ""), encodeRun(run), lapsOf(run)), reply);
    curl_easy_cleanup(curl);
    if (status != 201) {
        std::fprintf(stderr, "board_peer: %ld %s\n", status, reply.c_str());
        return 1;
    }
    std::printf("%s\n", reply.c_str());
    return 0;
}

int race(const std::string& url, const std::string& name, const std::string& folder, int count, uint64_t firstSeed) {
    BoardKeyPair key;
    std::string problem;
    if (!loadOrMakeBoardKey(folder, key, problem)) return 1;
    CURL* curl = curl_easy_init();
    for (int i = 0; i < count; ++i) {
        std::string reply;
        const long status =
            postSubmission(curl, url, submission(key, name, runOf(firstSeed + static_cast<uint64_t>(i), 1, 0, name)), reply);
        if (status == 0) break;  // the service is gone
        if (status == 201) {
            std::printf("%lld\n", static_cast<long long>(json::parse(reply, nullptr, false).value("lap", 0LL)));
            std::fflush(stdout);
        }
    }
    curl_easy_cleanup(curl);
    return 0;
}

int claim(const std::string& first, const std::string& second, const std::string& name) {
    BoardKeyPair keys[2];
    for (BoardKeyPair& k : keys) crypto_sign_keypair(k.publicKey, k.secretKey);
    const Submission bodies[2] = {submission(keys[0], name, runOf(1, 1, 1, name)),
                                  submission(keys[1], name, runOf(2, 1, 1, name))};
    long statuses[2] = {0, 0};
    std::atomic<bool> go{false};
    std::thread threads[2];
    for (int i = 0; i < 2; ++i)
        threads[i] = std::thread([&, i] {
            CURL* curl = curl_easy_init();
            std::string reply;
            while (!go) std::this_thread::yield();
            statuses[i] = postSubmission(curl, i == 0 ? first : second, bodies[i], reply);
            curl_easy_cleanup(curl);
        });
    go = true;
    for (std::thread& t : threads) t.join();
    std::printf("%ld %ld\n", statuses[0], statuses[1]);
    return (statuses[0] == 201) != (statuses[1] == 201) && (statuses[0] == 403 || statuses[1] == 403) ? 0 : 1;
}

int seen(const std::string& url, const std::string& lap) {
    CURL* curl = curl_easy_init();
    std::string reply;
    curl_easy_setopt(curl, CURLOPT_URL, (url + "/v1/laps/" + lap).c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepReplyBytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    long status = 0;
    if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return status == 200 ? 0 : 1;
}

int load(const std::string& url, int count, int connections) {
    // Made first, so that the figure is the service's alone.
    std::vector<Submission> bodies;
    const int distinct = std::min(count, 200);
    std::vector<Recording> runs;
    for (int i = 0; i < distinct; ++i) runs.push_back(runOf(static_cast<uint64_t>(i), 1, static_cast<int16_t>(i % 4), "Load"));
    for (int i = 0; i < count; ++i) {
        BoardKeyPair key;
        crypto_sign_keypair(key.publicKey, key.secretKey);
        // Each its own run: the same bytes twice would be one run sent twice.
        Recording run = runs[static_cast<size_t>(i % distinct)];
        // Names of this load alone: another load on the same board has its own keys.
        char name[16];
        std::snprintf(name, sizeof name, "L%d-%d", static_cast<int>(::getpid() % 10000), i % 100000);
        run.names.cars[0] = name;
        bodies.push_back(submission(key, name, run));
    }
    std::atomic<int> next{0}, accepted{0}, refused{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < connections; ++c)
        threads.emplace_back([&] {
            CURL* curl = curl_easy_init();
            std::string reply;
            for (int i; (i = next++) < count;) {
                if (postSubmission(curl, url, bodies[static_cast<size_t>(i)], reply) == 201) ++accepted;
                else ++refused;
            }
            curl_easy_cleanup(curl);
        });
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("submissions %d accepted %d refused %d seconds %.3f per_second %.0f bytes_each %zu\n", count,
                accepted.load(), refused.load(), seconds, accepted / seconds, bodies.empty() ? 0 : bodies[0].run.size() + bodies[0].meta.dump().size());
    return refused == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (sodium_init() < 0) return 1;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string mode = argc > 1 ? argv[1] : "";
    const auto arg = [&](int i, const char* otherwise) { return i < argc ? std::string(argv[i]) : std::string(otherwise); };
    if (mode == "submit" && argc >= 5)
        return submitOne(argv[2], argv[3], argv[4], std::strtoull(arg(5, "1").c_str(), nullptr, 10),
                         static_cast<int16_t>(std::atoi(arg(6, "1").c_str())),
                         static_cast<int16_t>(std::atoi(arg(7, "1").c_str()) - 1));
    if (mode == "trial" && argc >= 5)
        return trial(argv[2], argv[3], argv[4], std::strtoull(arg(5, "1").c_str(), nullptr, 10),
                     static_cast<int16_t>(std::atoi(arg(6, "1").c_str())),
                     static_cast<int16_t>(std::atoi(arg(7, "1").c_str()) - 1));
    if (mode == "race" && argc >= 6)
        return race(argv[2], argv[3], argv[4], std::atoi(argv[5]), std::strtoull(arg(6, "1000").c_str(), nullptr, 10));
    if (mode == "claim" && argc == 5) return claim(argv[2], argv[3], argv[4]);
    if (mode == "seen" && argc == 4) return seen(argv[2], argv[3]);
    if (mode == "load" && argc == 5) return load(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    std::fprintf(stderr,
                 "usage: board_peer submit URL NAME KEY_DIR [SEED [LAPS [CIRCUIT]]]\n"
                 "       board_peer trial URL NAME KEY_DIR [PACE [LAPS [CIRCUIT]]]\n"
                 "       board_peer race URL NAME KEY_DIR COUNT [SEED]\n"
                 "       board_peer claim URL1 URL2 NAME\n"
                 "       board_peer seen URL LAP\n"
                 "       board_peer load URL COUNT CONNECTIONS\n");
    return 2;
}
