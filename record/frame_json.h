// A race frame as one line of JSON, written from the race's field list: the
// frame loop's figures of the frame, then every field of the race, each
// car's with its driver's name. The scripted runner writes these lines to
// frames.jsonl; the web page hands the same lines to its tests, so that a
// race in the browser and on the desktop can be set side by side.
#pragma once
#include <cstdint>
#include <string>

#include "sim/race.h"

// What the frame loop reports of a frame beside the race.
struct FrameFigures {
    int32_t frame = 0;  // the frame counter after the frame
    double time = 0.0;  // the timer when the frame was reported
    double audioClock = 0.0;
    int32_t soundFrames = 0;
    double rivalSoundPan = 0.0;
    double rivalSoundVolume = 0.0;
};

// The JSON object (no newline). Floats are written with 9 significant
// digits and doubles with 17, so that the text reads back to the same bits;
// a value that is not finite is null.
std::string raceFrameJson(const FrameFigures& figures, const Race& race, const RaceNames& names);
