// Online races watched through ravolta-server, from the game's side: the
// players' feed (a watch code made, the race's start and each confirmed
// frame's inputs handed to the server once, its end) and the watcher (the
// race's start and frames taken in as the server releases them, turned
// back into the race's own inputs). Each owns a socket of its own, so that
// watching never touches the players' link; both are serviced without
// blocking from their owner's loops, on the system's steady clock (the
// server's delay is in real time).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/link/udp.h"
#include "net/link/watch.h"
#include "net/protocol.h"
#include "sim/driving_input.h"
#include "sim/race.h"

// A frame of an online race as the watchers get it: both cars' inputs in a
// byte (car 1's in the low half). The race clock is the frame's number
// times 0.04 s for both cars, as the players ran it.
uint8_t watchFrameByte(const DrivingInput& car1, const DrivingInput& car2);
FrameInput watchFrameInput(uint8_t byte, size_t frame);

// ---- the players' side ----
struct WatchFeeding {
    bool on = false;
    std::string code;  // ABCDE-FGHJK, shown to whoever may watch
    UdpSocket socket;
    WatchFeed feed;
    std::string failure;  // "" while all is well
    uint64_t datagramsSent = 0, bytesSent = 0;
    uint32_t mostWatchers = 0;  // of the race fed last
};

// Makes a watch code and opens the feed's socket towards `server`
// (HOST[:PORT]); false with `failure` said.
bool startWatchFeed(WatchFeeding& f, const std::string& server);
void stopWatchFeed(WatchFeeding& f);
// A race begins: its agreed start and the delay (seconds, held to 0..60).
void feedRaceStart(WatchFeeding& f, const NetMessage& start, int delaySeconds);
// Each confirmed frame, in order, once.
void feedConfirmedFrame(WatchFeeding& f, const DrivingInput& car1, const DrivingInput& car2);
// The race is over after the frames fed; `hash`: the race's state after them.
void feedRaceEnd(WatchFeeding& f, uint64_t hash);
// Takes the server's answers and sends what is due; never waits.
void serviceWatchFeed(WatchFeeding& f);
// How many watch the race now (as the server last said).
uint32_t watchersNow(const WatchFeeding& f);
// At the end of the run: the last race's end seen to the server (for up to
// `waitMs`), then the feed stopped.
void finishWatchFeed(WatchFeeding& f, int waitMs);

// ---- the watcher ----
struct Watching {
    std::string code;
    UdpSocket socket;
    WatchClient client;
    bool haveStart = false;
    NetMessage start;  // the race's START, as both players agreed it
    std::string failure;
};

// Derives the code's keys and asks `server` (HOST[:PORT]) for the race;
// false with `failure` said (a code that is no watch code, no server).
bool startWatching(Watching& w, const std::string& code, const std::string& server);
void stopWatching(Watching& w);
// Takes what has arrived and asks for what is due; never waits (or waits
// up to `waitMs` for the first datagram).
void serviceWatching(Watching& w, int waitMs = 0);
// Frames here so far, and the live point the server has released.
size_t watchedFrames(const Watching& w);
size_t watchedLivePoint(const Watching& w);
// The whole race is here, with the players' state hash at its end.
bool watchedToTheEnd(const Watching& w);
// What the watcher's screen says of it now, in plain words.
std::string watchingLine(const Watching& w);
// Gone for good: refused, no answer, or the players moved on to another race.
bool watchingOver(const Watching& w);
