// An online race from the menu's "Two player!" to its end: agreeing on the
// start, the frame loop with rollback, pausing and ending on both machines,
// the exchange of state hashes, and the time synchronisation that keeps
// either side from running steadily ahead.
#pragma once
#include <cstdint>
#include <string>

#include "net/protocol.h"
#include "net/rollback.h"

// Figures of the last online race, for the tests and the soak runs.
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
    bool ended = false;        // by Escape on either side
    int32_t pauses = 0;
};
extern OnlineRaceStats onlineRaceStats;

// Called for every confirmed frame with the state after it (tests record it).
extern void (*onlineConfirmedProbe)(int32_t frame, const RaceSnapshot& after);

enum class OnlineWait { START, CANCEL, QUIT };
// The menu's "Two player!" while connected: says so to the other side and
// waits, with one line on the canvas, until both have chosen it (START),
// Escape or the other side leaving (CANCEL), or the window closing (QUIT).
OnlineWait waitForOnlineStart(int16_t trackIndex, int16_t lapCount, const std::string& name);
// Whether the menu just agreed on an online race (asking clears it).
bool takeOnlineRace();
// Runs it; false when the window was closed.
bool runOnlineRace();

// The connection line at the foot of the menu canvas, only when online.
void drawNetStatusLine();

// From the session.
void receiveRaceMessage(const NetMessage& message);
void noticePeerLeftInRace();
