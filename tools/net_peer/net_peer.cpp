// One side of an online race without a window: the scripted platform with
// its clock held to real time (or a multiple of it), a scripted driver on
// the arrow keys, and the game's own connection (the secure link, by
// address or by code through ravolta-server), menu agreement and online
// race loop. Writes each confirmed frame's state and each race's figures,
// so that two of these on two machines (or namespaces) can be compared.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include <memory>

#include "config/command_line.h"
#include "net/online_race.h"
#include "net/rollback.h"
#include "net/session.h"
#include "record/frame_json.h"
#include "shell/base/graphics.h"
#include "shell/base/platform.h"
#include "shell/base/platform_scripted.h"
#include "shell/game.h"

namespace {

const char USAGE[] =
    "usage: net_peer (--host PORT | --join CODE | --join HOST[:PORT] | --join-found) [options]\n"
    "  --join-found         join the first race found waiting on the local network\n"
    "  --server HOST[:PORT] the rendezvous server: a host waits under a join code too,\n"
    "                       a joiner may join by code\n"
    "  --code-file FILE     (host) write each join code there\n"
    "  --name NAME          this player's name\n"
    "  --track N --laps N   the race (the host's count)\n"
    "  --races N            races to run, then stop (default 1)\n"
    "  --frames N           (host) end each race at frame N rather than when both are home\n"
    "  --speed X            the game clock runs X times real time (default 1)\n"
    "  --driver-seed N      the scripted driver's own random choices\n"
    "  --states FILE        write every confirmed frame's state\n"
    "  --stats FILE         append one line of figures per race\n"
    "  --record DIR         record every race into DIR, as the game's --record does\n"
    "  --final FILE         append each race's last confirmed state, a line as\n"
    "                       ravolta-replay writes to frames.jsonl\n"
    "  --game-version V     announce another game version\n"
    "  --protocol N         announce another protocol version\n"
    "  --crash-at FRAME     die (SIGKILL) at that frame of the first race\n"
    "  --desync-at FRAME    nudge car 1 on this side only at that frame\n"
    "  --pause-at FRAME     press P at that frame of the first race, any key 1 s later\n"
    "  --focus-lost-at FRAME  the window loses the keyboard's focus at that frame of the\n"
    "                       first race, for good (an online race goes on)\n"
    "  --move-at FRAME      move to a new UDP port at that frame of the first race\n"
    "  --wrong-channel-at FRAME  send a PAUSE, a QUIT and a false hash on the unreliable\n"
    "                       channel and inputs far ahead on the reliable one, at that frame\n"
    "  --bad-inputs-at FRAME  from that frame of the first race, send every input byte\n"
    "                       as 0xff (and nothing else) until the other side ends the race\n"
    "  --flood-at FRAME     at that frame of the first race, for a second: inputs far\n"
    "                       ahead and at the largest frame numbers, and as many starts,\n"
    "                       hashes and resumes on the ordered channel as it takes; then race on\n"
    "  --give-up-after S    Escape once the other side has been silent for S seconds\n"
    "  --time-limit S       give up after S seconds of real time (default 600)\n"
    "  --solo-before N      before each online race, a race alone of N frames here\n"
    "  --wait-again         (host) when the joiner leaves between races, wait for the next\n"
    "  --watchable DELAY    let others watch through the server, DELAY seconds behind\n"
    "  --watch-code-file FILE  write the watch code there\n"
    "  --feed-times FILE    write when each confirmed frame went to the watchers\n"
    "exit: 0 done, 2 usage, 3 not connected or refused, 4 time limit,\n"
    "      5 the other player left, 6 desync, 7 ended over inputs that were no inputs\n";

struct Options {
    bool host = false;
    std::string joinTarget;
    bool joinFound = false;
    std::string server;
    std::string codeFile;
    uint16_t port = DEFAULT_NET_PORT;
    std::string name = "peer";
    int16_t track = 0;
    int16_t laps = 1;
    int races = 1;
    int32_t frames = -1;
    double speed = 1.0;
    uint32_t driverSeed = 1;
    std::string statesFile;
    std::string statsFile;
    std::string recordDir;
    std::string finalFile;
    std::string gameVersion;
    int protocol = -1;
    int32_t crashAt = -1;
    int32_t desyncAt = -1;
    int32_t pauseAt = -1;
    int32_t focusLostAt = -1;
    int32_t moveAt = -1;
    int32_t wrongChannelAt = -1;
    int32_t badInputsAt = -1;
    int32_t floodAt = -1;
    double giveUpAfter = -1;
    double timeLimit = 600;
    int32_t soloBefore = 0;
    bool waitAgain = false;
    int watchDelay = -1;
    std::string watchCodeFile, feedTimesFile;
};

Options options;
// The run's connection (the run is main's).
NetSession* net = nullptr;
constexpr int32_t START_DELAY_FRAMES = 6;
constexpr int32_t FRAMES_PER_LAP_LIMIT = 2000;
using Clock = std::chrono::steady_clock;
Clock::time_point realStart;
FILE* statesOut = nullptr;
int raceNumber = 0;
std::mt19937 driverRandom;
double steerTarget = 0;
int brakeFrames = 0;
double pauseUntil = -1;
bool pitting = false;
constexpr double PIT_FUEL_PER_LAP = 2200;
constexpr float PIT_WEAR = 120;
// Frame pacing as the player sees it: real intervals, in game seconds.
Clock::time_point lastFrameAt;
double intervalSum = 0, intervalSquares = 0, intervalMax = 0;
int intervalCount = 0;
// The same after the last stall (a frame held back a second or more), with
// the time synchronisation's lead: how the race goes on after an outage;
// and how far this side's clock fell behind real time meanwhile (game
// seconds): a busy machine that holds this process up lengthens its frames
// by as much, and the other side's by as much past the rollback window.
double afterSum = 0, afterMax = 0, leadAfterMax = 0, lagAfterMax = 0;
int afterCount = 0, stalls = 0;
// The race's longest silence (ms from the last datagram before it to the
// first after), when it ended and when the race moved on after its longest
// held frame (ms since the epoch): how soon a line that comes back is
// found, beside the moment it came back.
bool racing = false;
long long lastHeardAtMs = 0, longestSilenceMs = 0, heardAgainAtMs = 0, movingAgainAtMs = 0;

// Counts from realStart, so main sets that before anything here asks for the time. The steady
// clock keeps limits and pacing clear of changes to the system's time.
double realSeconds() { return std::chrono::duration<double>(Clock::now() - realStart).count(); }

// The wall clock, unlike realSeconds: the crash time printed by one side can be set against
// leftAtMs in the other side's figures, as far as the two clocks agree.
int64_t epochMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void noteSilence() {
    // A closed link reads as silent for no time at all.
    if (!racing || net->net.path.link.state != LinkState::OPEN) return;
    const long long heard = epochMs() - netPeerSilenceMs(*net);
    if (lastHeardAtMs != 0 && heard - lastHeardAtMs > longestSilenceMs) {
        longestSilenceMs = heard - lastHeardAtMs;
        heardAgainAtMs = heard;
    }
    lastHeardAtMs = std::max(lastHeardAtMs, heard);
}

// The host's join code, each time it has a new one, for the joiner's script.
std::string codeWritten;
void writeCodeFile() {
    const std::string& code = net->joinCode;
    if (options.codeFile.empty() || code.empty() || code == codeWritten) return;
    const std::string temp = options.codeFile + ".part";
    if (FILE* f = std::fopen(temp.c_str(), "w")) {
        std::fprintf(f, "%s\n", code.c_str());
        std::fclose(f);
        std::rename(temp.c_str(), options.codeFile.c_str());
        codeWritten = code;
    }
}

void holdToRealTime(double now) {
    if (realSeconds() > options.timeLimit) {
        std::fprintf(stderr, "net_peer: time limit of %.0f s reached\n", options.timeLimit);
        std::_Exit(4);
    }
    const auto due = realStart + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(now / options.speed));
    lagAfterMax = std::max(lagAfterMax, std::chrono::duration<double>(Clock::now() - due).count() * options.speed);
    std::this_thread::sleep_until(due);
    // The pause has no frames: the key that ends it comes with the clock.
    if (pauseUntil >= 0 && now >= pauseUntil) {
        scriptedQueueKey(" ");
        pauseUntil = -1;
    }
    // Nor has the wait for a silent peer: giving up on it comes with the clock too.
    if (options.giveUpAfter >= 0 && netPeerSilenceMs(*net) > options.giveUpAfter * 1000) scriptedSetKeyHeld(SCAN_ESCAPE, true);
    noteSilence();
    writeCodeFile();
}

