// The players' feed to the watchers and the watcher, each over a socket of
// its own to ravolta-server.
#include "net/watch_race.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "net/rollback.h"

namespace {

uint64_t steadyMs() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Never 0: the watch clients take 0 as "never".
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) + 1;
}

bool openTowards(UdpSocket& socket, const std::string& server, NetAddress& to, std::string& failure) {
    std::string host, error;
    uint16_t port = 0;
    if (!splitHostPort(server, DEFAULT_RENDEZVOUS_PORT, host, port)) {
        failure = "'" + server + "' is not HOST or HOST:PORT";
        return false;
    }
    if (!resolveHost(host, port, to, error)) {
        failure = "cannot find " + host + " (" + error + ")";
        return false;
    }
    if (!udpOpen(socket, 0, error)) {
        failure = "no socket for watching (" + error + ")";
        return false;
    }
    return true;
}

template <typename Client>
void sendOut(const UdpSocket& socket, Client& c) {
    for (const LinkDatagram& d : c.out) udpSend(socket, d.to, d.bytes.data(), d.bytes.size());
    c.out.clear();
}

void sendFeed(WatchFeeding& f) {
    for (const LinkDatagram& d : f.feed.out) {
        ++f.datagramsSent;
        f.bytesSent += d.bytes.size();
    }
    sendOut(f.socket, f.feed);
}

}  // namespace

uint8_t watchFrameByte(const DrivingInput& car1, const DrivingInput& car2) {
    return static_cast<uint8_t>(inputBits(car1) | inputBits(car2) << 4);
}

FrameInput watchFrameInput(uint8_t byte, size_t frame) {
    FrameInput input;
    input.inputs[0] = inputFromBits(byte & 0x0F);
    input.inputs[1] = inputFromBits(static_cast<uint8_t>(byte >> 4));
    input.raceClock[0] = input.raceClock[1] = static_cast<int32_t>(frame) * NET_FRAME_SECONDS;
    return input;
}

// ---- the feed ----

bool startWatchFeed(WatchFeeding& f, const std::string& server) {
    stopWatchFeed(f);
    f.failure.clear();
    if (server.empty()) {
        f.failure = "watching needs a server (--server)";
        return false;
    }
    if (!linkLibraryReady()) {
        f.failure = "the secure link's library cannot start";
        return false;
    }
    NetAddress to;
    if (!openTowards(f.socket, server, to, f.failure)) return false;
    f.code = makeWatchCode();
    uint8_t id[LOOKUP_ID_BYTES], key[WATCH_KEY_BYTES];
    deriveWatchKeys(f.code, id, key);
    watchFeedBegin(f.feed, to, id, key);
    f.on = true;
    return true;
}

void stopWatchFeed(WatchFeeding& f) {
    if (f.socket.fd >= 0) udpClose(f.socket);
    f.on = false;
    f.code.clear();
    f.feed = WatchFeed{};
}

void feedRaceStart(WatchFeeding& f, const NetMessage& start, int delaySeconds) {
    if (!f.on) return;
    PacketBytes bytes;
    if (!encodeMessage(start, bytes)) return;
    const int delay = delaySeconds < 0 ? 0 : delaySeconds > WATCH_DELAY_MAX_SECONDS ? WATCH_DELAY_MAX_SECONDS : delaySeconds;
    watchFeedRace(f.feed, steadyMs(), static_cast<uint8_t>(delay), bytes.bytes, bytes.size);
    f.mostWatchers = 0;
    sendFeed(f);
}

void feedConfirmedFrame(WatchFeeding& f, const DrivingInput& car1, const DrivingInput& car2) {
    if (!f.on) return;
    watchFeedFrame(f.feed, steadyMs(), watchFrameByte(car1, car2));
    sendFeed(f);
}

void feedRaceEnd(WatchFeeding& f, uint64_t hash) {
    if (!f.on) return;
    watchFeedEnd(f.feed, steadyMs(), hash);
    sendFeed(f);
}

