// The state of a race after each of its frames as one line of text, exact to
// the bit, so that two runs of the same race (the page's and the desktop's)
// can be set side by side frame by frame; and the page's probe that hands
// each line over when the page asks for them.
#pragma once
#include <string>

// The frame counter, the sound hand-over, the rival's sound placement, the
// best laps and every field of both cars (floats as their bit patterns).
std::string raceFrameStateLine();

// After each race frame in the browser build: the line, when the page wants it.
void probeRaceFrame();