// Names an event 2 ms ahead of the scripted clock whenever it is asked, so there is always a next
// moment to go to even when no script event is waiting.
double alwaysSoon() { return scriptedTime() + 0.002; }

// The game clock's wait that wakes on the socket, in real time: until the
// clock's `until` comes round, or something arrives first (the clock then
// reads as real time has moved it).
double waitForSocket(double until, int fd) {
    const double realUntil = until / options.speed;
    const double left = realUntil - realSeconds();
    if (left > 0) {
        pollfd wake{fd, POLLIN, 0};
        const double whole = std::floor(left);
        const timespec timeout{static_cast<time_t>(whole), static_cast<long>((left - whole) * 1e9)};
        if (ppoll(&wake, 1, &timeout, nullptr) > 0) return std::min(until, realSeconds() * options.speed);
    }
    return until;
}

// The last race's figures and cars, as its end left them, and the way the
// link went.
OnlineRaceStats lastStats;
Race lastRace;
// The last frame both machines confirmed, and the race's drivers.
Race lastConfirmed;
int32_t lastConfirmedFrame = -1;
RaceNames lastNames;
std::string lastPath;
double lastRtt = 0;
NetLinkFigures lastFigures;

void nudgeCar1Here(OnlineRace& online) {
    online.race->cars[0].lateral += 0.5f;
    for (int32_t f = online.rollback.confirmed + 1; f <= online.rollback.nextFrame; ++f)
        online.saved[f % ROLLBACK_HISTORY].cars[0].lateral += 0.5f;
}

