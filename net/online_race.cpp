// The online race loop. Both machines run both cars: this side's input at
// once, the other's predicted until it arrives, frames run again when a
// prediction proves wrong. The view and the sound follow this side's car;
// the other car is its rival, as the computer car is in a race alone.
#include "net/online_race.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "menu/menu_canvas.h"
#include "net/session.h"
#include "render/player_view.h"
#include "shell/game.h"
#include "shell/base/graphics.h"
#include "shell/base/platform.h"
#include "shell/race_state.h"
#include "sim/circuits.h"
#include "sim/driving_input.h"
#include "sound/engine_sound.h"

OnlineRaceStats onlineRaceStats;
void (*onlineConfirmedProbe)(int32_t frame, const RaceSnapshot& after) = nullptr;

namespace {

constexpr int32_t HASH_EVERY_FRAMES = 25;  // once a second
constexpr int HASH_SLOTS = 16;
constexpr int STATUS_ROW_Y = 176;
constexpr size_t STATUS_CHARACTERS = 39;
constexpr double RESEND_SECONDS = 0.01;
constexpr double POLL_SECONDS = 0.001;
// Ahead of the other side by this much on average, a frame is stretched by
// a millisecond. Each side sees the other's frame up to a frame late, so
// both measure a lead of half a frame or more when they run level: a lower
// tolerance slowed both, and a longer stretch showed as a jerk (50 ms
// frames). A real lead builds slowly (two clocks apart by parts in ten
// thousand) and a millisecond a frame takes it off well within the 8 frames
// rollback allows.
constexpr double LEAD_TOLERANCE_FRAMES = 1.5;
constexpr double STRETCH_SECONDS = 0.001;

struct FrameHash {
    int32_t frame = -1;
    uint64_t hash = 0;
};

struct RaceLink {
    bool waiting = false;  // on "Two player!" in the menu
    bool agreed = false;
    bool startReceived = false;
    bool running = false;
    bool over = false;
    bool peerPaused = false;
    bool peerResumed = false;
    uint16_t raceId = 0;
    NetMessage start;
    int32_t peerFrame = 0;
    double lead = 0;  // smoothed frames this side runs ahead of the other
    double raceStart = 0;
    FrameHash mine[HASH_SLOTS];
    FrameHash theirs[HASH_SLOTS];
};
RaceLink link;

void say(const std::string& line) { std::fprintf(stderr, "ravolta: %s\n", line.c_str()); }

void sendRaceMessage(MessageType type) {
    NetMessage m;
    m.type = type;
    m.raceId = link.raceId;
    sendNetMessage(m, true);
}

void sendQuit(QuitReason reason, int32_t frame = 0) {
    NetMessage m;
    m.type = MessageType::QUIT;
    m.raceId = link.raceId;
    m.reason = reason;
    m.quitFrame = frame;
    sendNetMessage(m, true);
}

// The last frames of this side's input, every packet: a lost one costs nothing.
void sendInputs() {
    const int32_t next = rollback.nextFrame;
    if (next == 0) return;
    NetMessage m;
    m.type = MessageType::INPUTS;
    m.raceId = link.raceId;
    m.inputCount = std::min(next, MAX_INPUTS_PER_PACKET);
    m.firstFrame = next - m.inputCount;
    m.senderFrame = next;
    for (int i = 0; i < m.inputCount; ++i) m.inputs[i] = localInputAt(m.firstFrame + i);
    sendNetMessage(m, false);
}

void endOnDesync(int32_t frame) {
    say("the two machines' races differ at frame " + std::to_string(frame) + "; the race is ended");
    setNetStatus("The races differed at frame " + std::to_string(frame));
    onlineRaceStats.desync = true;
    onlineRaceStats.desyncFrame = frame;
    link.over = true;
}

void compareHashes(int32_t frame) {
    const int k = (frame / HASH_EVERY_FRAMES) % HASH_SLOTS;
    if (link.mine[k].frame != frame || link.theirs[k].frame != frame) return;
    onlineRaceStats.hashesCompared += 1;
    if (link.mine[k].hash == link.theirs[k].hash || link.over) return;
    sendQuit(QuitReason::DESYNC, frame);
    endOnDesync(frame);
}

void onConfirmed(int32_t frame, const RaceSnapshot& after) {
    if (onlineConfirmedProbe != nullptr) onlineConfirmedProbe(frame, after);
    if (frame % HASH_EVERY_FRAMES != 0) return;
    const FrameHash h{frame, hashRaceSnapshot(after)};
    link.mine[(frame / HASH_EVERY_FRAMES) % HASH_SLOTS] = h;
    NetMessage m;
    m.type = MessageType::HASH;
    m.raceId = link.raceId;
    m.frame = h.frame;
    m.hash = h.hash;
    sendNetMessage(m, true);
    compareHashes(frame);
}

void serviceRace() {
    serviceNet();
    catchUpRollback(onConfirmed);
    if (rollback.stats.lastDepth > 0 && timerSeconds() - link.raceStart >= 1.0)
        onlineRaceStats.depthMaxAfterFirstSecond =
            std::max(onlineRaceStats.depthMaxAfterFirstSecond, rollback.stats.lastDepth);
}

void statusLineChanged() {
    if (!netSession.statusChanged) return;
    netSession.statusChanged = false;
    drawNetStatusLine();
    showMenuCanvas();
}

uint64_t freshSeed() {
    std::random_device device;
    return static_cast<uint64_t>(device()) << 32 ^ device();
}

bool hostStarts(int16_t trackIndex, int16_t lapCount, const std::string& name) {
    NetMessage m;
    m.type = MessageType::START;
    m.raceId = static_cast<uint16_t>(link.raceId + 1);
    m.seed = freshSeed();
    m.trackIndex = trackIndex;
    m.lapCount = lapCount;
    m.hostName = name;
    m.joinName = netSession.peerName;
    if (!sendNetMessage(m, true)) return false;
    link.start = m;
    return true;
}

void setUpOnlineRace() {
    const NetMessage& s = link.start;
    link.raceId = s.raceId;
    raceSettings.playerCount = 1;  // this machine shows one player's view
    selectCircuit(s.trackIndex);
    raceSettings.lapCount = s.lapCount;
    car1.name = s.hostName;
    car2.name = s.joinName;
    setUpRace();
    seedRandom(s.seed);
    raceClockSource = RaceClockSource::GIVEN;
    const int localCar = netSession.role == NetRole::HOST ? 0 : 1;
    CarState& own = localCar == 0 ? car1 : car2;
    engineVoiceCars[0] = &own;
    engineVoiceCars[1] = own.rival;
    startRollback(localCar);
    onlineRaceStats = OnlineRaceStats{};
    link.over = false;
    link.peerPaused = link.peerResumed = false;
    link.peerFrame = 0;
    link.lead = 0;
    for (FrameHash& h : link.mine) h = FrameHash{};
    for (FrameHash& h : link.theirs) h = FrameHash{};
    link.running = true;
    link.raceStart = timerSeconds();
}

void tearDownOnlineRace() {
    link.running = false;
    onlineRaceStats.frames = rollback.nextFrame;
    onlineRaceStats.rollback = rollback.stats;
    raceClockSource = RaceClockSource::TIMER;
    engineVoiceCars[0] = &car1;
    engineVoiceCars[1] = &car2;
    tearDownRace();
}

// Either side's P pauses both; a typed key on either side goes on.
// Returns false when the window was closed.
bool pauseOnline(bool mine) {
    onlineRaceStats.pauses += 1;
    link.peerPaused = link.peerResumed = false;
    while (mine && isKeyHeld(SCAN_P)) {
        if (quitRequested()) return false;
        serviceRace();
        idleWait();
    }
    while (!readTypedKey().empty()) {
    }
    for (;;) {
        if (quitRequested()) return false;
        serviceRace();
        if (link.over) return true;
        if (link.peerResumed) break;
        if (!readTypedKey().empty()) {
            sendRaceMessage(MessageType::RESUME);
            break;
        }
        idleWait();
    }
    link.peerPaused = link.peerResumed = false;
    return true;
}

void noteWait(double seconds) {
    const bool early = timerSeconds() - link.raceStart < 1.0;
    double& longest = early ? onlineRaceStats.longestWaitEarly : onlineRaceStats.longestWait;
    longest = std::max(longest, seconds);
    if (!early && seconds > 2 * FRAME_PERIOD) onlineRaceStats.waitsOverTwoFrames += 1;
}

// Holds the next frame back while it would run too far past the last
// confirmed one, asking again for what is missing. False: window closed.
bool waitForWindow() {
    if (rollbackCanAdvance()) return true;
    const double start = timerSeconds();
    double lastSend = start;
    while (!rollbackCanAdvance() && !link.over) {
        if (quitRequested()) return false;
        if (isKeyHeld(SCAN_ESCAPE)) {
            sendQuit(QuitReason::ESCAPE);
            onlineRaceStats.ended = link.over = true;
            break;
        }
        serviceRace();
        if (timerSeconds() - lastSend >= RESEND_SECONDS) {
            sendInputs();
            lastSend = timerSeconds();
        }
        waitForElapsed(timerSeconds(), POLL_SECONDS);
    }
    noteWait(timerSeconds() - start);
    return true;
}

double frameStretch() {
    const double oneWayFrames = netRoundTripMs() / 2000.0 / NET_FRAME_SECONDS;
    const double lead = rollback.nextFrame - (link.peerFrame + oneWayFrames);
    link.lead = 0.9 * link.lead + 0.1 * lead;
    return link.lead > LEAD_TOLERANCE_FRAMES ? STRETCH_SECONDS : 0.0;
}

// The local frame pacing, with the connection serviced while it waits.
void paceAndSound() {
    const double period = FRAME_PERIOD + frameStretch();
    while (timerSeconds() - audioClock < period - 2 * POLL_SECONDS) {
        serviceNet();
        waitForElapsed(timerSeconds(), POLL_SECONDS);
    }
    waitForElapsed(audioClock, period);
    const int32_t frames = soundFramesFor(timerSeconds() - audioClock);
    audioClock = audioClock + frames / SOUND_SAMPLE_RATE;
    lastSoundFrames = frames;
    synthesizeEngine(frames);
}

// Frame 0 starts together: the joiner says when its race is set up (a
// RESUME of the new race) and starts; the host starts when that arrives,
// one way behind, which is how far the time synchronisation expects it.
bool startTogether() {
    if (netSession.role == NetRole::JOIN) {
        sendRaceMessage(MessageType::RESUME);
        return true;
    }
    while (!link.peerResumed && !link.over) {
        if (quitRequested()) return false;
        serviceRace();
        idleWait();
    }
    link.peerResumed = false;
    audioClock = timerSeconds();
    return true;
}

// Returns false when the window was closed.
bool onlineFrameLoop(CarState& own) {
    if (!startTogether()) return false;
    for (;;) {
        if (quitRequested()) {
            sendQuit(QuitReason::ESCAPE);
            return false;
        }
        serviceRace();
        if (link.over) return true;
        if (isKeyHeld(SCAN_ESCAPE)) {
            sendQuit(QuitReason::ESCAPE);
            onlineRaceStats.ended = true;
            return true;
        }
        const std::string key = readTypedKey();
        const bool myPause = key == "p" || key == "P";
        if (myPause) sendRaceMessage(MessageType::PAUSE);
        if ((myPause || link.peerPaused) && !pauseOnline(myPause)) return false;
        if (link.over) return true;

        renderPlayerView(own, 0, viewImage1);
        if (!waitForWindow()) return false;
        if (link.over) return true;
        advanceRollback(readDrivingKeys(1));
        sendInputs();
        showWorkPage();
        paceAndSound();
        raceFrameDone();
    }
}

}  // namespace

