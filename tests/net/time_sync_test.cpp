// The time synchronisation on its own: the smoothed lead from the frames
// each side reports and the round trip, and the stretch it recommends.
#include <gtest/gtest.h>

#include <algorithm>

#include "net/time_sync.h"

namespace {

constexpr double FRAME = 0.04;

// A run of identical measurements: the stretch the last one recommends and
// the lead it leaves.
struct Steady {
    const char* what;
    int32_t lead;       // framesRun - peerFrame, every frame
    uint32_t rttMs;
    int frames;
    bool stretched;     // after that many frames
};

TEST(TimeSync, StretchesOnlyWhileItRunsAheadByMoreThanItsTolerance) {
    const Steady cases[] = {
        {"level, no delay", 0, 0, 200, false},
        // Level sides each see the other a frame late on a slow line: the
        // one-way time is taken off, so neither slows down.
        {"level, 80 ms round trip, reports a frame late", 1, 80, 200, false},
        {"level, 300 ms round trip", 4, 300, 200, false},
        {"one frame ahead", 1, 0, 200, false},
        {"two frames ahead, settled", 2, 0, 200, true},
        {"two frames ahead, just begun: the smoothing waits", 2, 0, 5, false},
        {"lagging behind", -3, 0, 200, false},
        {"ahead on a slow line", 6, 160, 200, true},
    };
    for (const Steady& c : cases) {
        SCOPED_TRACE(c.what);
        TimeSync sync;
        double stretch = 0;
        for (int f = 0; f < c.frames; ++f) stretch = frameStretch(sync, 1000 + c.lead, 1000, c.rttMs, FRAME);
        EXPECT_EQ(stretch, c.stretched ? STRETCH_SECONDS : 0.0);
        const double oneWay = c.rttMs / 2000.0 / FRAME;
        if (c.frames >= 200) {
            EXPECT_NEAR(sync.lead, c.lead - oneWay, 1e-6) << "settled on the true lead";
        }
    }
}

TEST(TimeSync, ALeadThatBuildsIsTakenOffAndLossOnlyDelaysTheReports) {
    // This side's clock runs 1 % fast: its lead grows until stretched frames
    // (a millisecond each, 2.5 %) take it back under the tolerance.
    TimeSync sync;
    double here = 0, there = 0;
    int32_t framesHere = 0, framesThere = 0, reported = 0;
    double largestLead = 0;
    int stretches = 0;
    for (int step = 0; step < 20000; ++step) {
        // Every fourth report of the other side's frame is lost.
        if (step % 4 != 0) reported = framesThere;
        const double period = 0.04 + frameStretch(sync, framesHere, reported, 0, FRAME);
        stretches += period > 0.04;
        here += period / 1.01;
        ++framesHere;
        while (there + 0.04 <= here) {
            there += 0.04;
            ++framesThere;
        }
        if (step > 1000) largestLead = std::max(largestLead, static_cast<double>(framesHere - framesThere));
    }
    EXPECT_GT(stretches, 1000) << "it did slow down";
    EXPECT_LE(largestLead, 3.0) << "and the lead stayed small";
    EXPECT_LT(sync.lead, LEAD_TOLERANCE_FRAMES + 1.0);
}

}  // namespace
