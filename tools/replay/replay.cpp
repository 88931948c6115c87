// ravolta-replay: the game over the scripted platform, driven by a script.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "tools/replay/replay_runner.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs(REPLAY_USAGE, stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "ravolta-replay: cannot read %s\n", argv[1]);
        return 2;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const ReplayOutcome outcome = runReplay(text.str(), argv[2]);
    if (!outcome.error.empty()) std::fprintf(stderr, "ravolta-replay: %s: %s\n", argv[1], outcome.error.c_str());
    return outcome.status;
}
