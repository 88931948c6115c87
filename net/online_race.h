// An online race as an input source: agreeing on the start from the menu's
// "Two player!", then, frame by frame, the other side's inputs taken in,
// this side's sent, the race run again where a prediction proved wrong (the
// online race is the rollback's owner: it keeps the race before each recent
// frame), both sides paused and ended together, state hashes compared, and
// the time synchronisation that keeps either side from running steadily
// ahead. The program's frame loop drives it; it draws nothing and plays
// nothing.
#pragma once
#include <cstdint>
#include <string>

#include "net/protocol.h"
#include "net/rollback.h"
#include "net/session.h"
#include "net/time_sync.h"
#include "sim/race.h"

// Figures of an online race, for the tests and the soak runs.
struct OnlineRaceStats {
    int32_t frames = 0;
    RollbackStats rollback;
    int32_t depthMaxAfterFirstSecond = 0;
    double longestWait = 0;       // seconds the window held a frame back, after the first second
    double longestWaitEarly = 0;  // the same within the first second
    int32_t waitsOverTwoFrames = 0;
    bool desync = false;
    int32_t desyncFrame = -1;
    int32_t hashesCompared = 0;
    bool peerLeft = false;
    bool ended = false;  // by Escape on either side
    bool badInputs = false;  // ended because one side's inputs were no inputs
    int32_t pauses = 0;
};

constexpr int ONLINE_HASH_SLOTS = 16;

struct FrameHash {
    int32_t frame = -1;
    uint64_t hash = 0;
};

// One frame of an online race as the machines confirmed it: the race after
// it, and the inputs and race clocks it ran with.
struct ConfirmedFrame {
    int32_t frame = 0;
    const Race* after = nullptr;
    FrameInput input;
    bool pausedBefore = false;  // the race was paused before this frame
};
using ConfirmedFrameHook = void (*)(void* context, const ConfirmedFrame& frame);

// One online race, from its agreed start to its end.
struct OnlineRace {
    NetSession* net = nullptr;  // the connection it is raced over
    Race* race = nullptr;       // the race as the frame loop holds it
    NetMessage start;  // the host's START: settings, names, seed, best lap
    int localCar = 0;  // 0: this side drives car 1 (the host's)
    Rollback rollback;
    Race saved[ROLLBACK_HISTORY];           // the race before each recent frame
    bool pausedBefore[ROLLBACK_HISTORY] = {};
    bool pausedSinceFrame = false;
    TimeSync sync;
    bool over = false;
    bool peerPaused = false;
    bool peerResumed = false;
    int32_t peerFrame = 0;
    double raceStart = 0;
    FrameHash mine[ONLINE_HASH_SLOTS];
    FrameHash theirs[ONLINE_HASH_SLOTS];
    OnlineRaceStats stats;
    // Told every confirmed frame, in order: the program records them, a
    // tool writes them down.
    ConfirmedFrameHook record = nullptr;
    // How many frames both sides record: as many as the side that ended
    // the race (Escape) had confirmed when it did; -1 until then.
    int32_t recordedEnd = -1;
    void* recordContext = nullptr;
    ConfirmedFrameHook probe = nullptr;
    void* probeContext = nullptr;
};

// One frame's input as both machines give it: the race clock is the frame
// number times 0.04 s for both cars.
FrameInput onlineFrameInput(int32_t frame, const DrivingInput& car1Input, const DrivingInput& car2Input);

enum class OnlineWait { START, CANCEL, QUIT };
// The menu's "Two player!" while connected: says so to the other side and
// waits until both have chosen it (START, with the race's START message in
// `start`), Escape or the other side leaving (CANCEL), or the window closing
// (QUIT). statusChanged(context, line) is told each new status line.
OnlineWait waitForOnlineStart(NetSession& net, int16_t trackIndex, int16_t lapCount, const std::string& name,
                              float bestLapTime, const std::string& bestLapName, NetMessage& start,
                              void (*statusChanged)(void* context, const std::string& line), void* context);

// Out of an online race: services the connection and answers what arrives
// for a race that is not running (a start offered while not waiting).
void serviceNetOutsideRace(NetSession& net);

// The race both machines start from: a fresh record (nothing of either
// side's earlier races), the settings, best lap and seed of `start`.
Race agreedOnlineRace(const NetMessage& start);
RaceNames agreedOnlineNames(const NetMessage& start);

// Takes the race as set up, to run over `net` (the frame loop's race: it
// must stay where it is until the race is over); false when the window was
// closed while frame 0 was being agreed on.
bool beginOnlineRace(OnlineRace& online, NetSession& net, Race& race);
// Everything arrived taken in, frames run again where needed.
void serviceOnlineRace(OnlineRace& online);
// Escape here: the other side is told.
void endOnlineRaceHere(OnlineRace& online);
// Before rendering a frame: this side's P (said to the other side) or the
// other side's pause waits for either side's key. False: window closed.
bool pauseOnlineIfAsked(OnlineRace& online, bool pausedHere);
// Holds the next frame back while it would run too far past the last
// confirmed one. STALLED: the other side has been silent for a second while
// the frame waits (returned once, so that the frame loop can say so on the
// picture; `stallShown` then keeps it waiting). Escape ends the race; while
// the other side is silent it gives up on them ("The other player has
// left"); past 32 s of silence (an outage of 30 s and the
// network's return) the link does.
enum class WindowWait { READY, OVER, CLOSED, STALLED };
WindowWait waitForOnlineWindow(OnlineRace& online, bool stallShown);
// Runs the next frame with this side's input and sends the inputs; returns
// what the frame ran with (the other side's input as predicted).
FrameInput advanceOnlineRace(OnlineRace& online, const DrivingInput& localInput);
// The frame period's stretch, from the time synchronisation.
double onlineFrameStretch(OnlineRace& online);
// Until the next frame is due: the connection serviced as datagrams come,
// waiting in the kernel between them.
void paceOnlineFrame(OnlineRace& online, double since, double period);
// At the end: the frames confirmed by then told, and the race's figures.
void finishOnlineRace(OnlineRace& online);
