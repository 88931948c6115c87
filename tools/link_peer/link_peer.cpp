// A stand-in player over the secure link, for the rendezvous tests and
// measurements: hosts or joins (by code through ravolta-server, or by
// address), punches, falls back to the relay, then exchanges frames at a
// race's rate both ways (unreliable, numbered) and a control message a
// second (reliable, checked in order), pings to time the path to the
// microsecond, rides out outages and may move to a new port mid-way. Writes
// one JSON line of figures.
#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/link/link_path.h"
#include "net/link/udp.h"

namespace {

const char USAGE[] =
    "usage: link_peer MODE [options]\n"
    "modes:\n"
    "  --host-code          register a new join code with --server and wait\n"
    "  --join-code CODE     look CODE up at --server and join\n"
    "  --host-direct        wait on --port for a joiner by address\n"
    "  --join-address HOST[:PORT]  join a host by address\n"
    "options:\n"
    "  --server HOST[:PORT] the rendezvous server\n"
    "  --port N             this side's UDP port (default: any)\n"
    "  --code-file FILE     write the join code there (host)\n"
    "  --seconds S          exchange frames this long once linked (default 5)\n"
    "  --rate N             frames a second each way (default 25)\n"
    "  --relay-only         join through the server's relay from the start\n"
    "  --rebind-at S        move to a new UDP port S seconds into the exchange\n"
    "  --json FILE          append one line of figures\n"
    "  --time-limit S       give up after S seconds in all (default 90)\n"
    "exit: 0 done, 2 usage, 3 not linked, 4 time limit, 5 the other side left\n";

struct Options {
    enum Mode { NONE, HOST_CODE, JOIN_CODE, HOST_DIRECT, JOIN_ADDRESS } mode = NONE;
    std::string server, code, address, codeFile, json;
    long port = 0;
    bool relayOnly = false;
    double seconds = 5, rate = 25, rebindAt = -1, timeLimit = 90;
};

using Clock = std::chrono::steady_clock;
const Clock::time_point START = Clock::now();
uint64_t nowMs() { return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - START).count()) + 1000; }
uint64_t nowUs() { return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - START).count()); }

bool takeNumber(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == 0;
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        double n = 0;
        if (a == "--host-code") o.mode = Options::HOST_CODE;
        else if (a == "--host-direct") o.mode = Options::HOST_DIRECT;
        else if (a == "--relay-only") o.relayOnly = true;
        else if (a == "--join-code" && more) o.mode = Options::JOIN_CODE, o.code = argv[++i];
        else if (a == "--join-address" && more) o.mode = Options::JOIN_ADDRESS, o.address = argv[++i];
        else if (a == "--server" && more) o.server = argv[++i];
        else if (a == "--code-file" && more) o.codeFile = argv[++i];
        else if (a == "--json" && more) o.json = argv[++i];
        else if (a == "--port" && more && takeNumber(argv[++i], n) && n >= 0 && n < 65536) o.port = static_cast<long>(n);
        else if (a == "--seconds" && more && takeNumber(argv[++i], n) && n >= 0) o.seconds = n;
        else if (a == "--rate" && more && takeNumber(argv[++i], n) && n > 0 && n <= 1000) o.rate = n;
        else if (a == "--rebind-at" && more && takeNumber(argv[++i], n)) o.rebindAt = n;
        else if (a == "--time-limit" && more && takeNumber(argv[++i], n) && n > 0) o.timeLimit = n;
        else return false;
    }
    if (o.mode == Options::NONE) return false;
    return (o.mode != Options::HOST_CODE && o.mode != Options::JOIN_CODE) || !o.server.empty();
}

bool resolve(const std::string& text, uint16_t defaultPort, NetAddress& out) {
    std::string host, error;
    uint16_t port = 0;
    if (!splitHostPort(text, defaultPort, host, port) || !resolveHost(host, port, out, error)) {
        std::fprintf(stderr, "link_peer: cannot reach %s: %s\n", text.c_str(), error.empty() ? "bad address" : error.c_str());
        return false;
    }
    return true;
}

// Frames: 'F' seq(4) sentUs(8) + padding to a race's input size; pings 'P'/'Q' sentUs(8);
// controls 'C' seq(4); the end 'D'.
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint64_t get64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

struct Figures {
    uint64_t framesSent = 0, framesReceived = 0, controlsSent = 0, controlsReceived = 0, controlsOutOfOrder = 0;
    uint32_t nextControl = 0;
    std::vector<uint32_t> pingsUs;
    int outages = 0;
    uint32_t longestSilenceMs = 0;
    int rebinds = 0;
};

