// web_race_check RECORDING: plays a recording made by the web page over the
// scripted platform, as the desktop plays one, and prints the state after
// each race frame (web/race_probe.h), one line a frame, for the page's test
// to set beside what the page itself reported while the race was raced.
// Run from the folder of the bitmaps. Exit status: the playback's own.
#include <cstdio>
#include <string>

#include "record/playback.h"
#include "shell/base/platform_scripted.h"
#include "shell/game.h"
#include "web/race_probe.h"

namespace {

void printFrame() {
    const std::string line = raceFrameStateLine() + "\n";
    std::fputs(line.c_str(), stdout);
}

double noEvents() { return -1.0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: web_race_check RECORDING\n", stderr);
        return 2;
    }
    resetProgramState();
    scriptedReset();
    ScriptedHooks hooks;
    hooks.onRaceFrameDone = printFrame;
    hooks.nextEventTime = noEvents;
    scriptedSetHooks(hooks);
    return playRecordingFile(argv[1]);
}