// Stops at the pit stand (the right-hand edge in the lap's last 200 units)
// when the tank would not last the laps after this one.
// Worn tyres steer no more, and a car that cannot steer is held for good
// behind one that has finished: new tyres too, then.
float mostWorn(const CarState& car) { return *std::max_element(std::begin(car.tyreWear), std::end(car.tyreWear)); }

// Says yes only inside a window before the line, so that there is still road left to reach the
// edge: on a lap of 5000 units, between 4810 and 4940. On the last lap lapsAfter is 0 and the
// answer is no, however low the fuel. With 3 laps and none done it is 2.
bool wantsPit(const RaceSettings& raceSettings, const CarState& own) {
    const double length = raceSettings.trackLength;
    const double lapsAfter = raceSettings.lapCount - own.lapsDone - 1;
    const bool needsIt = own.fuel < PIT_FUEL_PER_LAP * lapsAfter || mostWorn(own) > PIT_WEAR;
    return lapsAfter > 0 && needsIt && own.lapPos > length - 190 && own.lapPos < length - 60;
}

// The driver looks at its own car as this side shows it, as a player would.
void drive(const Race& race, const OnlineRace& online) {
    const RaceSettings& raceSettings = race.settings;
    const CarState& own = race.cars[online.localCar];
    // Latched, because the car soon rolls out of the window in which wantsPit answers yes, and has
    // to go on with the stop all the same.
    if (!pitting && wantsPit(raceSettings, own)) pitting = true;
    // A margin of 10 on both counts, so the stop does not hang on reaching exactly full and
    // exactly unworn. Tyres call for a stop above 120 but must come below 10 to end it, which
    // keeps the two tests from flickering.
    const bool serviced = own.fuel >= FULL_TANK - 10 && mostWorn(own) < 10;
    // A car within 5 units of the line has missed its stop and drives on; the next lap may try
    // again.
    if (pitting && (serviced || own.lapPos > raceSettings.trackLength - 5)) pitting = false;
    // Both ends of the range count, so this is 1 chance in 41 per frame: a steering target lasts
    // about 41 frames on average.
    if (std::uniform_int_distribution<int>(0, 40)(driverRandom) == 0)
        steerTarget = std::uniform_real_distribution<double>(-30, 30)(driverRandom);
    // A brake tap lasts two frames: the frame that sets 2 brakes, the next counts down to 1 and
    // still brakes, and the one after reaches 0 and goes back to the throttle.
    if (brakeFrames > 0)
        --brakeFrames;
    else if (std::uniform_int_distribution<int>(0, 200)(driverRandom) == 0)
        brakeFrames = 2;
    // 200 lies far to the right of the random targets of -30 to 30, so a car that is pitting keeps
    // steering right.
    double target = pitting ? 200 : steerTarget;
    // Round a car just ahead (one that has finished stands past the line).
    const CarState& r = race.cars[1 - online.localCar];
    double gap = r.lapPos - own.lapPos;
    // Positions start again at the line, so a car just past it looks almost a lap behind. On 5000
    // units, own 4990 and the other at 10 give -4980, and adding the length makes the true gap of
    // 20.
    if (own.segment == raceSettings.segmentCount - 1 && r.segment == 0) gap += raceSettings.trackLength;
    // Goes to the side with more room: another car at 20 gives a target of -40, one at -10 gives
    // 50. This overrides the pit target too, so a car standing in the way is passed first.
    if (gap >= 0 && gap < 40 && std::fabs(r.lateral - own.lateral) < 50)
        target = r.lateral > 0 ? r.lateral - 60 : r.lateral + 60;
    // Into the pit: coast to the right-hand edge (steering needs speed),
    // stop there and stand until the tank is full.
    const bool atEdge = own.lateral >= ROAD_EDGE;
    // In the pit approach the throttle is used only below speed 2, enough to keep the steering
    // working; at the edge it is let go and the brake takes over.
    scriptedSetKeyHeld(SCAN_UP, pitting ? !atEdge && own.speed < 2 : brakeFrames == 0);
    scriptedSetKeyHeld(SCAN_DOWN, pitting ? atEdge : brakeFrames > 0);
    // Within 4 units of the target neither key is held, so the car does not twitch from side to
    // side: for a target of 10, left is held above 14 and right below 6.
    scriptedSetKeyHeld(SCAN_LEFT, own.lateral > target + 4);
    scriptedSetKeyHeld(SCAN_RIGHT, own.lateral < target - 4);
    // Two cars level to the unit stop each other for good: the joiner
    // starts a moment later.
    if (!options.host && online.rollback.nextFrame < START_DELAY_FRAMES) scriptedSetKeyHeld(SCAN_UP, false);
    const bool bothDone =
        race.cars[0].lapsDone >= raceSettings.lapCount && race.cars[1].lapsDone >= raceSettings.lapCount;
    // The host ends each race once both cars are home (or, stuck, out of
    // time); Escape ends it on both.
    const bool tooLong = online.rollback.nextFrame > FRAMES_PER_LAP_LIMIT * raceSettings.lapCount ||
                         (options.frames > 0 && online.rollback.nextFrame >= options.frames);
    // Set on each frame, so it also releases an Escape that holdToRealTime pressed for a silent
    // peer, should frames start again. The joiner never asks for the end from here.
    scriptedSetKeyHeld(SCAN_ESCAPE, options.host && (bothDone || tooLong));
}

