// The race-frame benchmark of web/race_bench.h: the shell's own race steps
// (both cars drawn and moved, the page shown, one frame's engine sound),
// without the wait for the frame's end. The median of batch means is the
// figure: the browser's clock is coarse, and a batch evens that out.
#include "web/race_bench.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "shell/base/graphics.h"
#include "shell/game.h"
#include "shell/race_state.h"
#include "sim/car.h"
#include "sim/circuits.h"
#include "sim/driving_input.h"
#include "sound/engine_sound.h"

namespace {

constexpr int32_t FRAME_SOUND_FRAMES = 1764;  // 0.04 s at 44,100 Hz
// Long enough for a browser to have compiled the hot code at its best tier.
constexpr int WARM_UP_FRAMES = 1500;
constexpr int BATCHES = 40;
constexpr int FRAMES_PER_BATCH = 50;
// The cars come back to the starting state well before a tank runs dry.
constexpr int32_t FRAMES_PER_STINT = 1000;

struct Start {
    CarState first, second;
};

Start setUpBenchRace() {
    setPages(0, 1);
    makeLongLivedImages();
    selectCircuit(1);
    raceSettings.playerCount = 1;
    raceSettings.lapCount = 5;
    bestLapTimes[1] = 61.5f;
    bestLapNames[1] = "ZED";
    car1.name = "ANN";
    car2.name = "BOB";
    setUpRace();
    for (CarState* car : {&car1, &car2}) {
        car->curve = 60.0f;
        car->heading = 123.4f;
        car->roadPhase = -1234.6f;
        car->speed = 7.3f;
        car->lapsDone = 1.0f;
        car->fuel = 3300.0f;
        car->segment = 4.0f;
    }
    car1.lapPos = 430.0f;
    car1.segmentPos = 30.0f;
    car1.lateral = -30.0f;
    car2.lapPos = 445.0f;
    car2.segmentPos = 45.0f;
    car2.lateral = 45.0f;
    setPages(1, 0);  // the menu leaves page 1 as the work page
    return Start{car1, car2};
}

void restart(const Start& start) {
    Image* sprite1 = car1.sprite;
    Image* sprite2 = car2.sprite;
    car1 = start.first;
    car2 = start.second;
    car1.sprite = sprite1;
    car2.sprite = sprite2;
    car1.rival = &car2;
    car2.rival = &car1;
}

void raceFrame(const Start& start) {
    renderViews();
    // A gentle weave keeps the car on the road and the steering in use.
    const int32_t phase = frameCounter % 50;
    drivingInputs[0] = DrivingInput{true, false, phase < 10, phase >= 25 && phase < 35};
    drivingInputs[1] = DrivingInput{};
    moveCars();
    showWorkPage();
    lastSoundFrames = FRAME_SOUND_FRAMES;
    synthesizeEngine(FRAME_SOUND_FRAMES);
    frameCounter += 1;
    if (frameCounter % FRAMES_PER_STINT == 0) restart(start);
}

}  // namespace

std::string benchRaceFramesJson(double (*nowMs)()) {
    const Start start = setUpBenchRace();
    for (int i = 0; i < WARM_UP_FRAMES; ++i) raceFrame(start);
    std::vector<double> batchMs;
    double totalMs = 0;
    for (int b = 0; b < BATCHES; ++b) {
        const double began = nowMs();
        for (int i = 0; i < FRAMES_PER_BATCH; ++i) raceFrame(start);
        const double took = nowMs() - began;
        totalMs += took;
        batchMs.push_back(took / FRAMES_PER_BATCH);
    }
    tearDownRace();
    releaseLongLivedImages();
    std::sort(batchMs.begin(), batchMs.end());
    char json[200];
    std::snprintf(json, sizeof json,
                  "{\"frames\":%d,\"medianFrameUs\":%.1f,\"meanFrameUs\":%.1f,\"bestBatchFrameUs\":%.1f}",
                  BATCHES * FRAMES_PER_BATCH, 1000.0 * batchMs[batchMs.size() / 2],
                  1000.0 * totalMs / (BATCHES * FRAMES_PER_BATCH), 1000.0 * batchMs.front());
    return json;
}
