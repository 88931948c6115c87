// Timing a body of work against another on a shared machine: blocks of each
// taken in turns, so that a block and its partner see the same load, and the
// median kept of each and of their ratio block by block. One quiet moment or
// one busy one cannot decide a figure: it takes more than half the blocks.
#pragma once
#include <algorithm>
#include <chrono>
#include <vector>

// The blocks each figure is the median of.
constexpr int MEDIAN_BLOCKS = 15;

inline double medianOf(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

template <typename Body>
double blockSeconds(int passes, Body& body) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < passes; ++i) body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / passes;
}

struct PairedTiming {
    double a = 0.0, b = 0.0;  // seconds a pass, the median block of each
    double ratio = 0.0;       // the median of a / b, block by block
    double excess = 0.0;      // the median of (a - b) / b, block by block
};

template <typename A, typename B>
PairedTiming pairedBlocks(int passes, A& a, B& b) {
    std::vector<double> as, bs, ratios, excesses;
    for (int k = 0; k < MEDIAN_BLOCKS; ++k) {
        const double ta = blockSeconds(passes, a), tb = blockSeconds(passes, b);
        as.push_back(ta);
        bs.push_back(tb);
        ratios.push_back(ta / tb);
        excesses.push_back((ta - tb) / tb);
    }
    return {medianOf(as), medianOf(bs), medianOf(ratios), medianOf(excesses)};
}
