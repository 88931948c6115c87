// The online race source. Both machines run both cars: this side's input at
// once, the other's predicted until it arrives, frames run again when a
// prediction proves wrong.
#include "net/online_race.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "net/session.h"
#include "shell/base/platform.h"

namespace {

// Brings two machines to the same race and keeps them in step until it ends. waitForOnlineStart
// settles on one START message, from which each side builds an identical race, and beginOnlineRace
// lines up frame 0. For each frame the caller waits for the window and then advances, which also
// sends the local inputs. serviceAll is the shared pump: it moves network traffic, hands messages
// to receive and lets the rollback rerun frames. OnlineRace holds the state, and its `over` flag
// is what ends the race for both the waits and the caller.
constexpr int32_t HASH_EVERY_FRAMES = 25;  // once a second
// How often a side that cannot advance repeats its inputs.
constexpr double RESEND_SECONDS = 0.01;
// While the other side is silent the inputs go out only now and then: they
// only need to be there when it is back (and a relay caps the rate).
constexpr double RESEND_SILENT_SECONDS = 0.25;
// Silence beyond this many milliseconds switches the repeats to the slower rate.
constexpr uint32_t SILENT_MS = 200;
constexpr double POLL_SECONDS = 0.001;

// What the menu's wait and the race share: the race number both sides use
// to tell this race's messages from an earlier one's.
uint16_t lastRaceId = 0;

void say(const std::string& line) { std::fprintf(stderr, "ravolta: %s\n", line.c_str()); }

void sendRaceMessage(uint16_t raceId, MessageType type) {
    NetMessage m;
    m.type = type;
    m.raceId = raceId;
    sendNetMessage(m, true);
}

// `frame` means something only with DESYNC, where the receiver reports it as the frame that
// differed.
void sendQuit(uint16_t raceId, QuitReason reason, int32_t frame = 0) {
    NetMessage m;
    m.type = MessageType::QUIT;
    m.raceId = raceId;
    m.reason = reason;
    m.quitFrame = frame;
    sendNetMessage(m, true);
}

// Answers with the race number of the START itself, since the sender drops messages that carry any
// other. A host already waiting in beginOnlineRace is released by it.
void refuseStart(const NetMessage& start) {
    NetMessage no;
    no.type = MessageType::QUIT;
    no.raceId = start.raceId;
    no.reason = QuitReason::NOT_READY;
    sendNetMessage(no, true);
}

// The last frames of this side's input, every packet: a lost one costs nothing.
void sendInputs(const OnlineRace& online) {
    // nextFrame is the frame not yet run, so the packet ends at the one before. At nextFrame 3, if
    // a packet has room for three, frames 0, 1 and 2 go out.
    const int32_t next = online.rollback.nextFrame;
    if (next == 0) return;
    NetMessage m;
    m.type = MessageType::INPUTS;
    m.raceId = online.start.raceId;
    m.inputCount = std::min(next, MAX_INPUTS_PER_PACKET);
    m.firstFrame = next - m.inputCount;
    m.senderFrame = next;
    for (int i = 0; i < m.inputCount; ++i) m.inputs[i] = localInputAt(online.rollback, m.firstFrame + i);
    sendNetMessage(m, false);
}

void endOnDesync(OnlineRace& online, int32_t frame) {
    say("the two machines' races differ at frame " + std::to_string(frame) + "; the race is ended");
    setNetStatus("The races differed at frame " + std::to_string(frame));
    online.stats.desync = true;
    online.stats.desyncFrame = frame;
    online.over = true;
}

// Hashes are taken at multiples of 25, so frames 0, 25 and 50 map to 0, 1 and 2 before the slots
// wrap around.
int hashSlot(int32_t frame) { return (frame / HASH_EVERY_FRAMES) % ONLINE_HASH_SLOTS; }

// Runs both when a local hash is made and when the other side's arrives; whichever comes second
// finds the pair. Slots are reused, so both must carry this very frame, or hashes of different
// moments would be compared.
void compareHashes(OnlineRace& online, int32_t frame) {
    const int k = hashSlot(frame);
    if (online.mine[k].frame != frame || online.theirs[k].frame != frame) return;
    online.stats.hashesCompared += 1;
    if (online.mine[k].hash == online.theirs[k].hash || online.over) return;
    sendQuit(online.start.raceId, QuitReason::DESYNC, frame);
    endOnDesync(online, frame);
}

// Called by the rollback for frames whose inputs are settled. Hashing a predicted frame would
// report differences that a rerun was about to remove.
void onConfirmed(void* context, int32_t frame, const Race& after) {
    OnlineRace& online = *static_cast<OnlineRace*>(context);
    if (online.confirmedProbe != nullptr) online.confirmedProbe(online.probeContext, frame, after);
    if (frame % HASH_EVERY_FRAMES != 0) return;
    const FrameHash h{frame, hashRace(after)};
    online.mine[hashSlot(frame)] = h;
    NetMessage m;
    m.type = MessageType::HASH;
    m.raceId = online.start.raceId;
    m.frame = h.frame;
    m.hash = h.hash;
    sendNetMessage(m, true);
    compareHashes(online, frame);
}

void receive(OnlineRace& online, const NetMessage& m) {
    if (m.type == MessageType::START) {
        refuseStart(m);  // a race is running already
        return;
    }
    if (m.raceId != online.start.raceId) return;  // another race's leftovers
    switch (m.type) {
    case MessageType::INPUTS:
        // Packets can arrive late or out of order, so the peer's frame only moves forward, and
        // only when its inputs were accepted.
        if (addRemoteInputs(online.rollback, m.firstFrame, m.inputCount, m.inputs))
            online.peerFrame = std::max(online.peerFrame, m.senderFrame);
        break;
    case MessageType::HASH:
        online.theirs[hashSlot(m.frame)] = FrameHash{m.frame, m.hash};
        compareHashes(online, m.frame);
        break;
    case MessageType::PAUSE:
        online.peerPaused = true;
        break;
    case MessageType::RESUME:
        online.peerResumed = true;
        break;
    case MessageType::QUIT:
        // The first ending counts: a QUIT that crosses with our own must not change the recorded
        // outcome.
        if (online.over) break;
        online.over = true;
        if (m.reason == QuitReason::DESYNC) {
            endOnDesync(online, m.quitFrame);
        } else {
            online.stats.ended = true;
            say(m.reason == QuitReason::NOT_READY ? "the other player was not ready"
                                                  : "the other player ended the race");
        }
        break;
    default:
        break;
    }
}

void takeEvents(OnlineRace& online) {
    NetEvent event;
    while (takeNetEvent(event)) {
        // Does not stop the loop: the queue is emptied even after the peer has left.
        if (event.kind == NetEvent::Kind::PEER_LEFT) {
            if (!online.over) {
                online.over = true;
                online.stats.peerLeft = true;
            }
            continue;
        }
        receive(online, event.message);
    }
}

uint64_t freshSeed() {
    std::random_device device;
    // The shift binds tighter than ^, so one draw fills the high 32 bits and the other the low.
    // Only the host draws; the joiner gets the seed in START.
    return static_cast<uint64_t>(device()) << 32 ^ device();
}

bool hostStarts(int16_t trackIndex, int16_t lapCount, const std::string& name, float bestLapTime,
                const std::string& bestLapName, NetMessage& start) {
    NetMessage m;
    m.type = MessageType::START;
    // One past the last agreed race, wrapping from 65535 to 0. The joiner stores the number too,
    // so the count carries on whichever side hosts next.
    m.raceId = static_cast<uint16_t>(lastRaceId + 1);
    m.seed = freshSeed();
    m.trackIndex = trackIndex;
    m.lapCount = lapCount;
    m.hostName = name;
    m.joinName = netSession().peerName;
    m.bestLapTime = bestLapTime;
    // A negative time means there is no best lap, and then no name goes with it.
    m.bestLapName = bestLapTime >= 0 ? bestLapName.substr(0, MAX_NAME_BYTES) : std::string();
    if (!sendNetMessage(m, true)) return false;
    start = m;
    return true;
}

// The order matters: traffic is read, its inputs are handed to the rollback, and only then are
// wrongly predicted frames rerun, all in one call.
void serviceAll(OnlineRace& online, Race& race) {
    serviceNet();
    takeEvents(online);
    catchUpRollback(online.rollback, race, onConfirmed, &online);
    if (online.rollback.stats.lastDepth > 0 && timerSeconds() - online.raceStart >= 1.0)
        online.stats.depthMaxAfterFirstSecond =
            std::max(online.stats.depthMaxAfterFirstSecond, online.rollback.stats.lastDepth);
}

// The first second is kept apart so that start-up delays do not hide how the race itself ran; only
// later waits count as over two frames.
void noteWait(OnlineRace& online, double seconds) {
    const bool early = timerSeconds() - online.raceStart < 1.0;
    double& longest = early ? online.stats.longestWaitEarly : online.stats.longestWait;
    longest = std::max(longest, seconds);
    if (!early && seconds > 2 * NET_FRAME_SECONDS) online.stats.waitsOverTwoFrames += 1;
}

}  // namespace

