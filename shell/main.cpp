// Entry point of the game: the command line, then the shared program over the
// SDL platform.
#include <cstdio>
#include <string>

#include "config/command_line.h"
#include "net/session.h"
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
    // Online: the connection is made before the first menu and lives until the end.
    if (options.host && !startHosting(options.port)) return 1;
    if (!options.joinHost.empty() && !startJoining(options.joinHost, options.port)) return 1;
    const int status = runGame();
    stopNet();
    return status;
}
