// The page's race-frame benchmark (web/race_bench.h): the benchmarks' own
// race under way (bench/race_under_way.h), one-player, timed in batches.
// The median of the batch means is the figure: the browser's clock is
// coarse, and a batch evens that out.
#include "web/race_bench.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/race_under_way.h"

namespace {

// Long enough for a browser to have compiled the hot code at its best tier.
constexpr int WARM_UP_FRAMES = 1500;
constexpr int BATCHES = 40;
constexpr int FRAMES_PER_BATCH = 50;

}  // namespace

std::string benchRaceFramesJson(double (*nowMs)()) {
    auto race = std::make_unique<RaceUnderWay>(1);
    for (int i = 0; i < WARM_UP_FRAMES; ++i) raceUnderWayFrame(*race);
    std::vector<double> batchMs;
    double totalMs = 0;
    for (int b = 0; b < BATCHES; ++b) {
        const double began = nowMs();
        for (int i = 0; i < FRAMES_PER_BATCH; ++i) raceUnderWayFrame(*race);
        const double took = nowMs() - began;
        totalMs += took;
        batchMs.push_back(took / FRAMES_PER_BATCH);
    }
    race.reset();
    std::sort(batchMs.begin(), batchMs.end());
    char json[200];
    std::snprintf(json, sizeof json,
                  "{\"frames\":%d,\"medianFrameUs\":%.1f,\"meanFrameUs\":%.1f,\"bestBatchFrameUs\":%.1f}",
                  BATCHES * FRAMES_PER_BATCH, 1000.0 * batchMs[batchMs.size() / 2],
                  1000.0 * totalMs / (BATCHES * FRAMES_PER_BATCH), 1000.0 * batchMs.front());
    return json;
}
