// The benchmarks' race under way: set up as the program sets up a race from
// the menu, then put in the middle of its second lap.
#include "bench/race_under_way.h"

#include "shell/base/graphics.h"
#include "shell/base/platform.h"
#include "shell/race_loop.h"
#include "sim/circuits.h"
#include "sound/engine_sound.h"

namespace {

constexpr int32_t FRAME_SOUND_FRAMES = 1764;  // 0.04 s at 44,100 Hz
// A full tank lasts about 2,400 frames of throttle; the cars go back to the
// same mid-race state well before, so every frame is a racing one.
constexpr int32_t FRAMES_PER_STINT = 1000;

}  // namespace

StartUp::StartUp() {
    setPages(0, 1);
    makeGameImages(run->images);
}

StartUp::~StartUp() { releaseGameImages(run->images); }

RaceUnderWay::RaceUnderWay(int16_t players) {
    RaceSettings& settings = run.choice.settings;
    selectCircuit(settings, 1);
    settings.playerCount = players;
    settings.lapCount = 5;
    run.bestLaps.times[1] = 61.5f;
    run.bestLaps.names[1] = "ZED";
    run.choice.names[0] = "ANN";
    run.choice.names[1] = "BOB";
    setUpRace(run, session);
    CarState& car1 = session.race.cars[0];
    CarState& car2 = session.race.cars[1];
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
    first = car1;
    second = car2;
    // The menu leaves page 1 as the work page for the race.
    setPages(1, 0);
}

RaceUnderWay::~RaceUnderWay() { tearDownRace(run, session); }

bool raceUnderWayFrame(RaceUnderWay& race) {
    RaceSession& session = race.session;
    if (quitRequested() || isKeyHeld(SCAN_ESCAPE)) return false;
    readTypedKey();  // the loop reads one a frame, for its pause
    FrameInput input = localFrameInput(race.run, session);
    const int32_t phase = session.race.frameCounter % 50;
    input.inputs[0] = DrivingInput{true, false, phase < 10, phase >= 25 && phase < 35};
    input.inputs[1] = DrivingInput{session.race.settings.playerCount == 2, false, false, false};
    renderStepAndShow(race.run, session, input);
    synthesizeEngine(race.run.sound, session.race, EngineVoices{0, !session.layout.splitScreen}, FRAME_SOUND_FRAMES);
    raceFrameDone();
    // Each car's sprite keeps its tyre marks until the next frame redraws them.
    if (session.race.frameCounter % FRAMES_PER_STINT == 0) {
        session.race.cars[0] = race.first;
        session.race.cars[1] = race.second;
    }
    return true;
}
