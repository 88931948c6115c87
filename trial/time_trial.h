// A time trial while it runs: the lap being driven (the race as it began and
// each frame's input, so that it can be raced again), the trial's fastest
// lap, the lap the ghost runs and the splits are taken against, and the
// ghost itself, a race of its own stepped one frame a frame beside the
// player's from that lap's start and inputs. It reads the player's race and
// never writes it: the ghost neither collides nor is heard.
#pragma once
#include <string>
#include <vector>

#include "render/trial_view.h"
#include "sim/race.h"
#include "trial/ghost_lap.h"
#include "trial/lap_times.h"

// It points into itself (the lap raced, the ghost's car): made once and never copied.
struct TimeTrial {
    // The lap being driven.
    Race lapStart;
    std::vector<LapFrame> lapFrames;
    LapClock clock;
    bool over = false;  // the car has finished the laps typed
    RaceNames names;        // the trial's, kept with its laps
    RandomState skySeed{};

    // The lap the trial started with (given on the command line, or the
    // circuit's best so far), and whether it stays the one raced however
    // fast the player goes (the command line's does).
    GhostLap startingLap;
    bool haveStartingLap = false;
    bool startingLapFixed = false;
    // The fastest lap driven in this trial.
    GhostLap best;
    bool haveBest = false;
    bool lapWasBest = false;  // the lap completed last became the trial's fastest
    // What the ghost runs: &startingLap, &best, or none.
    const GhostLap* raced = nullptr;

    // The ghost: its race, the next of the raced lap's frames, and whether
    // it is on the circuit (it leaves once its lap is over).
    Race ghostRace;
    size_t ghostNext = 0;
    bool ghostOn = false;

    TrialView view;

    // The whole run from its set-up, kept when `keepRun` is set (a board
    // takes runs, not laps).
    bool keepRun = false;
    Race runStart;
    std::vector<LapFrame> runFrames;
    // Called after each frame's bookkeeping (`lapDone`: a lap was completed
    // in it), for the program's board; none when null.
    void* context = nullptr;
    void (*frameDone)(void* context, TimeTrial& trial, bool lapDone) = nullptr;
};

// The trial begins with the race as set up (car 1 alone at the line). With
// a starting lap, the ghost sets off from its start at once.
void beginTimeTrial(TimeTrial& trial, const Race& race, const RaceNames& names, const RandomState& skySeed,
                    const GhostLap* startingLap, bool startingLapFixed);
// The ghost's sprite (car 1's, bluer) and the scratch it is blended from:
// made before the race and released after it.
void makeTimeTrialImages(TimeTrial& trial);
void releaseTimeTrialImages(TimeTrial& trial);

// After each frame of the player's race: the frame kept, the splits and the
// lap noted, a faster lap taken as the one to race from the next lap on, and
// the ghost stepped (or sent back to its start with the new lap).
void timeTrialFrameDone(TimeTrial& trial, const Race& after, const FrameInput& input, int32_t soundFrames,
                        bool pausedBefore);