OnlineWait waitForOnlineStart(int16_t trackIndex, int16_t lapCount, const std::string& name,
                              float bestLapTime, const std::string& bestLapName, NetMessage& start,
                              void (*statusChanged)(void* context, const std::string& line), void* context) {
    // The host's lap count is the race's: without one there is nothing to offer.
    if (netSession().role == NetRole::HOST && lapCount <= 0) return OnlineWait::CANCEL;
    sendMenuState(true, name);
    setNetStatus("Waiting for the other player");
    // CANCEL stands unless something better happens, so a lost connection, a START that could not
    // be sent and Escape all end with it.
    OnlineWait outcome = OnlineWait::CANCEL;
    bool startReceived = false;
    std::string line;
    for (;;) {
        serviceNet();
        NetEvent event;
        while (takeNetEvent(event)) {
            const NetMessage& m = event.message;
            if (event.kind != NetEvent::Kind::MESSAGE || m.type != MessageType::START) continue;
            // The joiner keeps the first START. A second one, or one sent to a host, is refused so
            // that its sender does not go on waiting.
            if (netSession().role == NetRole::JOIN && !startReceived) {
                start = m;
                startReceived = true;
            } else {
                refuseStart(m);
            }
        }
        if (takeNetStatusChange(line) && statusChanged != nullptr) statusChanged(context, line);
        // Tested before startReceived: a START that came just ahead of a lost connection is not
        // raced.
        if (!netSession().connected) break;
        if (netSession().role == NetRole::HOST && netSession().peerReady) {
            if (hostStarts(trackIndex, lapCount, name, bestLapTime, bestLapName, start))
                outcome = OnlineWait::START;
            break;
        }
        if (startReceived) {
            outcome = OnlineWait::START;
            break;
        }
        if (quitRequested()) {
            outcome = OnlineWait::QUIT;
            break;
        }
        if (readTypedKey() == KEY_ESCAPE) {
            sendMenuState(false, name);
            setNetStatus("Not waiting any more");
            break;
        }
        idleWait();
    }
    if (outcome == OnlineWait::START) {
        forgetPeerReady();
        noteRaceAgreed(start);
        // Both roles record the number here, and only for a race that was agreed, so a failed
        // attempt does not use one up.
        lastRaceId = start.raceId;
        const std::string peer = netSession().peerName;
        setNetStatus("Racing " + (peer.empty() ? std::string("the other player") : peer));
    }
    return outcome;
}

