// The SDL backend's timer and waits: resolution, frame pacing accuracy, the
// frame's wait that a socket ends early, and that waiting gives the
// processor away.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

// Paced like the race: each frame waits 40 ms from the end of the last one.
TEST_F(SdlTiming, FrameWaitsAreAccurateAndSleep) {
    constexpr int FRAMES = 20;
    constexpr double PERIOD = 0.04;
    // Other work on the machine (the whole suite runs side by side) only ever
    // makes a wait later: the best of a few blocks shows the waits' own
    // accuracy, and every block must still sleep.
    constexpr int BLOCKS = 3;
    long fewestLate = FRAMES + 1;
    double bestMedian = 1.0;
    for (int block = 0; block < BLOCKS && fewestLate > 3; ++block) {
        std::vector<double> overshoot;
        const double cpuStart = cpuSeconds();
        const double wallStart = timerSeconds();
        double since = wallStart;
        for (int i = 0; i < FRAMES; ++i) {
            waitForElapsed(since, PERIOD);
            const double now = timerSeconds();
            overshoot.push_back(now - since - PERIOD);
            since = now;
        }
        const double wall = timerSeconds() - wallStart;
        const double cpu = cpuSeconds() - cpuStart;
        std::vector<double> sorted = overshoot;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[FRAMES / 2];
        const long late = std::count_if(overshoot.begin(), overshoot.end(),
                                        [](double o) { return o >= 0.001; });
        std::printf("waits: median overshoot %.3f ms, max %.3f ms, %ld of %d late by 1 ms or more; "
                    "cpu %.1f ms over %.1f ms (%.1f %%)\n",
                    1e3 * median, 1e3 * sorted.back(), late, FRAMES, 1e3 * cpu, 1e3 * wall,
                    100.0 * cpu / wall);
        EXPECT_GE(sorted.front(), 0.0);
        EXPECT_LT(cpu, 0.25 * wall);
        if (late < fewestLate) {
            fewestLate = late;
            bestMedian = median;
        }
    }
    EXPECT_LT(bestMedian, 0.001);
    EXPECT_LE(fewestLate, 3) << "a busy machine may preempt a few frames";
}

TEST_F(SdlTiming, WaitsThatAreDueReturnAtOnce) {
    const double start = timerSeconds();
    waitForElapsed(start - 1.0, 0.04);
    waitForElapsed(start, 0.0);
    waitForElapsed(start, -1.0);
    waitForElapsed(std::nan(""), 0.04);
    // Far below one frame, with room for a busy machine's preemption.
    EXPECT_LT(timerSeconds() - start, 0.02);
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
    // Long enough not to spin, short enough to notice a pad plugged in.
    EXPECT_GT(wall, WAITS * 0.002);
    EXPECT_LT(wall, WAITS * 0.15);
    EXPECT_LT(cpu, 0.25 * wall);

    typeKey(SDL_SCANCODE_K, "k");
    const double before = timerSeconds();
    idleWait();
    EXPECT_LT(timerSeconds() - before, 0.02) << "a waiting key ends the wait at once, not after 100 ms";
    EXPECT_EQ(readTypedKey(), "k");
}

}  // namespace
