// The page's benchmark, also built natively beside it (web_bench_native):
// one-player race frames as bench/race_under_way.h runs them, timed in
// batches by the clock given (milliseconds), over whatever platform the
// program links. The result is one JSON object.
#pragma once
#include <string>

std::string benchRaceFramesJson(double (*nowMs)());
