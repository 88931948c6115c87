// The browser build's race-frame probe: each frame's state line handed to
// the page, only while the page asks for it (its tests do).
#include "shell/base/platform_web.h"
#include "web/race_probe.h"

void probeRaceFrame() {
    if (webProbeWanted()) webProbeLine(raceFrameStateLine());
}
