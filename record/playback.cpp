// The playback driver. It puts back what the recorded race found at its
// set-up (settings, names, best laps, frame counter, what the last race left
// in the cars and the synthesiser) and hands set-up's reseedings their
// recorded states,
// then runs the shell's own race steps with the recorded inputs and race
// clock given in, hands the synthesiser the recorded sound frames and waits
// out each frame's recorded length. A recorded pause is not sat through.
#include "record/playback.h"

#include <algorithm>
#include <cstdio>

#include "shell/game.h"
#include "shell/base/graphics.h"
#include "shell/base/platform.h"
#include "shell/race_state.h"
#include "shell/base/random.h"
#include "sim/circuits.h"
#include "sim/driving_input.h"
#include "sound/engine_sound.h"

namespace {

constexpr Color WHITE = 0xFFFFFFFF;
constexpr Color BLACK = 0xFF000000;
// A frame that stalled for longer is shown for this long, so that no file
// can keep the window still for hours.
constexpr double LONGEST_FRAME = 1.0;
// Behind by more than this (a slow machine), playback goes on from now
// instead of rushing through frames to catch up.
constexpr double LONGEST_LAG = 0.25;

void putBackSetUpState(const Recording& r) {
    raceSettings.playerCount = r.playerCount;
    selectCircuit(r.trackIndex);
    raceSettings.lapCount = r.lapCount;
    car1.name = r.names[0];
    car2.name = r.names[1];
    for (int i = 0; i < CIRCUIT_COUNT; ++i) {
        bestLapTimes[i] = r.bestLapTimes[i];
        bestLapNames[i] = r.bestLapNames[i];
    }
    frameCounter = r.startFrameCounter;
    car1.heading = r.heading[0];
    car2.heading = r.heading[1];
    car1.engineTone = r.engineTone[0];
    car2.engineTone = r.engineTone[1];
    soundWritePos = r.soundWritePos;
    enginePhase[0] = r.enginePhase[0];
    enginePhase[1] = r.enginePhase[1];
    // The pages as the menu leaves them: drawing on page 1, showing page 0,
    // page 1 black where the views never reach.
    setPages(1, 0);
    setColors(WHITE, BLACK);
    clearScreen();
}

double frameLength(const RecordedFrame& f) {
    if (f.pausedBefore) return FRAME_PERIOD;
    return std::min(LONGEST_FRAME, f.soundFrames / SOUND_SAMPLE_RATE);
}

void runFrame(const RecordedFrame& f) {
    for (int i = 0; i < 2; ++i) {
        drivingInputs[i] = f.inputs[i];
        givenRaceClock[i] = f.raceClock[i];
    }
    renderViews();
    moveCars();
    showWorkPage();
}

}  // namespace

void playRecordedRace(const Recording& recording) {
    putBackSetUpState(recording);
    const RandomState seeds[2] = {recording.skySeed, recording.raceSeed};
    giveReseeds(seeds, 2);
    setUpRace();
    giveReseeds(nullptr, 0);  // none left over for a set-up that reseeded less
    raceClockSource = RaceClockSource::GIVEN;

    for (const RecordedFrame& f : recording.frames) {
        if (quitRequested() || isKeyHeld(SCAN_ESCAPE)) break;
        const std::string key = readTypedKey();
        if (key == "p" || key == "P") {
            if (!pauseRace()) break;
            audioClock = timerSeconds();
        }
        runFrame(f);
        const double length = frameLength(f);
        waitForElapsed(audioClock, length);
        audioClock += length;
        const double now = timerSeconds();
        if (now - audioClock > LONGEST_LAG) audioClock = now;
        lastSoundFrames = f.soundFrames;
        synthesizeEngine(f.soundFrames);
        frameCounter += 1;
        raceFrameDone();
    }

    raceClockSource = RaceClockSource::TIMER;
    tearDownRace();
}

int playRecordingFile(const std::string& path) {
    Recording recording;
    std::string problem;
    const RecordingCheck check = loadRecording(path, recording, problem);
    if (check == RecordingCheck::DAMAGED) {
        std::fprintf(stderr, "ravolta: %s: %s\n", path.c_str(), problem.c_str());
        return 1;
    }
    if (!startUp()) return 1;
    playRecordedRace(recording);
    releaseLongLivedImages();
    if (check == RecordingCheck::CUT) {
        std::fprintf(stderr, "ravolta: %s: %s\n", path.c_str(), problem.c_str());
        return 1;
    }
    return 0;
}
