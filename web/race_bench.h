// The page's benchmark, also built natively beside it: one-player race
// frames on a circuit with a bend, the rival in view and the throttle held,
// timed in batches by the clock given (milliseconds), over whatever
// platform the program links. The result is one JSON object.
#pragma once
#include <string>

std::string benchRaceFramesJson(double (*nowMs)());
