// The time trial's bookkeeping after every frame, and the ghost beside it.
#include "trial/time_trial.h"

#include "render/race_scene.h"

namespace {

// Room for a lap of about three minutes before a lap's frames grow.
constexpr size_t LAP_FRAMES_RESERVED = 4096;

const LapTimes* racedTimes(const TimeTrial& trial) {
    return trial.raced != nullptr ? &trial.raced->times : nullptr;
}

void showRaced(TimeTrial& trial) {
    showRacedLap(trial.view, racedTimes(trial), trial.raced != nullptr ? trial.raced->driver : std::string());
}

// The ghost back at the raced lap's start, as the player's lap begins.
void restartGhost(TimeTrial& trial) {
    trial.ghostOn = trial.raced != nullptr;
    trial.ghostNext = 0;
    if (trial.ghostOn) trial.ghostRace = trial.raced->start;
    trial.view.ghost = trial.ghostOn ? &trial.ghostRace.cars[trial.raced->car] : nullptr;
}

void stepGhost(TimeTrial& trial) {
    if (!trial.ghostOn) return;
    if (trial.ghostNext >= trial.raced->frames.size()) {
        trial.ghostOn = false;
        trial.view.ghost = nullptr;
        return;
    }
    stepRace(trial.ghostRace, trial.raced->frames[trial.ghostNext++].input);
}

// A lap just completed: shown, kept when it is the trial's fastest, and
// raced from now on when it beats the lap raced so far.
void lapCompleted(TimeTrial& trial, const Race& after) {
    const LapTimes& lap = trial.clock.times;
    showLap(trial.view, static_cast<int>(after.cars[0].lapsDone), lap, racedTimes(trial));
    trial.lapWasBest = !trial.haveBest || lap.lapTime < trial.best.times.lapTime;
    if (trial.lapWasBest) {
        trial.best.start = trial.lapStart;
        trial.best.car = 0;
        // The lap's frames become the best's; the old best's room is reused for the next lap.
        trial.best.frames.swap(trial.lapFrames);
        trial.best.times = lap;
        trial.best.driver = trimmedName(trial.names.cars[0]);
        trial.best.names = trial.names;
        trial.best.skySeed = trial.skySeed;
        trial.haveBest = true;
    }
    trial.lapFrames.clear();
    // The faster of the lap the trial started with and its own best (the
    // earlier on a tie), unless the one it started with was fixed.
    if (!(trial.startingLapFixed && trial.haveStartingLap)) {
        trial.raced = trial.haveStartingLap ? &trial.startingLap : nullptr;
        if (trial.haveBest && (trial.raced == nullptr || trial.best.times.lapTime < trial.raced->times.lapTime))
            trial.raced = &trial.best;
    }
    showRaced(trial);
    trial.lapStart = after;
    startLapClock(trial.clock, after, 0);
    restartGhost(trial);
}

}  // namespace

void beginTimeTrial(TimeTrial& trial, const Race& race, const RaceNames& names, const RandomState& skySeed,
                    const GhostLap* startingLap, bool startingLapFixed) {
    trial.lapStart = race;
    trial.runStart = race;
    trial.runFrames.clear();
    trial.lapFrames.clear();
    trial.lapFrames.reserve(LAP_FRAMES_RESERVED);
    trial.best.frames.reserve(LAP_FRAMES_RESERVED);
    startLapClock(trial.clock, race, 0);
    trial.over = false;
    trial.names = names;
    trial.skySeed = skySeed;
    trial.haveStartingLap = startingLap != nullptr;
    if (startingLap != nullptr) trial.startingLap = *startingLap;
    trial.startingLapFixed = startingLapFixed;
    trial.haveBest = false;
    trial.raced = trial.haveStartingLap ? &trial.startingLap : nullptr;
    for (TrialNote& note : trial.view.notes) note = TrialNote{};
    showRaced(trial);
    restartGhost(trial);
}

void makeTimeTrialImages(TimeTrial& trial) {
    initCarSprite(trial.view.ghostSprite, 1, -60, 20, 120);
    trial.view.ghostLayer = createImage(320, 200);
}

void releaseTimeTrialImages(TimeTrial& trial) {
    releaseImage(trial.view.ghostSprite);
    releaseImage(trial.view.ghostLayer);
}

void timeTrialFrameDone(TimeTrial& trial, const Race& after, const FrameInput& input, int32_t soundFrames,
                        bool pausedBefore) {
    if (!trial.over) {
        LapFrame frame;
        frame.input = input;
        // The readings as the updates took them, as a recording keeps them.
        frame.input.raceClock[0] = after.raceClock[0];
        frame.input.raceClock[1] = after.raceClock[1];
        frame.soundFrames = soundFrames;
        frame.pausedBefore = pausedBefore;
        trial.lapFrames.push_back(frame);
        if (trial.keepRun) trial.runFrames.push_back(frame);
        int segment = 0;
        switch (followLap(trial.clock, after, segment)) {
        case LapEvent::NONE:
            break;
        case LapEvent::SEGMENT:
            showSplit(trial.view, trial.clock.times, racedTimes(trial), segment);
            break;
        case LapEvent::LAP:
            lapCompleted(trial, after);
            // The lap's ghost starts with the lap: it takes its first step next frame.
            trial.over = after.cars[0].lapsDone >= after.settings.lapCount;
            if (trial.frameDone != nullptr) trial.frameDone(trial.context, trial, true);
            return;
        }
    }
    stepGhost(trial);
    if (trial.frameDone != nullptr) trial.frameDone(trial.context, trial, false);
}
