// Entry point of the game: the command line, then the shared program over the
// SDL platform.
#include <cstdio>
#include <string>

#include "config/command_line.h"
#include "record/playback.h"
#include "record/recorder.h"
#include "shell/game.h"

int main(int argc, char** argv) {
    CommandLine options;
    std::string error;
    if (parseCommandLine(argc, argv, options, error) != ParseOutcome::RUN) {
        std::fprintf(stderr, "ravolta: %s\nTry 'ravolta --help'.\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(versionText().c_str(), stdout);
        return 0;
    }
    if (!options.playFile.empty()) return playRecordingFile(options.playFile);
    std::string recordError;
    if (!options.recordDir.empty() && !startRecordingInto(options.recordDir, recordError)) {
        std::fprintf(stderr, "ravolta: %s: %s\n", options.recordDir.c_str(), recordError.c_str());
        return 1;
    }
    return runGame();
}
