// The last few presses of one kind (keys, pads' inputs) that a backend keeps
// for whoever listens for the next one (the Controls screen): the oldest
// goes when more come than are kept, so nobody listening costs nothing.
#pragma once
#include <cstddef>
#include <deque>

template <typename Press>
struct LastPresses {
    static constexpr size_t MOST_KEPT = 16;
    std::deque<Press> kept;

    void note(const Press& press) {
        if (kept.size() >= MOST_KEPT) kept.pop_front();
        kept.push_back(press);
    }
    // The oldest kept; false when none is.
    bool take(Press& press) {
        if (kept.empty()) return false;
        press = kept.front();
        kept.pop_front();
        return true;
    }
};
