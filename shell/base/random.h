// The game's uniform random generator, reseedable from the timer.
#pragma once
#include <cstdint>

double randomUniform();        // next number in [0, 1)
void seedRandomFromTimer();    // every reseeding starts a different sequence
void seedRandom(uint64_t seed);  // fixed seed, for tests and benchmarks
void resetRandom();  // back to the program-start state, reseed count included

// The generator's whole state: what a recording keeps as a race's seed and
// what a rolled-back race goes back to.
struct RandomState {
    uint64_t words[4];
    uint64_t reseedCount;
};
RandomState saveRandom();
void restoreRandom(const RandomState& saved);

// The generator as the latest reseedings from the timer left it: back 0 is
// the latest, back 1 the one before. A race's set-up reseeds twice, for its
// sky and then for the race; a recording keeps both.
RandomState stateAfterReseed(int back);
// The next reseedings from the timer give these states, in this order,
// instead of reading the timer (at most two; a played recording's set-up).
void giveReseeds(const RandomState* states, int count);
