// ravolta-replay: the game over the scripted platform, driven by a script.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "record/recorder.h"
#include "tools/replay/replay_runner.h"

int main(int argc, char** argv) {
    // Races are recorded only when asked, as in the game.
    const bool record = argc == 5 && std::string(argv[1]) == "--record";
    if (argc != 3 && !record) {
        std::fputs(REPLAY_USAGE, stderr);
        return 2;
    }
    const char* script = argv[record ? 3 : 1];
    const char* outDir = argv[record ? 4 : 2];
    std::string error;
    if (record && !startRecordingInto(argv[2], error)) {
        std::fprintf(stderr, "ravolta-replay: %s: %s\n", argv[2], error.c_str());
        return 2;
    }
    std::ifstream in(script, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "ravolta-replay: cannot read %s\n", script);
        return 2;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const ReplayOutcome outcome = runReplay(text.str(), outDir);
    stopRecording();
    if (!outcome.error.empty()) std::fprintf(stderr, "ravolta-replay: %s: %s\n", script, outcome.error.c_str());
    return outcome.status;
}