// Keeps the link alive while no race or wait is running. Other events are thrown away here, so
// this must not run during a race, whose inputs it would swallow.
void serviceNetOutsideRace() {
    serviceNet();
    NetEvent event;
    while (takeNetEvent(event))
        if (event.kind == NetEvent::Kind::MESSAGE && event.message.type == MessageType::START)
            refuseStart(event.message);
}

// Everything comes from the START message and nothing from local settings, because the two
// machines must build the same race. -1 marks a circuit without a best lap.
Race agreedOnlineRace(const NetMessage& start) {
    RaceSettings settings;
    // Both cars are driven by players, one on each machine.
    settings.playerCount = 2;
    selectCircuit(settings, start.trackIndex);
    settings.lapCount = start.lapCount;
    float best[CIRCUIT_COUNT] = {-1, -1, -1, -1};
    if (start.bestLapTime >= 0) best[start.trackIndex] = start.bestLapTime;
    RandomState seed;
    seedRandom(seed, start.seed);
    Race race;
    initRace(race, settings, best, seed);
    return race;
}

// Car 0 is the host's and car 1 the joiner's, matching localCar in beginOnlineRace.
RaceNames agreedOnlineNames(const NetMessage& start) {
    RaceNames names;
    names.cars[0] = start.hostName;
    names.cars[1] = start.joinName;
    if (start.bestLapTime >= 0) names.bestLapNames[start.trackIndex] = start.bestLapName;
    return names;
}

// online.start must already hold the agreed START, as the race number is read from it. False means
// only that the window is closing; if the other side refuses or leaves during the wait, the result
// is true with `over` set.
bool beginOnlineRace(OnlineRace& online, const Race& race) {
    online.localCar = netSession().role == NetRole::HOST ? 0 : 1;
    startRollback(online.rollback, race, online.localCar);
    online.stats = OnlineRaceStats{};
    online.sync = TimeSync{};
    online.over = false;
    online.peerPaused = online.peerResumed = false;
    online.peerFrame = 0;
    for (FrameHash& h : online.mine) h = FrameHash{};
    for (FrameHash& h : online.theirs) h = FrameHash{};
    online.raceStart = timerSeconds();
    // Frame 0 starts together: the joiner says when its race is set up (a
    // RESUME of the new race) and starts; the host starts when that arrives,
    // one way behind, which is how far the time synchronisation expects it.
    if (online.localCar == 1) {
        sendRaceMessage(online.start.raceId, MessageType::RESUME);
        return true;
    }
    // serviceAll needs a race it may change and the caller's is const. No frame has run yet, so a
    // copy serves.
    Race before = race;
    while (!online.peerResumed && !online.over) {
        if (quitRequested()) return false;
        serviceAll(online, before);
        idleWait();
    }
    // Cleared so that the start signal is not taken for the end of a later pause.
    online.peerResumed = false;
    return true;
}

