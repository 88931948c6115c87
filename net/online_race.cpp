// The online race source. Both machines run both cars: this side's input at
// once, the other's predicted until it arrives, frames run again when a
// prediction proves wrong, from the copies of the race this keeps for the
// rollback.
#include "net/online_race.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "shell/base/platform.h"

namespace {

constexpr int32_t HASH_EVERY_FRAMES = 25;  // once a second
constexpr double RESEND_SECONDS = 0.01;
// While the other side is silent the inputs go out only now and then: they
// only need to be there when it is back (and a relay caps the rate).
constexpr double RESEND_SILENT_SECONDS = 0.25;
constexpr uint32_t SILENT_MS = 200;
// A held frame looks at the keys and the silence at least this often.
constexpr double LOOK_EVERY_SECONDS = 0.05;

void say(const std::string& line) { std::fprintf(stderr, "ravolta: %s\n", line.c_str()); }

int slot(int32_t frame) { return frame % ROLLBACK_HISTORY; }

void sendRaceMessage(NetSession& net, uint16_t raceId, MessageType type) {
    NetMessage m;
    m.type = type;
    m.raceId = raceId;
    sendNetMessage(net, m, true);
}

void sendQuit(NetSession& net, uint16_t raceId, QuitReason reason, int32_t frame = 0) {
    NetMessage m;
    m.type = MessageType::QUIT;
    m.raceId = raceId;
    m.reason = reason;
    m.quitFrame = frame;
    sendNetMessage(net, m, true);
}

void refuseStart(NetSession& net, const NetMessage& start) {
    NetMessage no;
    no.type = MessageType::QUIT;
    no.raceId = start.raceId;
    no.reason = QuitReason::NOT_READY;
    sendNetMessage(net, no, true);
}

// The last frames of this side's input, every packet: a lost one costs nothing.
void sendInputs(OnlineRace& online) {
    const int32_t next = online.rollback.nextFrame;
    if (next == 0) return;
    NetMessage m;
    m.type = MessageType::INPUTS;
    m.raceId = online.start.raceId;
    m.inputCount = std::min(next, MAX_INPUTS_PER_PACKET);
    m.firstFrame = next - m.inputCount;
    m.senderFrame = next;
    for (int i = 0; i < m.inputCount; ++i) m.inputs[i] = localInputAt(online.rollback, m.firstFrame + i);
    sendNetMessage(*online.net, m, false);
}

void endOnDesync(OnlineRace& online, int32_t frame) {
    say("the two machines' races differ at frame " + std::to_string(frame) + "; the race is ended");
    setNetStatus(*online.net, "The races differed at frame " + std::to_string(frame));
    online.stats.desync = true;
    online.stats.desyncFrame = frame;
    online.over = true;
}

// The other side's game sent inputs that are no inputs: whatever it runs,
// it is not this race. Said on both sides, and the race ended on both.
void endOnBadInputs(OnlineRace& online) {
    if (online.over) return;
    const int32_t frame = online.rollback.remoteKnown + 1;
    say("the other player's game sent inputs that no game sends (frame " + std::to_string(frame) +
        "); the race is ended");
    setNetStatus(*online.net, "The other game sent broken inputs");
    sendQuit(*online.net, online.start.raceId, QuitReason::BAD_INPUTS, frame);
    online.stats.badInputs = true;
    online.over = true;
}

// Hashes are taken at multiples of 25, so frames 0, 25 and 50 map to 0, 1 and 2 before the slots
// wrap around.
int hashSlot(int32_t frame) { return (frame / HASH_EVERY_FRAMES) % ONLINE_HASH_SLOTS; }

void compareHashes(OnlineRace& online, int32_t frame) {
    const int k = hashSlot(frame);
    if (online.mine[k].frame != frame || online.theirs[k].frame != frame) return;
    online.stats.hashesCompared += 1;
    if (online.mine[k].hash == online.theirs[k].hash || online.over) return;
    sendQuit(*online.net, online.start.raceId, QuitReason::DESYNC, frame);
    endOnDesync(online, frame);
}

// ---- the rollback's owner: the race before each recent frame ----

void saveRace(void* context, int32_t frame) {
    OnlineRace& online = *static_cast<OnlineRace*>(context);
    online.saved[slot(frame)] = *online.race;
}

void loadRace(void* context, int32_t frame) {
    OnlineRace& online = *static_cast<OnlineRace*>(context);
    *online.race = online.saved[slot(frame)];
}

void advanceRace(void* context, int32_t frame, const FrameInputs& inputs) {
    OnlineRace& online = *static_cast<OnlineRace*>(context);
    stepRace(*online.race, onlineFrameInput(frame, inputs.cars[0], inputs.cars[1]));
}

uint64_t raceHash(void* context) { return hashRace(*static_cast<OnlineRace*>(context)->race); }

void onConfirmed(void* context, int32_t frame, const FrameInputs& inputs) {
    OnlineRace& online = *static_cast<OnlineRace*>(context);
    ConfirmedFrame confirmed;
    confirmed.frame = frame;
    confirmed.after = &online.saved[slot(frame + 1)];
    confirmed.input = onlineFrameInput(frame, inputs.cars[0], inputs.cars[1]);
    confirmed.pausedBefore = online.pausedBefore[slot(frame)];
    if (online.record != nullptr && (online.recordedEnd < 0 || frame < online.recordedEnd))
        online.record(online.recordContext, confirmed);
    if (online.probe != nullptr) online.probe(online.probeContext, confirmed);
    if (frame % HASH_EVERY_FRAMES != 0) return;
    const FrameHash h{frame, hashRace(*confirmed.after)};
    online.mine[hashSlot(frame)] = h;
    NetMessage m;
    m.type = MessageType::HASH;
    m.raceId = online.start.raceId;
    m.frame = h.frame;
    m.hash = h.hash;
    sendNetMessage(*online.net, m, true);
    compareHashes(online, frame);
}

// ---- what arrives ----

void receive(OnlineRace& online, const NetMessage& m) {
    if (m.type == MessageType::START) {
        refuseStart(*online.net, m);  // a race is running already
        return;
    }
    if (m.raceId != online.start.raceId) return;  // another race's leftovers
    switch (m.type) {
    case MessageType::INPUTS:
        // A frame it cannot have run yet is believed no more than its inputs.
        if (remoteFramePlausible(online.rollback, m.senderFrame) &&
            addRemoteInputs(online.rollback, m.firstFrame, m.inputCount, m.inputs))
            online.peerFrame = std::max(online.peerFrame, m.senderFrame);
        break;
    case MessageType::HASH:
        // Only of a frame that is hashed, and that either side can have confirmed.
        if (m.frame % HASH_EVERY_FRAMES != 0 || !remoteFramePlausible(online.rollback, m.frame)) break;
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
        if (online.over) break;
        online.over = true;
        if (m.reason == QuitReason::DESYNC) {
            endOnDesync(online, m.quitFrame);
        } else if (m.reason == QuitReason::BAD_INPUTS) {
            online.stats.badInputs = true;
            say("the other player's game could not take this game's inputs (frame " + std::to_string(m.quitFrame) +
                "); the race is ended");
            setNetStatus(*online.net, "Our inputs were refused as broken");
        } else {
            online.stats.ended = true;
            // Both recordings end where the other side's did (frames
            // confirmed here after that are not in it).
            if (m.reason == QuitReason::ESCAPE && m.quitFrame > 0) online.recordedEnd = m.quitFrame;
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
    while (takeNetEvent(*online.net, event)) {
        if (event.kind == NetEvent::Kind::PEER_LEFT) {
            if (!online.over) {
                online.over = true;
                online.stats.peerLeft = true;
            }
            continue;
        }
        if (event.kind == NetEvent::Kind::BAD_INPUTS) {
            endOnBadInputs(online);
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

bool hostStarts(NetSession& net, int16_t trackIndex, int16_t lapCount, const std::string& name, float bestLapTime,
                const std::string& bestLapName, NetMessage& start) {
    NetMessage m;
    m.type = MessageType::START;
    m.raceId = static_cast<uint16_t>(net.raceId + 1);
    m.seed = freshSeed();
    m.trackIndex = trackIndex;
    m.lapCount = lapCount;
    m.hostName = name;
    m.joinName = net.peerName;
    m.bestLapTime = bestLapTime;
    m.bestLapName = bestLapTime >= 0 ? bestLapName.substr(0, MAX_NAME_BYTES) : std::string();
    if (!sendNetMessage(net, m, true)) return false;
    start = m;
    return true;
}

void serviceAll(OnlineRace& online) {
    serviceNet(*online.net);
    takeEvents(online);
    catchUpRollback(online.rollback);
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

// A moment of waiting (a key, a message): the connection's socket wakes it
// as the display's events would.
void waitAMoment(NetSession& net) {
    if (net.net.socket.fd < 0) {
        idleWait();
        return;
    }
    waitForElapsedOrReadable(timerSeconds(), LOOK_EVERY_SECONDS, net.net.socket.fd);
}

}  // namespace

FrameInput onlineFrameInput(int32_t frame, const DrivingInput& car1Input, const DrivingInput& car2Input) {
    FrameInput input;
    input.inputs[0] = car1Input;
    input.inputs[1] = car2Input;
    input.raceClock[0] = input.raceClock[1] = frame * NET_FRAME_SECONDS;
    return input;
}

OnlineWait waitForOnlineStart(NetSession& net, int16_t trackIndex, int16_t lapCount, const std::string& name,
                              float bestLapTime, const std::string& bestLapName, NetMessage& start,
                              void (*statusChanged)(void* context, const std::string& line), void* context) {
    // The host's lap count is the race's: without one there is nothing to offer.
    if (net.role == NetRole::HOST && lapCount <= 0) return OnlineWait::CANCEL;
    sendMenuState(net, true, name);
    setNetStatus(net, "Waiting for the other player");
    OnlineWait outcome = OnlineWait::CANCEL;
    bool startReceived = false;
    std::string line;
    for (;;) {
        serviceNet(net);
        NetEvent event;
        while (takeNetEvent(net, event)) {
            const NetMessage& m = event.message;
            if (event.kind != NetEvent::Kind::MESSAGE || m.type != MessageType::START) continue;
            if (net.role == NetRole::JOIN && !startReceived) {
                start = m;
                startReceived = true;
            } else {
                refuseStart(net, m);
            }
        }
        if (takeNetStatusChange(net, line) && statusChanged != nullptr) statusChanged(context, line);
        if (!net.connected) break;
        if (net.role == NetRole::HOST && net.peerReady) {
            if (hostStarts(net, trackIndex, lapCount, name, bestLapTime, bestLapName, start))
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
            sendMenuState(net, false, name);
            setNetStatus(net, "Not waiting any more");
            break;
        }
        idleWait();
    }
    if (outcome == OnlineWait::START) {
        forgetPeerReady(net);
        noteRaceAgreed(net, start);
        net.raceId = start.raceId;
        const std::string peer = net.peerName;
        setNetStatus(net, "Racing " + (peer.empty() ? std::string("the other player") : peer));
    }
    return outcome;
}

void serviceNetOutsideRace(NetSession& net) {
    serviceNet(net);
    NetEvent event;
    while (takeNetEvent(net, event))
        if (event.kind == NetEvent::Kind::MESSAGE && event.message.type == MessageType::START)
            refuseStart(net, event.message);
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

bool beginOnlineRace(OnlineRace& online, NetSession& net, Race& race) {
    online.net = &net;
    online.race = &race;
    online.localCar = net.role == NetRole::HOST ? 0 : 1;
    startRollback(online.rollback, RollbackGame{&online, saveRace, loadRace, advanceRace, onConfirmed, raceHash},
                  online.localCar);
    online.stats = OnlineRaceStats{};
    online.sync = TimeSync{};
    online.over = false;
    online.peerPaused = online.peerResumed = false;
    online.pausedSinceFrame = false;
    online.peerFrame = 0;
    for (FrameHash& h : online.mine) h = FrameHash{};
    for (FrameHash& h : online.theirs) h = FrameHash{};
    online.raceStart = timerSeconds();
    // Frame 0 starts together: the joiner says when its race is set up (a
    // RESUME of the new race) and starts; the host starts when that arrives,
    // one way behind, which is how far the time synchronisation expects it.
    if (online.localCar == 1) {
        sendRaceMessage(net, online.start.raceId, MessageType::RESUME);
        return true;
    }
    while (!online.peerResumed && !online.over) {
        if (quitRequested()) return false;
        serviceAll(online);
        waitAMoment(net);
    }
    online.peerResumed = false;
    return true;
}

void serviceOnlineRace(OnlineRace& online) { serviceAll(online); }

void endOnlineRaceHere(OnlineRace& online) {
    // The other side records as many frames as this one has confirmed.
    if (online.recordedEnd < 0) online.recordedEnd = online.rollback.confirmed + 1;
    sendQuit(*online.net, online.start.raceId, QuitReason::ESCAPE, online.recordedEnd);
    online.stats.ended = true;
    online.over = true;
}

bool pauseOnlineIfAsked(OnlineRace& online, bool pausedHere) {
    NetSession& net = *online.net;
    if (pausedHere) sendRaceMessage(net, online.start.raceId, MessageType::PAUSE);
    if (!pausedHere && !online.peerPaused) return true;
    // Either side's P pauses both; a typed key on either side goes on.
    online.stats.pauses += 1;
    online.pausedSinceFrame = true;
    online.peerPaused = online.peerResumed = false;
    while (pausedHere && isKeyHeld(SCAN_P)) {
        if (quitRequested()) return false;
        serviceAll(online);
        idleWait();
    }
    while (!readTypedKey().empty()) {
    }
    for (;;) {
        if (quitRequested()) return false;
        serviceAll(online);
        if (online.over) return true;
        if (online.peerResumed) break;
        if (!readTypedKey().empty()) {
            sendRaceMessage(net, online.start.raceId, MessageType::RESUME);
            break;
        }
        idleWait();
    }
    online.peerPaused = online.peerResumed = false;
    return true;
}

WindowWait waitForOnlineWindow(OnlineRace& online, bool stallShown) {
    if (rollbackCanAdvance(online.rollback)) return WindowWait::READY;
    NetSession& net = *online.net;
    const double start = timerSeconds();
    double lastSend = start;
    WindowWait outcome = WindowWait::READY;
    while (!rollbackCanAdvance(online.rollback) && !online.over) {
        if (quitRequested()) return WindowWait::CLOSED;
        const uint32_t silent = netPeerSilenceMs(net);
        if (isKeyHeld(SCAN_ESCAPE)) {
            endOnlineRaceHere(online);
            // Waiting for someone who has gone silent: Escape gives up on them.
            if (silent > PEER_QUIET_MS) {
                online.stats.peerLeft = true;
                peerHasLeft(net);
            }
            break;
        }
        if (silent > PEER_QUIET_MS && !stallShown) {
            outcome = WindowWait::STALLED;
            break;
        }
        serviceAll(online);
        if (rollbackCanAdvance(online.rollback) || online.over) break;
        const double every = silent > SILENT_MS ? RESEND_SILENT_SECONDS : RESEND_SECONDS;
        if (timerSeconds() - lastSend >= every) {
            sendInputs(online);
            lastSend = timerSeconds();
        }
        // Until the next resend (looking at the keys and the silence now
        // and then), or until something comes. (What is left is worked out
        // as the test above has it, so that it is never nothing.)
        const double now = timerSeconds();
        waitForElapsedOrReadable(now, std::min(every - (now - lastSend), LOOK_EVERY_SECONDS), net.net.socket.fd);
    }
    noteWait(online, timerSeconds() - start);
    // The frames run while the other side was silent measured its silence,
    // not its clock: after it the synchronisation starts afresh.
    if (stallShown && outcome == WindowWait::READY) online.sync = TimeSync{};
    if (online.over) return WindowWait::OVER;
    return outcome;
}

FrameInput advanceOnlineRace(OnlineRace& online, const DrivingInput& localInput) {
    const int32_t f = online.rollback.nextFrame;
    online.pausedBefore[slot(f)] = online.pausedSinceFrame;
    online.pausedSinceFrame = false;
    const FrameInputs ran = advanceRollback(online.rollback, localInput);
    sendInputs(online);
    return onlineFrameInput(f, ran.cars[0], ran.cars[1]);
}

double onlineFrameStretch(OnlineRace& online) {
    return frameStretch(online.sync, online.rollback.nextFrame, online.peerFrame, netRoundTripMs(*online.net),
                        NET_FRAME_SECONDS);
}

void paceOnlineFrame(OnlineRace& online, double since, double period) { serviceNetUntil(*online.net, since, period); }

void finishOnlineRace(OnlineRace& online) {
    NetSession& net = *online.net;
    // What came with the end (the other side's last inputs) is confirmed too.
    if (!online.stats.desync && !online.stats.badInputs) serviceAll(online);
    online.stats.frames = online.rollback.nextFrame;
    online.stats.rollback = online.rollback.stats;
    // What the menu says now: the race is over (a desync or a leaving has
    // said so itself), and the same opponent can be raced again.
    if (net.connected && !online.stats.desync && !online.stats.badInputs)
        setNetStatus(net, "Race over: Two player! races again");
    // The next race gets a link of its own.
    netRaceOver(net);
}
