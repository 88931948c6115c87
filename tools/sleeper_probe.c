/* A plain sleeper run beside the real game by the window tests; not part of
 * the game. For the seconds given it sleeps 10 ms at a time from each wake,
 * and writes one line per wake to OUT:
 *   wake T LATE
 * T in CLOCK_REALTIME seconds, as the present probe writes its times, and
 * LATE how much later than asked it woke, in milliseconds. Over the span of
 * a measurement this is how late the machine woke anyone then: a busy
 * machine delays the game's frames as much, and the scripts allow for it.
 * It wakes four times a frame so that it meets the delays a frame meets.
 * Build: cc -O2 -o sleeper_probe sleeper_probe.c
 * Usage: sleeper_probe OUT SECONDS */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double seconds(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fputs("usage: sleeper_probe OUT SECONDS\n", stderr);
        return 2;
    }
    FILE* out = fopen(argv[1], "w");
    if (out == NULL) {
        perror(argv[1]);
        return 1;
    }
    const double period = 0.01;
    const double end = seconds(CLOCK_MONOTONIC) + atof(argv[2]);
    for (double since = seconds(CLOCK_MONOTONIC); since < end;) {
        struct timespec length = {0, (long)(period * 1e9)};
        while (clock_nanosleep(CLOCK_MONOTONIC, 0, &length, &length) == EINTR) {
        }
        const double now = seconds(CLOCK_MONOTONIC);
        fprintf(out, "wake %.6f %.3f\n", seconds(CLOCK_REALTIME), 1000.0 * (now - since - period));
        since = now;
    }
    return fclose(out) == 0 ? 0 : 1;
}