void serviceOnlineRace(OnlineRace& online, Race& race) { serviceAll(online, race); }

void endOnlineRaceHere(OnlineRace& online) {
    sendQuit(online.start.raceId, QuitReason::ESCAPE);
    online.stats.ended = true;
    online.over = true;
}

// False only when the window is closing; a race that ends during the pause returns true with
// `over` set.
bool pauseOnlineIfAsked(OnlineRace& online, Race& race, bool pausedHere) {
    if (pausedHere) sendRaceMessage(online.start.raceId, MessageType::PAUSE);
    if (!pausedHere && !online.peerPaused) return true;
    // Either side's P pauses both; a typed key on either side goes on.
    online.stats.pauses += 1;
    online.peerPaused = online.peerResumed = false;
    // The P that paused must be let go and its typed characters thrown away, or it would count as
    // the key that resumes.
    while (pausedHere && isKeyHeld(SCAN_P)) {
        if (quitRequested()) return false;
        serviceAll(online, race);
        idleWait();
    }
    while (!readTypedKey().empty()) {
    }
    for (;;) {
        if (quitRequested()) return false;
        serviceAll(online, race);
        if (online.over) return true;
        if (online.peerResumed) break;
        if (!readTypedKey().empty()) {
            sendRaceMessage(online.start.raceId, MessageType::RESUME);
            break;
        }
        idleWait();
    }
    // If both players pressed P together, the other's PAUSE arrived during this pause; left set,
    // it would start a second one straight away.
    online.peerPaused = online.peerResumed = false;
    return true;
}

// READY lets the caller run a frame. The first long silence returns STALLED so that the caller can
// show it; called again with stallShown set, the wait goes on until inputs come, the race ends or
// the window closes.
WindowWait waitForOnlineWindow(OnlineRace& online, Race& race, bool stallShown) {
    if (rollbackCanAdvance(online.rollback)) return WindowWait::READY;
    const double start = timerSeconds();
    double lastSend = start;
    WindowWait outcome = WindowWait::READY;
    while (!rollbackCanAdvance(online.rollback) && !online.over) {
        if (quitRequested()) return WindowWait::CLOSED;
        const uint32_t silent = netPeerSilenceMs();
        if (isKeyHeld(SCAN_ESCAPE)) {
            endOnlineRaceHere(online);
            // Waiting for someone who has gone silent: Escape gives up on them.
            if (silent > PEER_QUIET_MS) {
                online.stats.peerLeft = true;
                peerHasLeft();
            }
            break;
        }
        if (silent > PEER_QUIET_MS && !stallShown) {
            outcome = WindowWait::STALLED;
            break;
        }
        serviceAll(online, race);
        const double every = silent > SILENT_MS ? RESEND_SILENT_SECONDS : RESEND_SECONDS;
        // Nothing else sends inputs while no frame advances. If both sides stood still over a lost
        // packet, neither would ever move without these repeats.
        if (timerSeconds() - lastSend >= every) {
            sendInputs(online);
            lastSend = timerSeconds();
        }
        waitForElapsed(timerSeconds(), POLL_SECONDS);
    }
    noteWait(online, timerSeconds() - start);
    // The frames run while the other side was silent measured its silence,
    // not its clock: after it the synchronisation starts afresh.
    if (stallShown && outcome == WindowWait::READY) online.sync = TimeSync{};
    if (online.over) return WindowWait::OVER;
    return outcome;
}

// Call it only once waitForOnlineWindow says READY. Advancing comes first so that the packet
// already includes the input just given.
void advanceOnlineRace(OnlineRace& online, Race& race, const DrivingInput& localInput) {
    advanceRollback(online.rollback, race, localInput);
    sendInputs(online);
}

// The peer's frame number is already old by the time it arrives, so the round trip goes in with
// it. `online` is not const because the synchronisation keeps its state there.
double onlineFrameStretch(OnlineRace& online) {
    return frameStretch(online.sync, online.rollback.nextFrame, online.peerFrame, netRoundTripMs(),
                        NET_FRAME_SECONDS);
}

void finishOnlineRace(OnlineRace& online) {
    // The rollback keeps its own counters during the race; they are copied here so that
    // online.stats is complete.
    online.stats.frames = online.rollback.nextFrame;
    online.stats.rollback = online.rollback.stats;
    // What the menu says now: the race is over (a desync or a leaving has
    // said so itself), and the same opponent can be raced again.
    if (netSession().connected && !online.stats.desync) setNetStatus("Race over: Two player! races again");
    // The next race gets a link of its own.
    netRaceOver();
}
