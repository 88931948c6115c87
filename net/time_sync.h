// Keeping two machines' races level: each side measures how far it runs
// ahead of the other (its frames less the other's, as last reported, less
// the frames the report spent on its way) and stretches its frames a little
// while it leads. Pure arithmetic over the figures handed in.
#pragma once
#include <cstdint>

// Ahead of the other side by this much on average, a frame is stretched by
// a millisecond. Each side sees the other's frame up to a frame late, so
// both measure a lead of half a frame or more when they run level: a lower
// tolerance slowed both, and a longer stretch showed as a jerk (50 ms
// frames). A real lead builds slowly (two clocks apart by parts in ten
// thousand) and a millisecond a frame takes it off well within the frames
// rollback allows.
constexpr double LEAD_TOLERANCE_FRAMES = 1.5;
constexpr double STRETCH_SECONDS = 0.001;

struct TimeSync {
    double lead = 0;  // smoothed frames this side runs ahead of the other
};

// Takes one frame's measurement and returns the seconds to add to this
// frame's period: STRETCH_SECONDS while the smoothed lead is above the
// tolerance, else 0. framesRun: frames this side has run; peerFrame: the
// next frame the other side said it would run; roundTripMs as the
// connection measures it.
double frameStretch(TimeSync& sync, int32_t framesRun, int32_t peerFrame, uint32_t roundTripMs,
                    double framePeriod);
