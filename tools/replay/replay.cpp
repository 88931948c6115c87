// ravolta-replay: the game over the scripted platform, driven by a script,
// or a recorded race played headless.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "record/recorder.h"
#include "tools/replay/replay_runner.h"

namespace {

// Turns the command line into a script path, an output directory and ReplayOptions, passes the
// script's text to runReplay and returns its status. Three shapes of arguments are accepted, and
// any other prints the usage and returns 2. A script that cannot be read also returns 2, before
// runReplay has created any output.
bool readText(const char* path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "ravolta-replay: cannot read %s\n", path);
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string first = argc > 1 ? argv[1] : "";
    ReplayOptions options;
    const char* script = nullptr;
    const char* outDir = nullptr;
    if (first == "--record" && argc == 5) {
        // Races are recorded only when asked, as in the game.
        options.recordDir = argv[2];
        script = argv[3];
        outDir = argv[4];
        Recorder check;
        std::string error;
        if (!startRecordingInto(check, options.recordDir, error)) {
            std::fprintf(stderr, "ravolta-replay: %s: %s\n", argv[2], error.c_str());
            return 2;
        }
    } else if (first == "--play" && (argc == 4 || argc == 5)) {
        options.playFile = argv[2];
        outDir = argv[3];
        script = argc == 5 ? argv[4] : nullptr;
    } else if (first == "--real-time" && argc == 4) {
        options.realTime = true;
        options.playerFiles = true;
        script = argv[2];
        outDir = argv[3];
    } else if (argc == 3 && first.rfind("--", 0) != 0) {
        script = argv[1];
        outDir = argv[2];
    } else {
        std::fputs(REPLAY_USAGE, stderr);
        return 2;
    }
    std::string text;
    if (script != nullptr && !readText(script, text)) return 2;
    const ReplayOutcome outcome = runReplay(text, outDir, options);
    if (!outcome.error.empty())
        std::fprintf(stderr, "ravolta-replay: %s: %s\n", script != nullptr ? script : options.playFile.c_str(),
                     outcome.error.c_str());
    return outcome.status;
}
