// The game's uniform random generator: a state that is a plain value, so the
// race carries its own and a copy of it is a saved generator, and the
// reseeding from the timer that every race set-up does.
#pragma once
#include <cstdint>

// A generator's whole state.
struct RandomState {
    uint64_t words[4];
};

// The run's generator: reseeded from the timer, the reseedings counted so
// that two in the same timer tick still start different sequences.
struct ReseedingRandom {
    RandomState state = {{0x9E3779B97F4A7C15ull, 0xBF58476D1CE4E5B9ull, 0x94D049BB133111EBull,
                          0x2545F4914F6CDD1Dull}};
    uint64_t reseedCount = 0;
};

double randomUniform(RandomState& random);  // next number in [0, 1)
void seedRandom(RandomState& random, uint64_t seed);  // a fixed seed
void seedRandomFromTimer(ReseedingRandom& random);  // every reseeding starts a different sequence
