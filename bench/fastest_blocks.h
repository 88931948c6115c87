// Timing two bodies of work against each other on a shared machine: blocks
// of each taken in turns, so that both see the same load; other work only
// ever adds time, so the fastest block of each is the figure kept.
#pragma once
#include <algorithm>
#include <chrono>
#include <utility>

template <typename Body>
double blockSeconds(int passes, Body& body) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < passes; ++i) body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / passes;
}

// The seconds of one pass of `a` and of `b`, each its fastest block.
template <typename A, typename B>
std::pair<double, double> fastestBlocks(int blocks, int passes, A& a, B& b) {
    double bestA = 1e30, bestB = 1e30;
    for (int k = 0; k < blocks; ++k) {
        bestA = std::min(bestA, blockSeconds(passes, a));
        bestB = std::min(bestB, blockSeconds(passes, b));
    }
    return {bestA, bestB};
}
