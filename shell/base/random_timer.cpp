// Reseeding the run's generator from the timer. Seeding mixes in a counter,
// so a replay with a scripted clock reproduces the same numbers and two
// reseedings in one timer tick still differ.
#include <cstring>

#include "shell/base/platform.h"
#include "shell/base/random.h"

void seedRandomFromTimer(ReseedingRandom& random) {
    const double now = timerSeconds();
    uint64_t bits = 0;
    std::memcpy(&bits, &now, sizeof bits);
    seedRandom(random.state, bits ^ (++random.reseedCount * 0xD6E8FEB86659FD93ull));
}