void noteInterval(const OnlineRace& online) {
    const auto now = Clock::now();
    if (online.rollback.nextFrame > 1) {
        const double game = std::chrono::duration<double>(now - lastFrameAt).count() * options.speed;
        intervalSum += game;
        intervalSquares += game * game;
        if (game > intervalMax) movingAgainAtMs = epochMs();
        intervalMax = std::max(intervalMax, game);
        ++intervalCount;
        if (game >= 1.0) {
            ++stalls;
            afterSum = afterMax = leadAfterMax = lagAfterMax = 0;
            afterCount = 0;
        } else if (stalls > 0) {
            afterSum += game;
            afterMax = std::max(afterMax, game);
            leadAfterMax = std::max(leadAfterMax, std::fabs(online.sync.lead));
            ++afterCount;
        }
    }
    lastFrameAt = now;
}

// A race alone, at full throttle, ended with Escape after its frames.
int32_t soloFramesLeft = 0;

void soloFrame() {
    // With 100 frames asked for, the 100th brings Escape. Should the race run on a little, the
    // count goes below zero and the key simply stays held until runSoloRace releases it.
    if (--soloFramesLeft > 0) return;
    scriptedSetKeyHeld(SCAN_UP, false);
    scriptedSetKeyHeld(SCAN_ESCAPE, true);
}

void runSoloRace(RunState& run) {
    run.choice.settings.playerCount = 1;
    run.choice.settings.lapCount = 3;
    // The circuit after the online one, wrapping to 0 past the last, so that the race alone leaves
    // the state of another track behind for the online race to replace.
    selectCircuit(run.choice.settings, static_cast<int16_t>((options.track + 1) % CIRCUIT_COUNT));
    run.choice.names[0] = options.name;
    run.choice.names[1] = "Comp";
    // Set before the race starts, since afterFrame counts it down from inside runLocalRace.
    soloFramesLeft = options.soloBefore;
    scriptedSetKeyHeld(SCAN_UP, true);
    runLocalRace(run);
    // A key still held here would carry over into the wait for the online race.
    scriptedSetKeyHeld(SCAN_ESCAPE, false);
    scriptedSetKeyHeld(SCAN_UP, false);
}

// What an authentic but misbehaving peer could send: control messages
// where only inputs may come, and inputs where only control messages may.
void sendOnTheWrongChannels(const OnlineRace& online) {
    NetMessage m;
    m.raceId = online.start.raceId;
    for (MessageType type : {MessageType::PAUSE, MessageType::QUIT, MessageType::HASH}) {
        m.type = type;
        m.frame = 25;
        m.hash = 0x0123456789abcdefull;
        m.reason = QuitReason::ESCAPE;
        sendNetMessage(*net, m, false);
    }
    NetMessage far;
    far.type = MessageType::INPUTS;
    far.raceId = online.start.raceId;
    far.firstFrame = online.rollback.nextFrame + 20000;
    far.inputCount = 1;
    far.senderFrame = far.firstFrame + 1;
    sendNetMessage(*net, far, true);
    std::fprintf(stderr, "net_peer: sent control messages unreliably and inputs reliably at frame %d\n",
                 online.rollback.nextFrame);
}

// A peer past the link's checks whose game misbehaves: inputs of bits no
// game sends, every frame, racing on as if nothing were wrong, until the
// other side ends the race (or the time limit does).
void sendBadInputs(OnlineRace& online) {
    std::fprintf(stderr, "net_peer: sending out-of-range inputs from frame %d\n", online.rollback.nextFrame);
    for (int32_t next = online.rollback.nextFrame;; ++next) {
        NetMessage m;
        m.type = MessageType::INPUTS;
        m.raceId = online.start.raceId;
        m.inputCount = MAX_INPUTS_PER_PACKET;
        m.firstFrame = next - m.inputCount;
        m.senderFrame = next;
        PacketBytes bytes;
        if (!encodeMessage(m, bytes)) return;
        std::memset(bytes.bytes + bytes.size - m.inputCount, 0xff, static_cast<size_t>(m.inputCount));
        sendNetPacket(*net, bytes, false);
        // The game's own race, serviced as it is, says what the other side
        // did about it.
        serviceOnlineRace(online);
        if (online.over) {
            std::fprintf(stderr, "net_peer: the race ended at frame %d of the bad inputs\n", next);
            return;
        }
        waitForElapsed(timerSeconds(), NET_FRAME_SECONDS);
    }
}

