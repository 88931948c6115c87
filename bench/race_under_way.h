// What the whole-frame benchmarks time, the same for the native ones
// (bench/bench_frame.cpp) and the web page's (web/race_bench.cpp): the run's
// state as start-up leaves it, and a race under way on circuit 2 (a bend,
// the rival just ahead and in view, a lap done, a best lap on the board,
// the throttle held and the steering weaving a little), run a frame at a
// time as the program's race loop runs it, without the wait for the
// frame's end.
#pragma once
#include <cstdint>
#include <memory>

#include "shell/game.h"
#include "sim/car.h"

// The run's state with its images made, as start-up leaves it (no window).
struct StartUp {
    std::unique_ptr<RunState> run = std::make_unique<RunState>();
    StartUp();
    ~StartUp();
};

struct RaceUnderWay {
    StartUp startUp;
    RunState& run = *startUp.run;
    RaceSession session;
    CarState first, second;  // both cars as the race is set going
    explicit RaceUnderWay(int16_t players);
    ~RaceUnderWay();
};

// One frame: the top of the loop (the window, Escape, a typed key read), the
// views drawn, the race stepped with the players' input (the throttle held,
// both throttles in a two-player race; player 1 weaving), the page shown,
// one frame's engine sound. Every 1,000 frames both cars go back to where
// they started, well before a tank runs dry, so that every frame is a
// racing one. False when the loop would have ended instead.
bool raceUnderWayFrame(RaceUnderWay& race);
