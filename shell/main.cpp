// Entry point of the game: the command line, the player's files, then the
// shared program over the SDL platform.
#include <cstdio>
#include <string>

#include "board/client/board_client.h"
#include "board/client/board_key.h"
#include "config/command_line.h"
#include "config/paths.h"
#include "config/player_files.h"
#include "record/recorder.h"
#include "render/image_utils.h"
#include "shell/base/platform.h"
#include "shell/board_trial.h"
#include "shell/game.h"
#include "shell/time_trial_run.h"
#include "shell/race_export.h"
#include "shell/watch_run.h"

int main(int argc, char** argv) {
    endOnSignals();
    // A player is told of a picture that does not load; tests are not.
    setSayMissingBitmaps(true);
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
    if (!options.exportBoardKey.empty() || !options.importBoardKey.empty()) {
        const std::string data = dataFolderPath();
        std::string problem;
        const bool exporting = !options.exportBoardKey.empty();
        const bool done = data.empty() ? (problem = "no data folder (HOME is not set)", false)
                          : exporting  ? exportBoardKey(data, options.exportBoardKey, problem)
                                       : importBoardKey(data, options.importBoardKey, problem);
        if (!done) {
            std::fprintf(stderr, "ravolta: board key: %s\n", problem.c_str());
            return 1;
        }
        return 0;
    }
    if (!options.playFile.empty()) {
        // A played race may beat a record; it is not the player's, so the
        // records file is left alone.
        options.noRecords = true;
        startPlayerFiles(options);
        if (options.exportFile.empty()) return playRecordingFile(options.playFile);
        // Written headless: no window, no sound device, the bar on the terminal.
        ExportOptions video;
        video.path = options.exportFile;
        video.scale = options.exportScale;
        video.lossless = options.exportLossless;
        return exportRecordingFile(options.playFile, video, stderr);
    }
    if (!options.watchCode.empty()) {
        // Watching takes no records and makes none but the race it keeps.
        options.noRecords = true;
        startPlayerFiles(options);
        ProgramOptions watching;
        const std::string data = dataFolderPath();
        if (!data.empty()) watching.theatreFolder = data + "/recordings";
        watching.recordDir = options.recordDir;
        return watchRaceByCode(options.watchCode, watching);
    }
    ProgramOptions program;
    // A lap to race that would not run again as it was driven is refused
    // before anything else.
    GhostLap ghost;
    if (!options.ghostFile.empty()) {
        std::string ghostError;
        if (!ghostFromRecordingFile(options.ghostFile, ghost, ghostError)) {
            std::fprintf(stderr, "ravolta: %s: %s\n", options.ghostFile.c_str(), ghostError.c_str());
            return 1;
        }
        program.ghost = &ghost;
    }
    startPlayerFiles(options);
    if (!options.recordDir.empty()) {
        Recorder check;
        std::string recordError;
        if (!startRecordingInto(check, options.recordDir, recordError)) {
            std::fprintf(stderr, "ravolta: %s: %s\n", options.recordDir.c_str(), recordError.c_str());
            return 1;
        }
        program.recordDir = options.recordDir;
    }
    // The theatre lists the --record folder, else a folder of the player's own.
    const std::string data = dataFolderPath();
    if (!data.empty()) program.theatreFolder = data + "/recordings";
    // Online from the command line: the connection is made before the first
    // menu and lives until the end (or until the online screen changes it).
    program.host = options.host;
    program.hostPort = options.port;
    program.joinTarget = options.joinTarget;
    program.server = playerOnlineServer();
    // The boards: laps queued by an earlier run go out as soon as the board answers.
    startBoardClient(playerBoardServer(), dataFolderPath());
    setBoardGhostRank(options.boardGhost);
    if (options.boardGhost > 0 && playerBoardServer().empty())
        std::fprintf(stderr, "ravolta: --board-ghost: no board server is set (board_server in the settings)\n");
    const int status = runGame(program);
    stopBoardClient();
    return status;
}
