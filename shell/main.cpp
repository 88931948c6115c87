// Entry point of the game: the command line, the player's files, then the
// shared program over the SDL platform.
#include <cstdio>
#include <string>

#include "config/command_line.h"
#include "config/player_files.h"
#include "render/image_utils.h"
#include "shell/game.h"

int main(int argc, char** argv) {
    // A player is told of a picture that does not load; tests are not.
    sayMissingBitmaps = true;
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
    startPlayerFiles(options);
    return runGame();
}
