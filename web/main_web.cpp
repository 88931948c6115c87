// Entry point of the browser build: the game as the desktop runs it, with
// the player's files in the page's persistent storage, every race recorded
// into memory for the page to offer as a download, a recording handed over
// by the page (dropped on it, or named by ?play=) played in place of the
// menu, and the page's benchmark. It calls only the program's own entry
// points; the race-frame probe (web/race_probe.cpp) reads the race's state
// for the page's tests.
#include <cstdlib>
#include <string>

#include "config/command_line.h"
#include "config/player_files.h"
#include "record/playback.h"
#include "record/recorder.h"
#include "render/image_utils.h"
#include "shell/base/platform_web.h"
#include "shell/game.h"
#include "web/race_bench.h"
#include "web/race_probe.h"

namespace {

// The page mounts its persistent storage here before the game starts; the
// player's settings and records are found under it as under a home folder.
constexpr const char* PERSISTENT_HOME = "/persist";
// Races are recorded here, in memory only: the page offers them as downloads.
constexpr const char* RECORDINGS = "/recordings";

CommandLine pageOptions() {
    CommandLine options;
    options.screen = ScreenChoice::WINDOWED;  // only the player can ask for full screen
    return options;
}

int32_t playedFrames = 0;
void countPlayedFrame() {
    ++playedFrames;
    probeRaceFrame();
}

void playGivenRecording(const std::string& path) {
    stopRecording();  // a race played back is not a new race
    CommandLine options = pageOptions();
    // A played race may beat a record; it is not the player's.
    options.noRecords = true;
    startPlayerFiles(options);
    playedFrames = 0;
    webRaceFrameProbe = countPlayedFrame;
    webTell(WebEvent::PLAYBACK_START, 0, 0, path);
    const int status = playRecordingFile(path);
    endPlayerFiles();
    webRaceFrameProbe = probeRaceFrame;
    webTell(WebEvent::PLAYBACK_END, status, playedFrames, path);
}

}  // namespace

int main() {
    sayMissingBitmaps = true;
    setenv("HOME", PERSISTENT_HOME, 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_PICTURES_DIR"}) unsetenv(name);
    webRaceFrameProbe = probeRaceFrame;

    if (webBenchWanted()) {
        webBenchResult(benchRaceFramesJson(webNowMs));
        return 0;
    }
    for (;;) {
        const std::string play = webTakeRecordingToPlay();
        webClearQuit();
        if (!play.empty()) {
            playGivenRecording(play);
        } else {
            std::string error;
            if (!startRecordingInto(RECORDINGS, error)) webTell(WebEvent::GAME_ENDED, 1, 0, error);
            startPlayerFiles(pageOptions());
            const int status = runGame();
            // A recording handed over meanwhile ended the menu or the race:
            // it plays next. Otherwise "Exit!" was chosen.
            if (!webRecordingWaiting()) {
                webTell(WebEvent::GAME_ENDED, status);
                webWaitForRestart();
            }
        }
        resetProgramState();
    }
}
