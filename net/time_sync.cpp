// The lead's smoothing and the stretch it recommends.
#include "net/time_sync.h"

double frameStretch(TimeSync& sync, int32_t framesRun, int32_t peerFrame, uint32_t roundTripMs,
                    double framePeriod) {
    // Half the round trip in seconds, over the period: 100 ms at 0.02 s a frame makes 2.5 frames.
    const double oneWayFrames = roundTripMs / 2000.0 / framePeriod;
    const double lead = framesRun - (peerFrame + oneWayFrames);
    sync.lead = 0.9 * sync.lead + 0.1 * lead;
    return sync.lead > LEAD_TOLERANCE_FRAMES ? STRETCH_SECONDS : 0.0;
}