void serviceWatchFeed(WatchFeeding& f) {
    if (!f.on) return;
    uint8_t buffer[UDP_DATAGRAM_MAX];
    NetAddress from;
    long n = 0;
    for (int i = 0; i < 64 && (n = udpReceive(f.socket, from, buffer, sizeof buffer)) >= 0; ++i)
        watchFeedReceive(f.feed, steadyMs(), from, buffer, static_cast<size_t>(n));
    watchFeedPoll(f.feed, steadyMs());
    sendFeed(f);
    f.mostWatchers = std::max(f.mostWatchers, f.feed.watchers);
    if (f.feed.refused != WatchStatus::OK && f.failure.empty()) {
        f.failure = std::string("Watching: ") + watchStatusText(f.feed.refused);
        std::fprintf(stderr, "ravolta: %s\n", f.failure.c_str());
    }
}

uint32_t watchersNow(const WatchFeeding& f) { return f.on ? f.feed.watchers : 0; }

void finishWatchFeed(WatchFeeding& f, int waitMs) {
    const uint64_t until = steadyMs() + static_cast<uint64_t>(std::max(0, waitMs));
    while (f.on && f.feed.ended && !f.feed.endAcked && !f.feed.broken && f.feed.refused == WatchStatus::OK &&
           steadyMs() < until) {
        udpWait(f.socket, 20);
        serviceWatchFeed(f);
    }
    stopWatchFeed(f);
}

// ---- the watcher ----

bool startWatching(Watching& w, const std::string& typed, const std::string& server) {
    stopWatching(w);
    w.failure.clear();
    if (!parseWatchCode(typed, w.code)) {
        w.failure = "'" + typed + "' is not a watch code (ten letters and digits, ABCDE-FGHJK)";
        return false;
    }
    if (server.empty()) {
        w.failure = "watching needs a server (--server)";
        return false;
    }
    if (!linkLibraryReady()) {
        w.failure = "the secure link's library cannot start";
        return false;
    }
    NetAddress to;
    if (!openTowards(w.socket, server, to, w.failure)) return false;
    uint8_t id[LOOKUP_ID_BYTES], key[WATCH_KEY_BYTES];
    deriveWatchKeys(w.code, id, key);
    watchClientBegin(w.client, steadyMs(), to, id, key);
    sendOut(w.socket, w.client);
    return true;
}

void stopWatching(Watching& w) {
    if (w.socket.fd >= 0) {
        watchClientLeave(w.client, steadyMs());
        sendOut(w.socket, w.client);
        udpClose(w.socket);
    }
    w.haveStart = false;
}

void serviceWatching(Watching& w, int waitMs) {
    if (w.socket.fd < 0) return;
    if (waitMs > 0) udpWait(w.socket, waitMs);
    uint8_t buffer[UDP_DATAGRAM_MAX];
    NetAddress from;
    long n = 0;
    // A late joiner's catching up comes as a burst: take it all.
    for (int i = 0; i < 4096 && (n = udpReceive(w.socket, from, buffer, sizeof buffer)) >= 0; ++i) {
        watchClientReceive(w.client, steadyMs(), from, buffer, static_cast<size_t>(n));
        sendOut(w.socket, w.client);
    }
    watchClientPoll(w.client, steadyMs());
    sendOut(w.socket, w.client);
    if (!w.haveStart && w.client.haveStart) {
        NetMessage m;
        if (decodeMessage(w.client.start.data(), w.client.start.size(), m) && m.type == MessageType::START &&
            m.trackIndex >= 0 && m.trackIndex < CIRCUIT_COUNT) {
            w.start = m;
            w.haveStart = true;
        } else if (w.failure.empty()) {
            w.failure = "the race's start could not be read";
        }
    }
}

size_t watchedFrames(const Watching& w) { return w.haveStart ? w.client.frames.size() : 0; }

size_t watchedLivePoint(const Watching& w) { return w.client.released; }

bool watchedToTheEnd(const Watching& w) {
    return w.haveStart && w.client.ended && w.client.frames.size() == w.client.frameCount;
}

bool watchingOver(const Watching& w) {
    return !w.failure.empty() || watchClientFailed(w.client) || w.client.newerRace;
}

std::string watchingLine(const Watching& w) {
    if (!w.failure.empty()) return w.failure;
    const WatchClient& c = w.client;
    if (c.noAnswer) return "Watching: the server does not answer";
    if (c.refused != WatchStatus::OK) return std::string("Watching: ") + watchStatusText(c.refused);
    if (c.newerRace) return "Watching: the players have started another race";
    if (!w.haveStart) return "Watching " + w.code + ": asking the server";
    if (watchedToTheEnd(w)) return "Watched to the end";
    return "Watching " + w.code + " (" + std::to_string(c.delaySeconds) + " s behind)";
}
