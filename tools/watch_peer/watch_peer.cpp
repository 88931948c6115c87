// Watchers without a window, and a stand-in player feeding a race, for
// ravolta-server's watch hall: many watchers from one process (each from a
// source address of its own), who join when told, follow the race to its
// end and check that they reached the players' state hash, that no frame
// came sooner than its time at the player plus the delay, what they
// received a second and how long a late joiner took to catch up; some of
// them may stop reading, fall silent or flood. The stand-in player feeds a
// race of robot inputs at 25 frames a second, with its end's hash. Every
// mode stops by itself.
#include <arpa/inet.h>
#include <sodium.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "net/link/udp.h"
#include "net/link/watch.h"
#include "net/online_race.h"
#include "net/watch_race.h"
#include "shell/base/platform_scripted.h"
#include "shell/run_state.h"
#include "shell/watch_run.h"
#include "sim/race.h"

namespace {

const char USAGE[] =
    "usage: watch_peer --server HOST:PORT (--feed FRAMES | --code CODE) [options]\n"
    "  --feed FRAMES        a stand-in player: a race of FRAMES frames fed at 25 a second\n"
    "                       under a new watch code (printed first), then its end\n"
    "  --delay S            the feed's delay, 0 to 60 (default 10)\n"
    "  --history FRAMES     the feed's first FRAMES frames (a race long under way) as\n"
    "                       fast as the server takes them, then on at 25 a second\n"
    "  --feed-times FILE    the feed writes when it handed each frame over; watchers\n"
    "                       read it at the end and check that none came before that\n"
    "                       plus the delay\n"
    "  --code CODE          watchers of the race under CODE\n"
    "  --watchers N         how many (default 1), each from its own source address\n"
    "  --sources ADDR       the first of those addresses (default 127.3.0.1)\n"
    "  --join-after S       watchers join S seconds in (default 0)\n"
    "  --deaf N             N of them stop reading after 2 s (and go on asking)\n"
    "  --mute N             N of them stop reading and asking after 2 s\n"
    "  --flood N            N of them ask 1,000 times a second for the whole race\n"
    "  --forge N            N of them (who know the code, so can seal) feed the race\n"
    "                       frames of their own, and send back what the server sent them\n"
    "  --seconds S          give up after S seconds (default 120)\n"
    "  --linger S           the feed answers the server S seconds after its end (default 5)\n"
    "  --picture            (with --code) the game's own watcher, without a window: the\n"
    "                       milliseconds from asking to the first picture of the race\n"
    "  --json FILE          append one line of figures\n";

using Clock = std::chrono::steady_clock;

uint64_t nowMs() {
    return static_cast<uint64_t>(
               std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count()) +
           1;
}

struct Options {
    std::string server, code, feedTimes, json, sources = "127.3.0.1";
    long feed = 0, watchers = 1, deaf = 0, mute = 0, flood = 0, forge = 0, history = 0;
    bool picture = false;
    int delay = WATCH_DELAY_DEFAULT_SECONDS;
    double joinAfter = 0, seconds = 120, linger = 5;
};

bool parse(int argc, char** argv, Options& o) {
    int flags = 0;
    for (int i = 1; i < argc; i += 2) {
        if (std::string(argv[i]) == "--picture") {
            o.picture = true;
            ++flags;
            --i;
            continue;
        }
        if (i + 1 >= argc) return false;
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--server") o.server = v;
        else if (a == "--code") o.code = v;
        else if (a == "--feed") o.feed = std::atol(v.c_str());
        else if (a == "--delay") o.delay = std::atoi(v.c_str());
        else if (a == "--feed-times") o.feedTimes = v;
        else if (a == "--watchers") o.watchers = std::atol(v.c_str());
        else if (a == "--sources") o.sources = v;
        else if (a == "--join-after") o.joinAfter = std::atof(v.c_str());
        else if (a == "--deaf") o.deaf = std::atol(v.c_str());
        else if (a == "--mute") o.mute = std::atol(v.c_str());
        else if (a == "--flood") o.flood = std::atol(v.c_str());
        else if (a == "--forge") o.forge = std::atol(v.c_str());
        else if (a == "--seconds") o.seconds = std::atof(v.c_str());
        else if (a == "--linger") o.linger = std::atof(v.c_str());
        else if (a == "--history") o.history = std::atol(v.c_str());
        else if (a == "--json") o.json = v;
        else return false;
    }
    return (argc - flags) % 2 == 1 && !o.server.empty() && (o.feed > 0) != !o.code.empty() && o.delay >= 0 &&
           o.delay <= WATCH_DELAY_MAX_SECONDS && o.watchers > 0;
}

void writeJson(const Options& o, const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    if (o.json.empty()) return;
    FILE* f = std::fopen(o.json.c_str(), "a");
    if (f == nullptr) return;
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
}

bool serverAddress(const Options& o, NetAddress& to) {
    std::string host, error;
    uint16_t port = 0;
    if (!splitHostPort(o.server, DEFAULT_RENDEZVOUS_PORT, host, port) || !resolveHost(host, port, to, error)) {
        std::fprintf(stderr, "watch_peer: cannot find the server %s %s\n", o.server.c_str(), error.c_str());
        return false;
    }
    return true;
}

void sendAll(const UdpSocket& s, std::vector<LinkDatagram>& out, uint64_t& datagrams, uint64_t& bytes) {
    for (const LinkDatagram& d : out) {
        udpSend(s, d.to, d.bytes.data(), d.bytes.size());
        ++datagrams;
        bytes += d.bytes.size() + 28;  // with the IPv4 and UDP headers
    }
    out.clear();
}

// ---- the stand-in player ----

NetMessage robotStart() {
    NetMessage m;
    m.type = MessageType::START;
    m.raceId = 1;
    m.seed = 0x5eed1234abcdull;
    m.trackIndex = 1;
    m.lapCount = 3;
    m.hostName = "Ada";
    m.joinName = "Bo";
    return m;
}

int runFeed(const Options& o, const NetAddress& server) {
    UdpSocket socket;
    std::string error;
    if (!udpOpen(socket, 0, error)) {
        std::fprintf(stderr, "watch_peer: %s\n", error.c_str());
        return 3;
    }
    const std::string code = makeWatchCode();
    uint8_t id[LOOKUP_ID_BYTES], key[WATCH_KEY_BYTES];
    deriveWatchKeys(code, id, key);
    std::printf("code %s\n", code.c_str());
    std::fflush(stdout);
    WatchFeed feed;
    watchFeedBegin(feed, server, id, key);
    const NetMessage start = robotStart();
    PacketBytes bytes;
    encodeMessage(start, bytes);
    uint64_t sent = 0, sentBytes = 0, got = 0;
    watchFeedRace(feed, nowMs(), static_cast<uint8_t>(o.delay), bytes.bytes, bytes.size);
    Race race = agreedOnlineRace(start);
    std::mt19937 robot(7);
    DrivingInput cars[2];
    FILE* times = o.feedTimes.empty() ? nullptr : std::fopen(o.feedTimes.c_str(), "w");
    const uint64_t began = nowMs();
    uint32_t mostWatchers = 0;
    uint8_t buffer[UDP_DATAGRAM_MAX];
    bool ended = false;
    uint64_t endedAt = 0;
    // The history goes a chunk at a time within the server's rate for a feed;
    // the live frames follow from where it ends.
    uint64_t liveFrom = began;
    long frame = 0;
    // When frame `frame` is handed over.
    auto dueOf = [&]() {
        return frame < o.history ? began + static_cast<uint64_t>(frame / WATCH_FEED_CHUNK_FRAMES) * 20
                                 : liveFrom + static_cast<uint64_t>(frame - o.history) * 40;
    };
    for (;;) {
        const uint64_t now = nowMs();
        while (!ended && now >= dueOf()) {
            if (frame == o.history && o.history > 0 && liveFrom == began) {
                liveFrom = now;
                std::fprintf(stderr, "watch_peer: %ld frames of history fed in %.1f s\n", o.history,
                             static_cast<double>(now - began) / 1000.0);
            }
            if (frame % 10 == 0)
                for (DrivingInput& car : cars) {
                    car.throttle = robot() % 8 != 0;
                    car.brake = robot() % 16 == 0;
                    car.left = robot() % 3 == 0;
                    car.right = !car.left && robot() % 2 == 0;
                }
            const FrameInput input = watchFrameInput(watchFrameByte(cars[0], cars[1]), static_cast<size_t>(frame));
            stepRace(race, input);
            watchFeedFrame(feed, now, watchFrameByte(cars[0], cars[1]));
            if (times != nullptr) {
                std::fprintf(times, "%ld %" PRIu64 "\n", frame, now);
                std::fflush(times);
            }
            if (++frame == o.feed) {
                watchFeedEnd(feed, now, hashRace(race));
                ended = true;
                endedAt = now;
            }
        }
        watchFeedPoll(feed, now);
        sendAll(socket, feed.out, sent, sentBytes);
        udpWait(socket, 5);
        NetAddress from;
        long n;
        while ((n = udpReceive(socket, from, buffer, sizeof buffer)) >= 0) {
            ++got;
            watchFeedReceive(feed, nowMs(), from, buffer, static_cast<size_t>(n));
        }
        mostWatchers = std::max(mostWatchers, feed.watchers);
        if (feed.refused != WatchStatus::OK) {
            std::fprintf(stderr, "watch_peer: the server refused the feed: %s\n", watchStatusText(feed.refused));
            return 1;
        }
        if (ended && nowMs() - endedAt >= static_cast<uint64_t>(o.linger * 1000)) break;
    }
    if (times != nullptr) std::fclose(times);
    const double seconds = static_cast<double>(nowMs() - began) / 1000.0;
    char line[384];
    std::snprintf(line, sizeof line,
                  "{\"mode\":\"feed\",\"frames\":%ld,\"hash\":\"%016" PRIx64 "\",\"mostWatchers\":%u,"
                  "\"datagramsSent\":%" PRIu64 ",\"bytesSent\":%" PRIu64 ",\"answers\":%" PRIu64
                  ",\"endAcknowledged\":%s,\"seconds\":%.1f}",
                  o.feed, hashRace(race), mostWatchers, sent, sentBytes, got, feed.endAcked ? "true" : "false",
                  seconds);
    writeJson(o, line);
    return feed.endAcked ? 0 : 1;
}

// ---- the watchers ----

enum class Manner { PLAIN, DEAF, MUTE, FLOOD, FORGE };

struct OneWatcher {
    UdpSocket socket;
    WatchClient client;
    Manner manner = Manner::PLAIN;
    bool joined = false;
    uint64_t joinedAt = 0, caughtUpAt = 0;
    uint64_t bytesIn = 0, bytesOut = 0, datagramsIn = 0, datagramsOut = 0;
    std::vector<uint64_t> arrivals;  // when each frame came (with --feed-times)
    std::vector<std::vector<uint8_t>> replayed;  // a forger's: what it heard, to send back
};

// A watcher who knows the code seals frames of its own for the race's next
// frames and its end, under a feed token of its own, and sends the
// server's datagrams back to it.
void forge(OneWatcher& w, const NetAddress& server, const uint8_t* id, const uint8_t* key) {
    WatchRequest q;
    q.kind = WatchKind::FEED;
    std::memcpy(q.cookie, w.client.cookie, sizeof q.cookie);
    std::memcpy(q.nonce, w.client.nonce, 8);
    std::memcpy(q.lookupId, id, LOOKUP_ID_BYTES);
    randombytes_buf(q.feedToken, sizeof q.feedToken);
    q.race = w.client.race == 0 ? 1 : w.client.race;
    const uint8_t lies[5] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    sealWatchChunk(key, id, q.race, w.client.released, lies, 5, q.chunk);
    w.client.out.push_back({server, encodeWatchRequest(q)});
    q.kind = WatchKind::END;
    q.frame = w.client.released;
    sealWatchEnd(key, id, q.race, q.frame, 0xBAD, q.sealed);
    w.client.out.push_back({server, encodeWatchRequest(q)});
    for (const auto& bytes : w.replayed) w.client.out.push_back({server, bytes});
    w.replayed.clear();
}

bool watchedAll(const WatchClient& c) { return c.ended && c.haveStart && c.frames.size() == c.frameCount; }

// The players' hash at the end against the race run through the frames.
bool reachedTheHash(const WatchClient& c) {
    NetMessage start;
    if (!watchedAll(c) || !decodeMessage(c.start.data(), c.start.size(), start) ||
        start.type != MessageType::START)
        return false;
    Race race = agreedOnlineRace(start);
    for (size_t f = 0; f < c.frames.size(); ++f) stepRace(race, watchFrameInput(c.frames[f], f));
    return hashRace(race) == c.finalHash;
}

// The earliest any frame came, against its time at the player plus the
// delay (negative: early).
int64_t earliestMargin(const std::vector<OneWatcher>& all, const std::string& feedTimes, int delaySeconds) {
    FILE* f = std::fopen(feedTimes.c_str(), "r");
    if (f == nullptr) return INT64_MIN;
    std::vector<uint64_t> fedAt;
    long frame;
    uint64_t at;
    while (std::fscanf(f, "%ld %" SCNu64, &frame, &at) == 2) fedAt.push_back(at);
    std::fclose(f);
    int64_t margin = INT64_MAX;
    for (const OneWatcher& w : all)
        for (size_t k = 0; k < w.arrivals.size() && k < fedAt.size(); ++k)
            margin = std::min(margin, static_cast<int64_t>(w.arrivals[k]) - static_cast<int64_t>(fedAt[k]) -
                                          delaySeconds * 1000);
    return margin;
}

int runWatchers(const Options& o, const NetAddress& server) {
    NetAddress base;
    if (!parseNumericAddress(o.sources, 0, base) || base.family != 4) {
        std::fprintf(stderr, "watch_peer: --sources must be an IPv4 address\n");
        return 2;
    }
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    uint8_t id[LOOKUP_ID_BYTES], key[WATCH_KEY_BYTES];
    std::string code;
    if (!parseWatchCode(o.code, code)) {
        std::fprintf(stderr, "watch_peer: '%s' is not a watch code\n", o.code.c_str());
        return 2;
    }
    deriveWatchKeys(code, id, key);
    std::vector<OneWatcher> all(static_cast<size_t>(o.watchers));
    const int poller = epoll_create1(EPOLL_CLOEXEC);
    for (size_t i = 0; i < all.size(); ++i) {
        OneWatcher& w = all[i];
        if (!udpOpenFrom(w.socket, nthAddress(base, static_cast<long>(i)))) {
            std::fprintf(stderr, "watch_peer: cannot open a socket on %s\n",
                         addressText(nthAddress(base, static_cast<long>(i))).c_str());
            return 3;
        }
        const long k = static_cast<long>(i);
        w.manner = k < o.deaf ? Manner::DEAF : k < o.deaf + o.mute ? Manner::MUTE
                 : k < o.deaf + o.mute + o.flood ? Manner::FLOOD
                 : k < o.deaf + o.mute + o.flood + o.forge ? Manner::FORGE : Manner::PLAIN;
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = i;
        epoll_ctl(poller, EPOLL_CTL_ADD, w.socket.fd, &e);
    }
    const uint64_t began = nowMs(), joinAt = began + static_cast<uint64_t>(o.joinAfter * 1000);
    const uint64_t giveUp = began + static_cast<uint64_t>(o.seconds * 1000);
    uint8_t buffer[UDP_DATAGRAM_MAX];
    epoll_event events[256];
    size_t done = 0;
    uint64_t lastPoll = 0;
    const size_t plain = all.size() - static_cast<size_t>(o.deaf + o.mute + o.flood + o.forge);
    while (nowMs() < giveUp && done < plain) {
        const uint64_t now = nowMs();
        if (now - lastPoll >= 10) {
            lastPoll = now;
            done = 0;
            for (OneWatcher& w : all) {
                const bool badNow = w.manner != Manner::PLAIN && now - w.joinedAt >= 2000;
                if (!w.joined && now >= joinAt) {
                    // Joins spread over half a second, as a crowd comes.
                    const size_t i = static_cast<size_t>(&w - all.data());
                    if (now < joinAt + i * 500 / all.size()) continue;
                    watchClientBegin(w.client, now, server, id, key);
                    w.joined = true;
                    w.joinedAt = now;
                } else if (w.joined) {
                    if (w.manner == Manner::FLOOD && badNow) {
                        WatchRequest q;
                        q.kind = WatchKind::ASK;
                        std::memcpy(q.cookie, w.client.cookie, sizeof q.cookie);
                        std::memcpy(q.nonce, w.client.nonce, 8);
                        std::memcpy(q.lookupId, id, LOOKUP_ID_BYTES);
                        q.wantStart = true;
                        for (int k = 0; k < 10; ++k) w.client.out.push_back({server, encodeWatchRequest(q)});
                    } else if (w.manner == Manner::FORGE && badNow) {
                        forge(w, server, id, key);
                        watchClientPoll(w.client, now);
                    } else if (!(w.manner == Manner::MUTE && badNow)) {
                        watchClientPoll(w.client, now);
                    }
                }
                sendAll(w.socket, w.client.out, w.datagramsOut, w.bytesOut);
                if (w.manner == Manner::PLAIN && (watchedAll(w.client) || watchClientFailed(w.client))) ++done;
            }
        }
        const int ready = epoll_wait(poller, events, 256, 5);
        for (int e = 0; e < ready; ++e) {
            OneWatcher& w = all[events[e].data.u64];
            NetAddress from;
            long n;
            const bool reading = w.manner == Manner::PLAIN || w.manner == Manner::FLOOD || w.manner == Manner::FORGE ||
                                 nowMs() - w.joinedAt < 2000;
            if (!reading) {
                // Its socket's buffer fills, and the kernel drops the rest.
                epoll_ctl(poller, EPOLL_CTL_DEL, w.socket.fd, nullptr);
                continue;
            }
            while ((n = udpReceive(w.socket, from, buffer, sizeof buffer)) >= 0) {
                ++w.datagramsIn;
                w.bytesIn += static_cast<uint64_t>(n) + 28;
                const size_t before = w.client.frames.size();
                const uint64_t at = nowMs();
                watchClientReceive(w.client, at, from, buffer, static_cast<size_t>(n));
                // What the server sent, sent back to it as it came.
                if (w.manner == Manner::FORGE && w.replayed.size() < 64)
                    w.replayed.push_back(std::vector<uint8_t>(buffer, buffer + n));
                if (!o.feedTimes.empty()) w.arrivals.resize(w.client.frames.size(), at);
                if (w.caughtUpAt == 0 && w.client.haveStart && w.client.released > 0 &&
                    w.client.frames.size() >= w.client.released && before < w.client.frames.size())
                    w.caughtUpAt = at;
                sendAll(w.socket, w.client.out, w.datagramsOut, w.bytesOut);
            }
        }
    }
    // The figures, over the plain watchers: did they reach the hash, how
    // fast did they catch up, what did a second of watching cost them.
    size_t reached = 0, refused = 0;
    std::vector<uint64_t> catchUps;
    double inPerSecond = 0, outPerSecond = 0;
    const WatchClient* first = nullptr;  // the first plain watcher who saw it all
    bool firstReached = false;
    for (OneWatcher& w : all) {
        if (w.manner != Manner::PLAIN) continue;
        if (watchClientFailed(w.client)) ++refused;
        if (first == nullptr && watchedAll(w.client)) {
            first = &w.client;
            firstReached = reachedTheHash(w.client);
        }
        if (watchedAll(w.client) && firstReached && w.client.frames == first->frames &&
            w.client.finalHash == first->finalHash)
            ++reached;
        if (w.caughtUpAt != 0) catchUps.push_back(w.caughtUpAt - w.joinedAt);
        const double seconds = std::max(1.0, static_cast<double>(nowMs() - w.joinedAt) / 1000.0);
        inPerSecond += static_cast<double>(w.bytesIn) / seconds / static_cast<double>(plain);
        outPerSecond += static_cast<double>(w.bytesOut) / seconds / static_cast<double>(plain);
    }
    std::sort(catchUps.begin(), catchUps.end());
    const uint64_t catchUpMedian = catchUps.empty() ? 0 : catchUps[catchUps.size() / 2];
    const uint64_t catchUpMost = catchUps.empty() ? 0 : catchUps.back();
    const WatchClient& shown = first != nullptr ? *first : all.back().client;
    const int64_t margin = o.feedTimes.empty() ? 0 : earliestMargin(all, o.feedTimes, shown.delaySeconds);
    char line[640];
    std::snprintf(line, sizeof line,
                  "{\"mode\":\"watch\",\"watchers\":%zu,\"reached\":%zu,\"refused\":%zu,\"frames\":%zu,"
                  "\"hash\":\"%016" PRIx64 "\",\"delay\":%d,\"earliestMarginMs\":%" PRId64
                  ",\"catchUpMedianMs\":%" PRIu64 ",\"catchUpMostMs\":%" PRIu64
                  ",\"bytesInPerSecond\":%.0f,\"bytesOutPerSecond\":%.0f,\"seconds\":%.1f}",
                  plain, reached, refused, shown.frames.size(), shown.finalHash, shown.delaySeconds, margin, catchUpMedian, catchUpMost, inPerSecond, outPerSecond,
                  static_cast<double>(nowMs() - began) / 1000.0);
    writeJson(o, line);
    for (OneWatcher& w : all) {
        watchClientLeave(w.client, nowMs());
        sendAll(w.socket, w.client.out, w.datagramsOut, w.bytesOut);
        udpClose(w.socket);
    }
    close(poller);
    return reached == plain && (o.feedTimes.empty() || margin >= 0) ? 0 : 1;
}

// ---- the game's own watcher ----

uint64_t pictureAt = 0;
int32_t pictureFrame = -1;

void firstPicture(void*, const RaceFrameReport& report) {
    if (pictureAt != 0) return;
    pictureAt = nowMs();
    pictureFrame = report.race->frameCounter;
    scriptedRequestQuit();
}

// The game's watcher over the scripted platform (no window): from asking
// for the race to its first picture, the live point then.
int runPicture(const Options& o) {
    scriptedReset();
    ProgramOptions program;
    program.hooks.onRaceFrame = firstPicture;
    auto run = std::make_unique<RunState>();
    initRunState(*run, program);
    startUp(*run);
    const uint64_t asked = nowMs();
    bool watched = false;
    watchRace(*run, o.code, o.server, &watched);
    shutDown(*run);
    char line[256];
    std::snprintf(line, sizeof line, "{\"mode\":\"picture\",\"watched\":%s,\"pictureMs\":%" PRIu64 ",\"frame\":%d}",
                  watched ? "true" : "false", pictureAt != 0 ? pictureAt - asked : 0, pictureFrame);
    writeJson(o, line);
    return pictureAt != 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    if (sodium_init() < 0) return 1;
    NetAddress server;
    if (!serverAddress(o, server)) return 2;
    if (o.picture) return runPicture(o);
    return o.feed > 0 ? runFeed(o, server) : runWatchers(o, server);
}