// What a peer could send to make the other side keep things: inputs
// thousands of frames ahead and at the largest frame numbers there are,
// and control messages on the ordered channel as fast as the link takes
// them (starts of other races, hashes of frames never raced, resumes).
void flood(const OnlineRace& online) {
    const int32_t at = online.rollback.nextFrame;
    int32_t sent = 0;
    const double until = timerSeconds() + 1.0;
    while (timerSeconds() < until) {
        NetMessage far;
        far.type = MessageType::INPUTS;
        far.raceId = online.start.raceId;
        far.inputCount = MAX_INPUTS_PER_PACKET;
        far.firstFrame = (sent % 2 == 0 ? at + 5000 + sent : MAX_NET_FRAME - MAX_INPUTS_PER_PACKET);
        far.senderFrame = far.firstFrame + far.inputCount;
        sendNetMessage(*net, far, false);
        // Beside the inputs, a near one that claims a frame far ahead.
        far.firstFrame = std::max(0, at - 1);
        far.inputCount = 1;
        far.inputs[0] = localInputAt(online.rollback, far.firstFrame);
        far.senderFrame = MAX_NET_FRAME;
        sendNetMessage(*net, far, false);
        NetMessage m;
        m.raceId = online.start.raceId;
        m.type = MessageType::HASH;
        m.frame = MAX_NET_FRAME - sent;
        m.hash = 0x0123456789abcdefull + static_cast<uint64_t>(sent);
        sendNetMessage(*net, m, true);
        m.type = MessageType::RESUME;
        sendNetMessage(*net, m, true);
        m.type = MessageType::START;
        m.raceId = static_cast<uint16_t>(online.start.raceId + 1 + sent % 1000);
        m.lapCount = 1;
        sendNetMessage(*net, m, true);
        sent += 1;
        serviceNet(*net);
        waitForElapsed(timerSeconds(), 0.001);
    }
    std::fprintf(stderr, "net_peer: flooded for a second from frame %d (%d rounds)\n", at, sent);
}

// What the frame observers are shown: the frame's race clocks, and the
// other side's input as the frame ran with it.
int32_t observedWrongClock = 0, observedRemoteThrottle = 0;

void noteObserved(const OnlineRace& online, const FrameInput& input) {
    const double clock = (online.rollback.nextFrame - 1) * NET_FRAME_SECONDS;
    if (input.raceClock[0] != clock || input.raceClock[1] != clock) ++observedWrongClock;
    if (input.inputs[1 - online.localCar].throttle) ++observedRemoteThrottle;
}

void afterFrame(void*, const RaceFrameReport& report) {
    if (report.online == nullptr) {
        soloFrame();
        return;
    }
    OnlineRace& online = *report.online;
    noteInterval(online);
    const int32_t frame = online.rollback.nextFrame;
    noteObserved(online, report.input);
    if (raceNumber == 1 && frame == options.crashAt) {
        std::fprintf(stderr, "net_peer: crash at %lld\n", static_cast<long long>(epochMs()));
        std::fflush(stderr);
        std::raise(SIGKILL);
    }
    if (raceNumber == 1 && frame == options.desyncAt) nudgeCar1Here(online);
    if (raceNumber == 1 && frame == options.wrongChannelAt) sendOnTheWrongChannels(online);
    if (raceNumber == 1 && frame == options.floodAt) flood(online);
    if (raceNumber == 1 && frame == options.badInputsAt) {
        sendBadInputs(online);
        return;
    }
    if (raceNumber == 1 && frame == options.moveAt) {
        if (netMoveToNewPort(*net)) std::fprintf(stderr, "net_peer: moved to a new port at frame %d\n", frame);
    }
    if (raceNumber == 1 && frame == options.focusLostAt) scriptedSetFocus(false);
    if (raceNumber == 1 && frame == options.pauseAt) {
        scriptedQueueKey("p");
        pauseUntil = scriptedTime() + 1.0;
    }
    lastRace = *report.race;
    if (!net->path.empty()) lastPath = net->path;
    drive(*report.race, online);
}

FILE* feedTimesOut = nullptr;
// The game's own hook for each confirmed frame (it records the frame and
// feeds the watchers), which this tool's goes before.
ConfirmedFrameHook gameRecord = nullptr;
void* gameRecordContext = nullptr;

// When the frame goes to the watchers, noted just before it goes, on the
// clock the watchers' tool reads (milliseconds of the steady clock, plus one).
void noteThenRecord(void*, const ConfirmedFrame& confirmed) {
    if (feedTimesOut != nullptr) {
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
        std::fprintf(feedTimesOut, "%d %lld\n", confirmed.frame, static_cast<long long>(now.count()) + 1);
        std::fflush(feedTimesOut);
    }
    if (gameRecord != nullptr) gameRecord(gameRecordContext, confirmed);
}

// The last few confirmed states: the race's end is where the side that
// ended it had confirmed, which may be a frame or two before this side's last.
constexpr int RECENT_STATES = 16;
Race recentStates[RECENT_STATES];
int32_t recentFrames[RECENT_STATES];

