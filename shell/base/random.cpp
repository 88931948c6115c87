// The game's random generator: xoshiro256** seeded through splitmix64.
// Seeding from the timer mixes in a counter, so two reseedings in the same
// timer tick still start different sequences, and a replay with a scripted
// clock reproduces the same numbers.
#include "shell/base/random.h"

#include <cstring>

#include "shell/base/platform.h"

namespace {

constexpr uint64_t START_STATE[4] = {0x9E3779B97F4A7C15ull, 0xBF58476D1CE4E5B9ull,
                                     0x94D049BB133111EBull, 0x2545F4914F6CDD1Dull};
uint64_t state[4] = {START_STATE[0], START_STATE[1], START_STATE[2], START_STATE[3]};
uint64_t reseedCount = 0;
RandomState reseeds[2] = {};  // [0] the latest
RandomState givenReseeds[2] = {};
int givenCount = 0;
int givenTaken = 0;

uint64_t splitmix(uint64_t& x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

uint64_t next() {
    const uint64_t result = rotl(state[1] * 5, 7) * 9;
    const uint64_t t = state[1] << 17;
    state[2] ^= state[0];
    state[3] ^= state[1];
    state[1] ^= state[2];
    state[0] ^= state[3];
    state[2] ^= t;
    state[3] = rotl(state[3], 45);
    return result;
}

}  // namespace

void seedRandom(uint64_t seed) {
    for (uint64_t& s : state) s = splitmix(seed);
}

void resetRandom() {
    for (int i = 0; i < 4; ++i) state[i] = START_STATE[i];
    reseedCount = 0;
    reseeds[0] = reseeds[1] = RandomState{};
    givenCount = givenTaken = 0;
}

void seedRandomFromTimer() {
    if (givenTaken < givenCount) {
        restoreRandom(givenReseeds[givenTaken++]);
    } else {
        const double now = timerSeconds();
        uint64_t bits = 0;
        std::memcpy(&bits, &now, sizeof bits);
        seedRandom(bits ^ (++reseedCount * 0xD6E8FEB86659FD93ull));
    }
    reseeds[1] = reseeds[0];
    reseeds[0] = saveRandom();
}

RandomState stateAfterReseed(int back) { return reseeds[back == 1 ? 1 : 0]; }

void giveReseeds(const RandomState* states, int count) {
    givenCount = count < 0 ? 0 : count > 2 ? 2 : count;
    givenTaken = 0;
    for (int i = 0; i < givenCount; ++i) givenReseeds[i] = states[i];
}

double randomUniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

RandomState saveRandom() { return RandomState{{state[0], state[1], state[2], state[3]}, reseedCount}; }

void restoreRandom(const RandomState& saved) {
    for (int i = 0; i < 4; ++i) state[i] = saved.words[i];
    reseedCount = saved.reseedCount;
}