uint32_t percentile(std::vector<uint32_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    if (!linkLibraryReady()) return 3;
    UdpSocket socket;
    std::string error;
    const uint16_t wantPort = o.mode == Options::HOST_DIRECT && o.port == 0 ? 27960 : static_cast<uint16_t>(o.port);
    if (!udpOpen(socket, wantPort, error)) {
        std::fprintf(stderr, "link_peer: cannot open UDP port %u: %s\n", wantPort, error.c_str());
        return 3;
    }
    LinkPath path;
    NetAddress server;
    const uint64_t begun = nowMs();
    if (o.mode == Options::HOST_CODE || o.mode == Options::JOIN_CODE) {
        if (!resolve(o.server, DEFAULT_RENDEZVOUS_PORT, server)) return 3;
    }
    if (o.mode == Options::HOST_CODE) {
        o.code = makeJoinCode();
        pathHostByCode(path, nowMs(), server, o.code, true);
        std::fprintf(stderr, "link_peer: join code %s\n", o.code.c_str());
        if (!o.codeFile.empty()) {
            const std::string temp = o.codeFile + ".part";
            FILE* f = std::fopen(temp.c_str(), "w");
            if (f != nullptr) {
                std::fprintf(f, "%s\n", o.code.c_str());
                std::fclose(f);
                std::rename(temp.c_str(), o.codeFile.c_str());
            }
        }
    } else if (o.mode == Options::JOIN_CODE) {
        std::string code;
        if (!parseJoinCode(o.code, code)) {
            std::fprintf(stderr, "link_peer: '%s' is not a join code\n", o.code.c_str());
            return 2;
        }
        pathJoinByCode(path, nowMs(), server, code, o.relayOnly);
    } else if (o.mode == Options::HOST_DIRECT) {
        pathHostDirect(path, nowMs());
        std::fprintf(stderr, "link_peer: waiting on UDP port %u\n", udpLocalPort(socket));
    } else {
        NetAddress host;
        if (!resolve(o.address, 27960, host)) return 3;
        pathJoinDirect(path, nowMs(), host);
    }

    Figures fig;
    uint64_t openAt = 0, firstPairAt = 0, lastFrameUs = 0, lastControlAt = 0, lastPingAt = 0;
    uint64_t silentSince = 0;
    bool sentDone = false, gotDone = false, reportedRegistered = false;
    uint64_t doneAt = 0;
    uint8_t buffer[UDP_DATAGRAM_MAX];
    int status = 0;
    for (;;) {
        const uint64_t now = nowMs();
        if (now - begun > static_cast<uint64_t>(o.timeLimit * 1000)) {
            std::fprintf(stderr, "link_peer: time limit reached\n");
            status = 4;
            break;
        }
        udpWait(socket, 1);
        NetAddress from;
        long got;
        while ((got = udpReceive(socket, from, buffer, sizeof buffer)) >= 0) {
            // Pings are answered before anything else waits on them.
            pathReceive(path, nowMs(), from, buffer, static_cast<size_t>(got));
            while (!path.link.received.empty()) {
                const LinkMessage m = std::move(path.link.received.front());
                path.link.received.pop_front();
                if (m.bytes.empty()) continue;
                const uint8_t kind = m.bytes[0];
                if (kind == 'P' && m.bytes.size() == 9) {
                    std::vector<uint8_t> echo = m.bytes;
                    echo[0] = 'Q';
                    linkSendUnreliable(path.link, nowMs(), echo.data(), echo.size());
                } else if (kind == 'Q' && m.bytes.size() == 9) {
                    fig.pingsUs.push_back(static_cast<uint32_t>(nowUs() - get64(m.bytes.data() + 1)));
                } else if (kind == 'F') {
                    ++fig.framesReceived;
                } else if (kind == 'C' && m.bytes.size() == 5) {
                    const uint32_t seq = static_cast<uint32_t>(m.bytes[1]) | static_cast<uint32_t>(m.bytes[2]) << 8 |
                                         static_cast<uint32_t>(m.bytes[3]) << 16 | static_cast<uint32_t>(m.bytes[4]) << 24;
                    fig.controlsOutOfOrder += seq != fig.nextControl;
                    fig.nextControl = seq + 1;
                    ++fig.controlsReceived;
                } else if (kind == 'D') {
                    gotDone = true;
                }
            }
            pathFlush(path, nowMs());
        }
        pathPoll(path, nowMs());
        udpSendAll(socket, path.wire);
        path.wire.clear();

        if (o.mode == Options::HOST_CODE && !reportedRegistered && path.rendezvous.state == RendezvousState::WAITING) {
            std::fprintf(stderr, "link_peer: registered; public address %s\n", addressText(path.rendezvous.yours).c_str());
            reportedRegistered = true;
        }
        if (firstPairAt == 0 && (path.rendezvous.pairedAt != 0 || path.rendezvous.newPairs > 0)) firstPairAt = nowMs();
        const std::string failure = pathFailure(path);
        if (path.link.state != LinkState::OPEN) {
            if (openAt != 0 || !failure.empty()) {
                if (openAt != 0 && path.link.end == LinkEnd::PEER_CLOSED && gotDone) break;
                std::fprintf(stderr, "link_peer: %s\n", openAt != 0 ? "The other player has left" : failure.c_str());
                status = openAt != 0 ? 5 : 3;
                break;
            }
            continue;
        }
        const uint64_t t = nowMs();
        if (openAt == 0) {
            openAt = t;
            std::fprintf(stderr, "link_peer: linked %s with %s after %" PRIu64 " ms\n", pathKind(path),
                         addressText(path.link.peer).c_str(), t - begun);
        }
        const uint32_t silent = linkSilenceMs(path.link, t);
        if (silent > 1000 && silentSince == 0) {
            silentSince = t - silent;
            ++fig.outages;
            std::fprintf(stderr, "link_peer: waiting for the other player\n");
        } else if (silent < 200 && silentSince != 0) {
            const uint32_t lasted = static_cast<uint32_t>(t - silentSince);
            fig.longestSilenceMs = std::max(fig.longestSilenceMs, lasted);
            std::fprintf(stderr, "link_peer: resumed after %u ms, %s\n", lasted, pathKind(path));
            silentSince = 0;
        }
        const double exchanged = static_cast<double>(t - openAt) / 1000.0;
        if (o.rebindAt >= 0 && fig.rebinds == 0 && exchanged >= o.rebindAt) {
            // A router's new mapping, as the other side sees it: a new socket, a new port.
            UdpSocket fresh;
            if (udpOpen(fresh, 0, error)) {
                udpClose(socket);
                socket = fresh;
                ++fig.rebinds;
                std::fprintf(stderr, "link_peer: moved to UDP port %u\n", udpLocalPort(socket));
            }
        }
        if (exchanged < o.seconds) {
            const uint64_t us = nowUs();
            if (us - lastFrameUs >= static_cast<uint64_t>(1e6 / o.rate)) {
                uint8_t frame[40] = {'F'};
                put64(frame + 1, fig.framesSent);
                put64(frame + 9, us);
                linkSendUnreliable(path.link, t, frame, sizeof frame);
                ++fig.framesSent;
                lastFrameUs = us;
            }
            if (t - lastControlAt >= 1000) {
                uint8_t control[9] = {'C'};
                put64(control + 1, fig.controlsSent);
                if (linkSendReliable(path.link, t, control, 5)) ++fig.controlsSent;
                lastControlAt = t;
            }
            if (t - lastPingAt >= 100) {
                uint8_t ping[9] = {'P'};
                put64(ping + 1, nowUs());
                linkSendUnreliable(path.link, t, ping, sizeof ping);
                lastPingAt = t;
            }
        } else if (!sentDone) {
            const uint8_t done = 'D';
            sentDone = linkSendReliable(path.link, t, &done, 1);
            doneAt = t;
        }
        // Both said they are done and ours is acknowledged (or has had its chance).
        if (sentDone && gotDone && (path.link.unacked.empty() || t - doneAt > 3000)) {
            linkClose(path.link, t);
            pathFlush(path, t);
            udpSendAll(socket, path.wire);
            path.wire.clear();
            break;
        }
        pathFlush(path, t);
        udpSendAll(socket, path.wire);
        path.wire.clear();
    }
    const uint64_t pairMs = path.rendezvous.role == RendezvousRole::JOIN && path.rendezvous.pairedAt != 0
                                ? path.rendezvous.pairedAt - begun
                                : 0;
    const uint64_t openMs = openAt == 0 ? 0 : openAt - (path.pairedAt != 0 ? path.pairedAt : begun);
    const LinkStats& s = path.link.stats;
    char line[1024];
    std::snprintf(line, sizeof line,
                  "{\"role\":\"%s\",\"status\":%d,\"path\":\"%s\",\"openedRelayed\":%s,\"pairMs\":%" PRIu64
                  ",\"openMs\":%" PRIu64 ",\"totalMs\":%" PRIu64 ",\"framesSent\":%" PRIu64 ",\"framesReceived\":%" PRIu64
                  ",\"controlsSent\":%" PRIu64 ",\"controlsReceived\":%" PRIu64 ",\"controlsOutOfOrder\":%" PRIu64
                  ",\"pingUsMedian\":%u,\"pingUsP99\":%u,\"pings\":%zu,\"outages\":%d,\"longestSilenceMs\":%u"
                  ",\"addressChanges\":%" PRIu64 ",\"dropped\":%" PRIu64 ",\"replays\":%" PRIu64 ",\"rebinds\":%d}",
                  path.link.role == LinkRole::HOST ? "host" : "join", status, openAt ? pathKind(path) : "none",
                  path.openedRelayed ? "true" : "false", pairMs, openMs, openAt ? openAt - begun : 0, fig.framesSent,
                  fig.framesReceived, fig.controlsSent, fig.controlsReceived, fig.controlsOutOfOrder,
                  percentile(fig.pingsUs, 0.5), percentile(fig.pingsUs, 0.99), fig.pingsUs.size(), fig.outages,
                  fig.longestSilenceMs, s.addressChanges, s.dropped, s.replays, fig.rebinds);
    std::fprintf(stderr, "link_peer: %s\n", line);
    if (!o.json.empty()) {
        FILE* f = std::fopen(o.json.c_str(), "a");
        if (f != nullptr) {
            std::fprintf(f, "%s\n", line);
            std::fclose(f);
        }
    }
    udpClose(socket);
    return status;
}