void writeState(void*, const ConfirmedFrame& confirmed) {
    lastConfirmed = *confirmed.after;
    lastConfirmedFrame = confirmed.frame;
    recentStates[confirmed.frame % RECENT_STATES] = *confirmed.after;
    recentFrames[confirmed.frame % RECENT_STATES] = confirmed.frame;
    if (statesOut == nullptr) return;
    const int32_t frame = confirmed.frame;
    const Race& s = *confirmed.after;
    std::fprintf(statesOut, "%d %d %016llx", raceNumber, frame, static_cast<unsigned long long>(hashRace(s)));
    for (const CarState& c : s.cars)
        std::fprintf(statesOut, " %a %a %a %a %a %a", c.lapPos, c.lateral, c.speed, c.fuel, c.lapsDone, c.raceTime);
    std::fputc('\n', statesOut);
}

void writeFinal() {
    if (options.finalFile.empty() || lastConfirmedFrame < 0) return;
    FILE* out = std::fopen(options.finalFile.c_str(), "a");
    if (out == nullptr) return;
    FrameFigures figures;
    figures.frame = lastConfirmed.frameCounter;
    std::fprintf(out, "%s\n", raceFrameJson(figures, lastConfirmed, lastNames).c_str());
    std::fclose(out);
}

// The most memory this side has held so far (VmHWM), in kB.
long peakMemoryKb() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, status) != nullptr)
        if (std::sscanf(line, "VmHWM: %ld", &kb) == 1) break;
    std::fclose(status);
    return kb;
}

// The watchers' feed of the race just run: what it sent, how many watched.
unsigned long long watchSent = 0;
uint32_t watchMost = 0;

void writeStats(double rttMs) {
    if (options.statsFile.empty()) return;
    FILE* out = std::fopen(options.statsFile.c_str(), "a");
    if (out == nullptr) return;
    const OnlineRaceStats& s = lastStats;
    const NetLinkFigures& link = lastFigures;
    const double mean = intervalCount ? intervalSum / intervalCount : 0;
    const double sd = intervalCount ? std::sqrt(std::max(0.0, intervalSquares / intervalCount - mean * mean)) : 0;
    std::fprintf(out,
                 "{\"race\":%d,\"frames\":%d,\"rollbacks\":%d,\"depthMean\":%.3f,\"depthMax\":%d,\"depthMaxLate\":%d,"
                 "\"longestWaitMs\":%.1f,\"longestWaitEarlyMs\":%.1f,\"waitsOverTwoFrames\":%d,"
                 "\"desync\":%s,\"desyncFrame\":%d,\"hashes\":%d,\"peerLeft\":%s,\"leftAtMs\":%lld,"
                 "\"rttMs\":%.0f,\"frameMeanMs\":%.2f,\"frameSdMs\":%.2f,\"frameMaxMs\":%.2f,"
                 "\"pauses\":%d,\"laps\":[%g,%g],\"path\":\"%s\",\"dropped\":%llu,\"replays\":%llu,"
                 "\"wrongChannel\":%llu,\"addressChanges\":%llu,\"rekeys\":%llu,"
                 "\"stalls\":%d,\"afterStallFrames\":%d,\"afterStallMeanMs\":%.2f,\"afterStallMaxMs\":%.2f,"
                 "\"afterStallLeadMax\":%.2f,\"afterStallLagMaxMs\":%.2f,\"badInputs\":%s,\"peakKb\":%ld,"
                 "\"observedWrongClock\":%d,\"observedRemoteThrottle\":%d,"
                 "\"longestSilenceMs\":%lld,\"heardAgainAtMs\":%lld,\"movingAgainAtMs\":%lld,"
                 "\"linkSent\":%llu,\"linkReceived\":%llu,\"watchSent\":%llu,\"mostWatchers\":%u}\n",
                 raceNumber, s.frames, s.rollback.rollbacks,
                 s.rollback.rollbacks ? double(s.rollback.depthSum) / s.rollback.rollbacks : 0.0,
                 s.rollback.depthMax, s.depthMaxAfterFirstSecond, 1000 * s.longestWait, 1000 * s.longestWaitEarly, s.waitsOverTwoFrames,
                 s.desync ? "true" : "false", s.desyncFrame, s.hashesCompared, s.peerLeft ? "true" : "false",
                 s.peerLeft ? static_cast<long long>(epochMs()) : 0LL, rttMs, 1000 * mean, 1000 * sd,
                 1000 * intervalMax, s.pauses, lastRace.cars[0].lapsDone, lastRace.cars[1].lapsDone,
                 lastPath.c_str(), static_cast<unsigned long long>(link.dropped),
                 static_cast<unsigned long long>(link.replays), static_cast<unsigned long long>(link.wrongChannel),
                 static_cast<unsigned long long>(link.addressChanges), static_cast<unsigned long long>(link.rekeys),
                 stalls, afterCount, afterCount ? 1000 * afterSum / afterCount : 0.0, 1000 * afterMax, leadAfterMax,
                 1000 * lagAfterMax, s.badInputs ? "true" : "false", peakMemoryKb(), observedWrongClock,
                 observedRemoteThrottle, longestSilenceMs, heardAgainAtMs, movingAgainAtMs,
                 static_cast<unsigned long long>(link.datagramsSent),
                 static_cast<unsigned long long>(link.datagramsReceived),
                 static_cast<unsigned long long>(watchSent), watchMost);
    std::fclose(out);
}