OnlineWait waitForOnlineStart(int16_t trackIndex, int16_t lapCount, const std::string& name) {
    // The host's lap count is the race's: without one there is nothing to offer.
    if (netSession.role == NetRole::HOST && lapCount <= 0) return OnlineWait::CANCEL;
    link.waiting = true;
    link.startReceived = false;
    sendMenuState(true, name);
    setNetStatus("Waiting for the other player");
    OnlineWait outcome = OnlineWait::CANCEL;
    for (;;) {
        serviceNet();
        statusLineChanged();
        if (!netSession.connected) break;
        if (netSession.role == NetRole::HOST && netSession.peerReady) {
            if (hostStarts(trackIndex, lapCount, name)) outcome = OnlineWait::START;
            break;
        }
        if (link.startReceived) {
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
    link.waiting = false;
    if (outcome == OnlineWait::START) {
        netSession.peerReady = false;
        link.agreed = true;
        setNetStatus("Racing " + (netSession.peerName.empty() ? std::string("the other player") : netSession.peerName));
    }
    return outcome;
}

bool takeOnlineRace() {
    const bool agreed = link.agreed;
    link.agreed = false;
    return agreed;
}

bool runOnlineRace() {
    setUpOnlineRace();
    CarState& own = rollback.localCar == 0 ? car1 : car2;
    const bool windowOpen = onlineFrameLoop(own);
    tearDownOnlineRace();
    return windowOpen;
}

void drawNetStatusLine() {
    if (netSession.statusLine.empty()) return;
    drawLine(nullptr, 0, STATUS_ROW_Y, 319, STATUS_ROW_Y + 7, 0xFF000000, SHAPE_FILLED_BOX);
    drawText(nullptr, 8, STATUS_ROW_Y, netSession.statusLine.substr(0, STATUS_CHARACTERS), 0xFFFFFFFF);
}

void receiveRaceMessage(const NetMessage& m) {
    if (m.type == MessageType::START) {
        if (netSession.role != NetRole::JOIN) return;
        if (link.waiting) {
            link.start = m;
            link.startReceived = true;
        } else {
            NetMessage no;
            no.type = MessageType::QUIT;
            no.raceId = m.raceId;
            no.reason = QuitReason::NOT_READY;
            sendNetMessage(no, true);
        }
        return;
    }
    if (!link.running || m.raceId != link.raceId) return;  // another race's leftovers
    switch (m.type) {
    case MessageType::INPUTS:
        if (addRemoteInputs(m.firstFrame, m.inputCount, m.inputs))
            link.peerFrame = std::max(link.peerFrame, m.senderFrame);
        break;
    case MessageType::HASH: {
        link.theirs[(m.frame / HASH_EVERY_FRAMES) % HASH_SLOTS] = FrameHash{m.frame, m.hash};
        compareHashes(m.frame);
        break;
    }
    case MessageType::PAUSE:
        link.peerPaused = true;
        break;
    case MessageType::RESUME:
        link.peerResumed = true;
        break;
    case MessageType::QUIT:
        if (link.over) break;
        link.over = true;
        if (m.reason == QuitReason::DESYNC) {
            endOnDesync(m.quitFrame);
        } else {
            onlineRaceStats.ended = true;
            say(m.reason == QuitReason::NOT_READY ? "the other player was not ready" : "the other player ended the race");
        }
        break;
    default:
        break;
    }
}

void noticePeerLeftInRace() {
    if (!link.running || link.over) return;  // a goodbye after the race has ended
    link.over = true;
    onlineRaceStats.peerLeft = true;
}
