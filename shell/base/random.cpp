// xoshiro256** seeded through splitmix64. It reads nothing of the machine,
// so the board service runs races with it too; the reseeding from the timer
// is random_timer.cpp's.
#include "shell/base/random.h"

namespace {

uint64_t splitmix(uint64_t& x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

uint64_t next(uint64_t (&s)[4]) {
    const uint64_t result = rotl(s[1] * 5, 7) * 9;
    const uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

}  // namespace

void seedRandom(RandomState& random, uint64_t seed) {
    for (uint64_t& w : random.words) w = splitmix(seed);
}

double randomUniform(RandomState& random) {
    return static_cast<double>(next(random.words) >> 11) * 0x1.0p-53;
}