bool parse(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "net_peer: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--host") {
            options.host = true;
            options.port = static_cast<uint16_t>(std::stoi(value()));
        } else if (a == "--join") {
            options.joinTarget = value();
        } else if (a == "--join-found") {
            options.joinFound = true;
        } else if (a == "--server") {
            options.server = value();
        } else if (a == "--code-file") {
            options.codeFile = value();
        } else if (a == "--watchable") {
            options.watchDelay = std::stoi(value());
        } else if (a == "--watch-code-file") {
            options.watchCodeFile = value();
        } else if (a == "--feed-times") {
            options.feedTimesFile = value();
        } else if (a == "--move-at") {
            options.moveAt = std::stoi(value());
        } else if (a == "--wrong-channel-at") {
            options.wrongChannelAt = std::stoi(value());
        } else if (a == "--bad-inputs-at") {
            options.badInputsAt = std::stoi(value());
        } else if (a == "--flood-at") {
            options.floodAt = std::stoi(value());
        } else if (a == "--give-up-after") {
            options.giveUpAfter = std::stod(value());
        } else if (a == "--name") {
            options.name = value();
        } else if (a == "--track") {
            options.track = static_cast<int16_t>(std::stoi(value()));
        } else if (a == "--laps") {
            options.laps = static_cast<int16_t>(std::stoi(value()));
        } else if (a == "--frames") {
            options.frames = std::stoi(value());
        } else if (a == "--races") {
            options.races = std::stoi(value());
        } else if (a == "--speed") {
            options.speed = std::stod(value());
        } else if (a == "--driver-seed") {
            options.driverSeed = static_cast<uint32_t>(std::stoul(value()));
        } else if (a == "--states") {
            options.statesFile = value();
        } else if (a == "--stats") {
            options.statsFile = value();
        } else if (a == "--record") {
            options.recordDir = value();
        } else if (a == "--final") {
            options.finalFile = value();
        } else if (a == "--game-version") {
            options.gameVersion = value();
        } else if (a == "--protocol") {
            options.protocol = std::stoi(value());
        } else if (a == "--crash-at") {
            options.crashAt = std::stoi(value());
        } else if (a == "--desync-at") {
            options.desyncAt = std::stoi(value());
        } else if (a == "--pause-at") {
            options.pauseAt = std::stoi(value());
        } else if (a == "--focus-lost-at") {
            options.focusLostAt = std::stoi(value());
        } else if (a == "--time-limit") {
            options.timeLimit = std::stod(value());
        } else if (a == "--solo-before") {
            options.soloBefore = std::stoi(value());
        } else if (a == "--wait-again") {
            options.waitAgain = true;
        } else {
            return false;
        }
    }
    const int modes = (options.host ? 1 : 0) + (options.joinTarget.empty() ? 0 : 1) + (options.joinFound ? 1 : 0);
    return modes == 1 && options.speed > 0 && options.races > 0;
}

void onRaceStart(void*, OnlineRace& online) {
    online.probe = writeState;
    gameRecord = online.record;
    gameRecordContext = online.recordContext;
    online.record = noteThenRecord;
    racing = true;
    lastRace = Race{};
    lastNames = agreedOnlineNames(online.start);
    lastConfirmedFrame = -1;
}

void onRaceEnd(void*, const OnlineRace& online) {
    racing = false;
    // The race as both sides recorded it.
    const int32_t end = online.recordedEnd - 1;
    if (end >= 0 && end < lastConfirmedFrame && recentFrames[end % RECENT_STATES] == end) {
        lastConfirmed = recentStates[end % RECENT_STATES];
        lastConfirmedFrame = end;
    }
    lastStats = online.stats;
    lastRtt = netRoundTripMs(*net);
    lastFigures = netLinkFigures(*net);
    writeFinal();
}

// When this side began to host or join.
double joinFrom = 0;

// Until the handshake is through, or refused.
bool connect() {
    const double start = realSeconds();
    while (!net->connected) {
        serviceNet(*net);
        writeCodeFile();
        if (!netActive(*net)) return false;
        idleWait();
    }
    std::fprintf(stderr, "net_peer: connected after %.0f ms (%.0f ms from the start), %s\n",
                 1000 * (realSeconds() - start), 1000 * (realSeconds() - joinFrom), net->path.c_str());
    return true;
}

