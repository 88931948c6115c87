// Writes the board service's seed inputs for fuzz_board: a signed
// submission of a one-lap run as the game's client signs it, a ticket's
// request, a board's query and a lap's address, each in the target's
// layout (the route, the first part's length, the first part, the run).
// Usage: make_board_corpus DIR
#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "board/run_fixture.h"
#include "board_service/submission_http.h"

namespace {

std::string input(uint8_t route, const std::string& first, const std::string& rest) {
    std::string out(1, static_cast<char>(route));
    out += static_cast<char>(first.size() & 0xFF);
    out += static_cast<char>(first.size() >> 8);
    return out + first + rest;
}

bool writeTo(const std::string& dir, const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || sodium_init() < 0) {
        std::fprintf(stderr, "usage: make_board_corpus DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    BoardKeyPair key;
    crypto_sign_seed_keypair(key.publicKey, key.secretKey, reinterpret_cast<const unsigned char*>("ravolta fuzz seed key, 32 bytes!"));
    const Recording run = drivenRun(fixtureConditions(0, 1, 3), 1.0f);
    const std::string bytes = encodeRun(run);
    const Submission s = signedSubmission(key, "Ann", "", bytes, lapsOf(run));
    bool ok = writeTo(dir, "submission", input(0, s.meta.dump(), bytes));
    ok &= writeTo(dir, "ticket", input(1, "{\"circuit\":2,\"laps\":3}", ""));
    ok &= writeTo(dir, "player", input(2, "c1l1", "Ann"));
    ok &= writeTo(dir, "lap", input(3, "1/ghost", ""));
    return ok ? 0 : 1;
}
