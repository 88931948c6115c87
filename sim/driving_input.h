// What reaches a race from outside in one frame: each car's driving input and
// the race-clock reading its update takes. Whoever drives the race (the keys,
// a recording, the other machine) fills one of these a frame; the step reads
// nothing else, so a race runs again bit for bit from a record of them.
#pragma once

struct DrivingInput {
    bool throttle = false;
    bool brake = false;
    bool left = false;
    bool right = false;
};

struct FrameInput {
    DrivingInput inputs[2];         // car 1, car 2
    double raceClock[2] = {0, 0};  // seconds since the race started, for car 1's and car 2's update
    // Whether a pad, not the keyboard, held the car's controls: the race
    // never reads it; recordings keep it, so a board can tell the two apart.
    bool padDriven[2] = {false, false};
};