// The races waiting on the local network, as the online screen finds them:
// the first one's address, or "" after ten seconds.
std::string findRace() {
    if (!startLookingForRaces(*net)) return "";
    const double until = realSeconds() + 10;
    while (realSeconds() < until) {
        serviceNet(*net);
        if (!racesFound(*net).empty()) {
            const FoundRace race = racesFound(*net).front();
            std::fprintf(stderr, "net_peer: found %s's race at %s%s\n", race.name.c_str(), race.address.c_str(),
                         race.byCode ? " (also by code)" : "");
            stopLookingForRaces(*net);
            return race.address;
        }
        idleWait();
    }
    stopLookingForRaces(*net);
    std::fprintf(stderr, "net_peer: no race found on the local network\n");
    return "";
}

int runRaces(RunState& run) {
    for (raceNumber = 1; raceNumber <= options.races; ++raceNumber) {
        if (options.soloBefore > 0) runSoloRace(run);
        NetMessage start;
        OnlineWait wait =
            waitForOnlineStart(*net, options.track, options.laps, options.name, -1, "", start, nullptr, nullptr);
        while (wait != OnlineWait::START && options.host && options.waitAgain && raceNumber > 1 && connect())
            wait = waitForOnlineStart(*net, options.track, options.laps, options.name, -1, "", start, nullptr, nullptr);
        if (wait != OnlineWait::START) {
            std::fprintf(stderr, "net_peer: no race %d: the other side has gone\n", raceNumber);
            return 5;
        }
        intervalSum = intervalSquares = intervalMax = 0;
        intervalCount = 0;
        afterSum = afterMax = leadAfterMax = lagAfterMax = 0;
        afterCount = stalls = 0;
        lastHeardAtMs = longestSilenceMs = heardAgainAtMs = movingAgainAtMs = 0;
        observedWrongClock = observedRemoteThrottle = 0;
        for (int k : {SCAN_UP, SCAN_DOWN, SCAN_LEFT, SCAN_RIGHT, SCAN_ESCAPE}) scriptedSetKeyHeld(k, false);
        scriptedSetKeyHeld(SCAN_UP, options.host);
        const uint64_t watchBefore = run.watch.datagramsSent;
        runOnlineRace(run, start);
        watchSent = run.watch.datagramsSent - watchBefore;
        watchMost = run.watch.mostWatchers;
        for (int k : {SCAN_UP, SCAN_DOWN, SCAN_LEFT, SCAN_RIGHT, SCAN_ESCAPE}) scriptedSetKeyHeld(k, false);
        options.giveUpAfter = -1;  // once
        writeStats(lastRtt);
        if (statesOut != nullptr) std::fflush(statesOut);
        if (lastStats.desync) return 6;
        if (lastStats.badInputs) return 7;
        if (lastStats.peerLeft) return 5;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!parse(argc, argv)) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    realStart = Clock::now();
    driverRandom.seed(options.driverSeed * 2 + (options.host ? 0 : 1));
    scriptedReset();
    ScriptedHooks hooks;
    hooks.onTimeAdvanced = holdToRealTime;
    hooks.nextEventTime = alwaysSoon;
    hooks.waitForReadable = waitForSocket;
    scriptedSetHooks(hooks);
    // Nobody listens to this side's engine: it keeps none of it.
    scriptedKeepAudio(false);
    if (!options.statesFile.empty()) statesOut = std::fopen(options.statesFile.c_str(), "w");

    ProgramOptions program;
    program.hooks.onRaceFrame = afterFrame;
    program.hooks.onOnlineRaceStart = onRaceStart;
    program.hooks.onOnlineRaceEnd = onRaceEnd;
    program.recordDir = options.recordDir;
    auto run = std::make_unique<RunState>();
    initRunState(*run, program);
    net = &run->net;
    // The line between the machines keeps real time, whatever this side's
    // game clock does.
    net->clock = realSeconds;
    if (options.protocol >= 0) net->protocol = static_cast<uint16_t>(options.protocol);
    net->gameVersion = options.gameVersion;
    startUp(*run);
    if (options.watchDelay >= 0) {
        run->watchDelay = options.watchDelay;
        if (!startWatchFeed(run->watch, options.server)) {
            std::fprintf(stderr, "net_peer: %s\n", run->watch.failure.c_str());
            return 3;
        }
        std::fprintf(stderr, "net_peer: watch code %s\n", run->watch.code.c_str());
        if (!options.watchCodeFile.empty()) {
            FILE* f = std::fopen(options.watchCodeFile.c_str(), "w");
            if (f != nullptr) {
                std::fprintf(f, "%s\n", run->watch.code.c_str());
                std::fclose(f);
            }
        }
    }
    if (!options.feedTimesFile.empty()) feedTimesOut = std::fopen(options.feedTimesFile.c_str(), "w");
    setNetPlayerName(*net, options.name);
    joinFrom = realSeconds();
    if (options.joinFound) options.joinTarget = findRace();
    const bool started = options.host ? startHosting(*net, options.port, options.server)
                         : !options.joinTarget.empty() &&
                               startJoining(*net, options.joinTarget, DEFAULT_NET_PORT, options.server);
    int status = 3;
    if (started && connect()) status = runRaces(*run);
    shutDown(*run);
    if (statesOut != nullptr) std::fclose(statesOut);
    if (feedTimesOut != nullptr) std::fclose(feedTimesOut);
    return status;
}
