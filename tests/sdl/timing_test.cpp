// The SDL backend's timer and waits: resolution, frame pacing accuracy, the
// frame's wait that a socket ends early, and that waiting gives the
// processor away.
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "sdl/sdl_test_support.h"

namespace {

class SdlTiming : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        useDummyDrivers();
        ASSERT_TRUE(platformOpenScreen(640, 400, true));
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

long lateByAMillisecond(const std::vector<double>& overshoot) {
    return std::count_if(overshoot.begin(), overshoot.end(), [](double o) { return o >= 0.001; });
}

// How late a plain sleep of that length wakes: what the machine gives any
// sleeper at the moment, the reference the game's waits are held to.
double plainSleepOvershoot(double seconds) {
    const double since = timerSeconds();
    timespec length{0, static_cast<long>(seconds * 1e9)};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &length, &length) == EINTR) {
    }
    return timerSeconds() - since - seconds;
}

TEST_F(SdlTiming, TimerIsMonotonicWithSubMillisecondSteps) {
    double previous = timerSeconds();
    EXPECT_GE(previous, 0.0);
    EXPECT_LT(previous, 600.0) << "the origin is the program's start";
    double smallestStep = 1.0;
    for (int i = 0; i < 200000; ++i) {
        const double now = timerSeconds();
        ASSERT_GE(now, previous);
        if (now > previous) smallestStep = std::min(smallestStep, now - previous);
        previous = now;
    }
    EXPECT_LT(smallestStep, 1e-4);
}

// A frame's wait of 40 ms, each beside a plain sleep of the same length:
// other work on the machine (the whole suite runs side by side) makes both
// late alike, so the wait is held to the sleep and not to the clock. It
// must never end early, be no later than the sleep but for a few frames,
// and sleep rather than spin.
TEST_F(SdlTiming, FrameWaitsAreAccurateAndSleep) {
    constexpr int FRAMES = 20;
    constexpr double PERIOD = 0.04;
    // A busy machine wakes any sleeper late by a scheduler tick now and then,
    // at random: the best of a few blocks shows the waits' own accuracy (on a
    // quiet machine the first).
    constexpr int BLOCKS = 5;
    long fewestLateBeyond = FRAMES + 1;
    double bestExcess = 1.0;
    for (int block = 0; block < BLOCKS && fewestLateBeyond > 3; ++block) {
        std::vector<double> wait, sleep, excess;
        double cpu = 0, wall = 0;
        for (int i = 0; i < FRAMES; ++i) {
            const double cpuStart = cpuSeconds();
            const double since = timerSeconds();
            waitForElapsed(since, PERIOD);
            const double now = timerSeconds();
            cpu += cpuSeconds() - cpuStart;
            wall += now - since;
            wait.push_back(now - since - PERIOD);
            sleep.push_back(plainSleepOvershoot(PERIOD));
            excess.push_back(wait.back() - sleep.back());
        }
        const long lateBeyond = lateByAMillisecond(wait) - lateByAMillisecond(sleep);
        std::printf("waits: median overshoot %.3f ms (a plain sleep's %.3f ms), worst %.3f ms (%.3f ms), "
                    "late by 1 ms or more %ld (%ld) of %d; cpu %.1f ms over %.1f ms (%.1f %%)\n",
                    1e3 * median(wait), 1e3 * median(sleep), 1e3 * *std::max_element(wait.begin(), wait.end()),
                    1e3 * *std::max_element(sleep.begin(), sleep.end()), lateByAMillisecond(wait),
                    lateByAMillisecond(sleep), FRAMES, 1e3 * cpu, 1e3 * wall, 100.0 * cpu / wall);
        EXPECT_GE(*std::min_element(wait.begin(), wait.end()), 0.0);
        EXPECT_LT(cpu, 0.25 * wall);
        if (lateBeyond < fewestLateBeyond) {
            fewestLateBeyond = lateBeyond;
            bestExcess = median(excess);
        }
    }
    EXPECT_LT(bestExcess, 0.001);
    EXPECT_LE(fewestLateBeyond, 3) << "late by a millisecond more often than a plain sleep";
}

// Each check below times something that should take no time at all against
// a fault that takes a frame or more. A busy machine only ever makes it
// later, so the quickest of a few tries is what the code itself takes.
template <typename Body>
double quickestOf(int tries, Body body) {
    double quickest = 1e9;
    for (int i = 0; i < tries; ++i) {
        const double start = timerSeconds();
        body();
        quickest = std::min(quickest, timerSeconds() - start);
    }
    return quickest;
}

TEST_F(SdlTiming, WaitsThatAreDueReturnAtOnce) {
    const double took = quickestOf(5, [] {
        const double start = timerSeconds();
        waitForElapsed(start - 1.0, 0.04);
        waitForElapsed(start, 0.0);
        waitForElapsed(start, -1.0);
        waitForElapsed(std::nan(""), 0.04);
    });
    EXPECT_LT(took, 0.02) << "one of the waits slept";
}

// A frame's wait that a socket may end early: at once when it has
// something to read, never before the period otherwise, and asleep.
TEST_F(SdlTiming, AFrameWaitWakesForItsSocketAndOnlyForIt) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
    const double cpuStart = cpuSeconds();
    double start = timerSeconds();
    EXPECT_FALSE(waitForElapsedOrReadable(start, 0.1, pair[0]));
    const double quiet = timerSeconds() - start;
    EXPECT_GE(quiet, 0.1);
    EXPECT_LT(cpuSeconds() - cpuStart, 0.25 * quiet) << "it sleeps";
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    start = timerSeconds();
    EXPECT_TRUE(waitForElapsedOrReadable(start, 5.0, pair[0]));
    EXPECT_LT(timerSeconds() - start, 2.5) << "woken long before the period";
    // Without a socket, or with the period over, it is waitForElapsed.
    EXPECT_FALSE(waitForElapsedOrReadable(start - 10, 1.0, pair[0]));
    start = timerSeconds();
    EXPECT_FALSE(waitForElapsedOrReadable(start, 0.02, -1));
    EXPECT_GE(timerSeconds() - start, 0.02);
    close(pair[0]);
    close(pair[1]);
}

TEST_F(SdlTiming, IdleWaitSleepsAndWakesForAKey) {
    drainTypedKeys();
    const double cpuStart = cpuSeconds();
    const double wallStart = timerSeconds();
    constexpr int WAITS = 10;
    for (int i = 0; i < WAITS; ++i) idleWait();
    const double wall = timerSeconds() - wallStart;
    const double cpu = cpuSeconds() - cpuStart;
    std::printf("idle: %.2f ms a wait, cpu %.1f %%\n", 1e3 * wall / WAITS, 100.0 * cpu / wall);
    // Long enough not to spin, short enough (a tenth of a second, as it is
    // made) to notice a pad plugged in: even a busy machine does not make
    // it half a second.
    EXPECT_GT(wall, WAITS * 0.002);
    EXPECT_LT(wall, WAITS * 0.5);
    EXPECT_LT(cpu, 0.25 * wall);

    std::vector<std::string> typed;
    const double woke = quickestOf(3, [&typed] {
        typeKey(SDL_SCANCODE_K, "k");
        idleWait();
        typed.push_back(readTypedKey());
    });
    EXPECT_LT(woke, 0.02) << "a waiting key ends the wait at once, not after 100 ms";
    EXPECT_EQ(typed, (std::vector<std::string>{"k", "k", "k"}));
}

}  // namespace
