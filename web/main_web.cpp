// Entry point of the browser build: the game as the desktop runs it, with
// the player's files in the page's persistent storage, every race recorded
// into memory for the page to offer as a download, a recording handed over
// by the page (dropped on it, or named by ?play=) played in place of the
// menu, a race joined at once from an address with ?join=CODE or watched
// with ?watch=CODE, the board that serves the page (when one does), and the
// page's benchmark. Each race frame is seen through the
// program's own hooks: counted while a recording plays, and handed to the
// page's tests as the scripted runner writes it, when the page asks.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/client/board_client.h"
#include "config/command_line.h"
#include "config/player_files.h"
#include "net/online_race.h"
#include "net/session.h"
#include "record/frame_json.h"
#include "render/image_utils.h"
#include "shell/base/platform.h"
#include "shell/base/platform_web.h"
#include "shell/game.h"
#include "web/race_bench.h"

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

// What the entry keeps of the frames of one run of the game or of a playback.
struct FrameWatch {
    bool probe = false;  // the page asked for every frame's state
    int32_t frames = 0;
};

void watchFrame(void* context, const RaceFrameReport& report) {
    FrameWatch& watch = *static_cast<FrameWatch*>(context);
    ++watch.frames;
    if (!watch.probe) return;
    const FrameFigures figures{report.race->frameCounter,      timerSeconds(),
                               report.audioClock,              report.soundFrames,
                               report.run->sound.rivalSoundPan, report.run->sound.rivalSoundVolume};
    webProbeLine(raceFrameJson(figures, *report.race, report.session->names));
}

// An online race's end, for the page (and its tests): whether both sides
// stayed in step, and how it went.
void watchOnlineEnd(void*, const OnlineRace& online) {
    const OnlineRaceStats& s = online.stats;
    char json[256];
    std::snprintf(json, sizeof json,
                  "{\"frames\":%d,\"hashesCompared\":%d,\"desync\":%s,\"peerLeft\":%s,\"ended\":%s,"
                  "\"rollbackMax\":%d,\"pauses\":%d}",
                  static_cast<int>(s.frames), static_cast<int>(s.hashesCompared), s.desync ? "true" : "false",
                  s.peerLeft ? "true" : "false", s.ended ? "true" : "false", static_cast<int>(s.rollback.depthMax),
                  static_cast<int>(s.pauses));
    webTell(WebEvent::ONLINE_RACE_END, s.hashesCompared, s.desync ? 1 : 0, json);
}

ProgramOptions watched(FrameWatch& watch) {
    watch.probe = webProbeWanted();
    ProgramOptions program;
    program.hooks.context = &watch;
    program.hooks.onRaceFrame = watchFrame;
    program.hooks.onOnlineRaceEnd = watchOnlineEnd;
    return program;
}

void playGivenRecording(const std::string& path) {
    CommandLine options = pageOptions();
    // A played race may beat a record; it is not the player's.
    options.noRecords = true;
    startPlayerFiles(options);
    FrameWatch watch;
    const ProgramOptions program = watched(watch);  // and not recorded again
    webTell(WebEvent::PLAYBACK_START, 0, 0, path);
    const int status = playRecordingFile(path, program);
    endPlayerFiles();
    webTell(WebEvent::PLAYBACK_END, status, watch.frames, path);
}

int runPageGame(bool firstRun) {
    startPlayerFiles(pageOptions());
    // A board serving the page takes the time trials' laps and gives their ghosts.
    startBoardClient("", "");
    FrameWatch watch;
    ProgramOptions program = watched(watch);
    program.recordDir = RECORDINGS;
    // An address with ?join=CODE joins that race at once, on the online
    // screen (the first time the page runs the game: a new start after
    // "Exit!" is the player's own).
    std::string code;
    if (firstRun && netJoinCodeFrom(webJoinCodeAsked(), code)) {
        program.joinTarget = code;
        program.server = platformOnlineServer();
        program.onlineFirst = true;
    }
    // ?watch=CODE watches that race first, then the menu.
    if (firstRun && !webWatchCodeAsked().empty()) {
        program.watchCode = webWatchCodeAsked();
        program.server = platformOnlineServer();
    }
    return runGame(program);
}

}  // namespace

int main() {
    setSayMissingBitmaps(true);
    setenv("HOME", PERSISTENT_HOME, 1);
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_PICTURES_DIR"}) unsetenv(name);

    if (webBenchWanted()) {
        webBenchResult(benchRaceFramesJson(webNowMs));
        return 0;
    }
    bool firstRun = true;
    for (;;) {
        const std::string play = webTakeRecordingToPlay();
        webClearQuit();
        if (!play.empty()) {
            playGivenRecording(play);
            continue;
        }
        const int status = runPageGame(firstRun);
        firstRun = false;
        // A recording handed over meanwhile ended the menu or the race: it
        // plays next. Otherwise "Exit!" was chosen.
        if (!webRecordingWaiting()) {
            webTell(WebEvent::GAME_ENDED, status);
            webWaitForRestart();
        }
    }
}
