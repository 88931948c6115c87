// The game's uniform random generator, reseedable from the timer.
#pragma once
#include <cstdint>

double randomUniform();        // next number in [0, 1)
void seedRandomFromTimer();    // every reseeding starts a different sequence
void seedRandom(uint64_t seed);  // fixed seed, for tests and benchmarks
void resetRandom();  // back to the program-start state, reseed count included
