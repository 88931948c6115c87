// ravolta-server: the rendezvous and relay for online races across home
// routers. One UDP socket on both address families, the logic of
// server/server_core.cpp, the door for web pages when asked for
// (server/ws_door.cpp), and nothing on disk.
#include <sodium.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/link/rendezvous.h"
#include "net/link/udp.h"
#include "server/server_core.h"
#include "server/ws_door.h"

#ifndef RAVOLTA_VERSION
#define RAVOLTA_VERSION "0"
#endif

namespace {

const char USAGE[] =
    "usage: ravolta-server [--port PORT] [--stats SECONDS]\n"
    "                      [--ws [ADDRESS:]PORT [--ws-cert FILE --ws-key FILE] [--ws-proxy ADDRESS]\n"
    "                       [--ws-idle SECONDS]]\n"
    "The meeting place for Ravolta's online races: a waiting host registers\n"
    "its join code, a joiner looks it up, both learn each other's public\n"
    "address, and where no direct path opens the server relays the pair. Races a\n"
    "player lets others watch go on to their watchers, sealed, behind the delay\n"
    "the player set.\n"
    "  --port PORT           UDP port to listen on, IPv4 and IPv6 (default 27961)\n"
    "  --stats SECONDS       print the counters on standard error this often\n"
    "  --ws [ADDRESS:]PORT   also let web pages in, by WebSocket on this TCP port\n"
    "                        (every address unless one is given); off by default\n"
    "  --ws-cert FILE        the door's certificate chain (PEM): wss:// with --ws-key\n"
    "  --ws-key FILE         its private key (PEM)\n"
    "  --ws-proxy ADDRESS    a TLS-terminating proxy at ADDRESS names the page's\n"
    "                        address in X-Forwarded-For, believed from it alone\n"
    "  --ws-idle SECONDS     let a page go after this long without a word (default 60)\n"
    "  --help                this text\n"
    "  --version             the version\n";

// A signal handler may portably do little more than set a flag of this type; volatile makes the
// main loop read it afresh on each pass.
volatile std::sig_atomic_t stopping = 0;
void onSignal(int) { stopping = 1; }

// The steady clock does not jump when the system time is set, so the unsigned differences taken
// from it here and in the server core do not wrap round.
uint64_t nowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The whole text must be a number within low..high: "12x" leaves `end` at the x and is refused,
// and so is an empty text. errno is cleared first because strtol sets it on overflow but does not
// reset it. On failure `out` keeps its value.
bool number(const char* text, long low, long high, long& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || v < low || v > high) return false;
    out = v;
    return true;
}

// "PORT", "ADDRESS:PORT", "[IPv6]:PORT" for --ws.
bool doorAt(const std::string& text, DoorSettings& door) {
    // Port 0: any free port (the tests take it).
    long port = 0;
    std::string host;
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || (text[0] != '[' && text.find(':') != colon)) {
        if (!number(text.c_str(), 0, 65535, port)) return false;
    } else {
        host = text.substr(0, colon);
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        NetAddress numeric;
        if (!number(text.c_str() + colon + 1, 0, 65535, port) || !parseNumericAddress(host, 1, numeric)) return false;
    }
    door.address = host;
    door.port = static_cast<uint16_t>(port);
    return true;
}

// Every connection is a descriptor: as many as the system lets this
// process have, and the door's cap within them.
void roomForConnections(DoorSettings& door) {
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0) return;
    if (files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        getrlimit(RLIMIT_NOFILE, &files);
    }
    const rlim_t spare = 32;
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < door.connections + spare) {
        door.connections = files.rlim_cur > 2 * spare ? static_cast<size_t>(files.rlim_cur - spare) : spare;
        std::fprintf(stderr, "ravolta-server: the door takes %zu connections at most (the limit on open files)\n",
                     door.connections);
    }
}

void printStats(const Server& s) {
    const ServerStats& t = s.stats;
    std::fprintf(stderr,
                 "ravolta-server: registrations %zu, pairs %zu, sources %zu; received %llu, dropped %llu, "
                 "cookies %llu (%llu held back), lookups %llu (%llu limited, %llu unknown), paired %llu, "
                 "relayed %llu (%llu bytes, %llu over the cap), players moved %llu, pairs made again %llu, "
                 "gave way %llu\n",
                 s.registrations.size(), s.pairs.size(), s.sources.size(),
                 static_cast<unsigned long long>(t.received), static_cast<unsigned long long>(t.dropped),
                 static_cast<unsigned long long>(t.cookies), static_cast<unsigned long long>(t.cookiesLimited),
                 static_cast<unsigned long long>(t.lookups), static_cast<unsigned long long>(t.lookupsLimited),
                 static_cast<unsigned long long>(t.lookupsUnknown), static_cast<unsigned long long>(t.paired),
                 static_cast<unsigned long long>(t.relayed), static_cast<unsigned long long>(t.relayedBytes),
                 static_cast<unsigned long long>(t.relayCapped), static_cast<unsigned long long>(t.relayMoved),
                 static_cast<unsigned long long>(t.pairedAgain),
                 static_cast<unsigned long long>(t.gaveWay));
    const WatchStats& w = s.watch.stats;
    std::fprintf(stderr,
                 "ravolta-server: watched races %zu, watchers %zu, history %zu kB; chunks %llu, feeds refused %llu "
                 "(%llu forged, %llu over the rate), asks %llu (%llu over the rate), watchers refused %llu, "
                 "dropped %llu, left %llu; sent %llu datagrams (%llu bytes, %llu held back), histories full %llu\n",
                 s.watch.races.size(), s.watch.watchers.size(), s.watch.historyBytes / 1024,
                 static_cast<unsigned long long>(w.chunks), static_cast<unsigned long long>(w.feedsRefused),
                 static_cast<unsigned long long>(w.forgedFeeds), static_cast<unsigned long long>(w.feedsLimited),
                 static_cast<unsigned long long>(w.asks), static_cast<unsigned long long>(w.asksLimited),
                 static_cast<unsigned long long>(w.watchersRefused), static_cast<unsigned long long>(w.watchersDropped),
                 static_cast<unsigned long long>(w.watchersLeft), static_cast<unsigned long long>(w.datagramsOut),
                 static_cast<unsigned long long>(w.bytesOut), static_cast<unsigned long long>(w.bytesLimited),
                 static_cast<unsigned long long>(w.historyFull));
}

}  // namespace

int main(int argc, char** argv) {
    long port = DEFAULT_RENDEZVOUS_PORT, statsEvery = 0, idle = 0;
    bool withDoor = false;
    DoorSettings doorSettings;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("ravolta-server %s\n", RAVOLTA_VERSION);
            return 0;
        }
        if (arg == "--port" && i + 1 < argc && number(argv[i + 1], 1, 65535, port)) {
            ++i;
        } else if (arg == "--stats" && i + 1 < argc && number(argv[i + 1], 1, 86400, statsEvery)) {
            ++i;
        } else if (arg == "--ws" && i + 1 < argc && doorAt(argv[i + 1], doorSettings)) {
            withDoor = true;
            ++i;
        } else if (arg == "--ws-cert" && i + 1 < argc && argv[i + 1][0] != 0) {
            doorSettings.certificate = argv[++i];
        } else if (arg == "--ws-key" && i + 1 < argc && argv[i + 1][0] != 0) {
            doorSettings.key = argv[++i];
        } else if (arg == "--ws-proxy" && i + 1 < argc && argv[i + 1][0] != 0) {
            doorSettings.trustedProxy = argv[++i];
        } else if (arg == "--ws-idle" && i + 1 < argc && number(argv[i + 1], 1, 3600, idle)) {
            doorSettings.idleMs = static_cast<uint32_t>(idle * 1000);
            ++i;
        } else {
            std::fprintf(stderr, "ravolta-server: unknown or incomplete option '%s'\n%s", arg.c_str(), USAGE);
            return 2;
        }
    }
    const bool doorOptions = !doorSettings.certificate.empty() || !doorSettings.key.empty() ||
                             !doorSettings.trustedProxy.empty() || idle != 0;
    if (doorOptions && !withDoor) {
        std::fprintf(stderr, "ravolta-server: the --ws-... options need --ws\n%s", USAGE);
        return 2;
    }
    if (sodium_init() < 0) {
        std::fprintf(stderr, "ravolta-server: the cryptography library cannot start\n");
        return 1;
    }
    UdpSocket socket;
    std::string error;
    if (!udpOpen(socket, static_cast<uint16_t>(port), error)) {
        std::fprintf(stderr, "ravolta-server: cannot listen on UDP port %ld: %s\n", port, error.c_str());
        return 1;
    }
    // Without SA_RESTART: a signal ends the wait for a datagram.
    struct sigaction stop {};
    stop.sa_handler = onSignal;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    std::fprintf(stderr, "ravolta-server: listening on UDP port %ld (%s)\n", port,
                 socket.dualStack ? "IPv4 and IPv6" : "IPv4 only");
    static Door door;
    Door* pages = nullptr;
    if (withDoor) {
        roomForConnections(doorSettings);
        if (!doorOpen(door, doorSettings, nowMs, error)) {
            std::fprintf(stderr, "ravolta-server: no door for web pages on TCP port %u: %s\n", doorSettings.port,
                         error.c_str());
            udpClose(socket);
            return 1;
        }
        pages = &door;
        std::fprintf(stderr, "ravolta-server: web pages come in by %s on TCP port %u\n",
                     doorSettings.certificate.empty() ? "ws://" : "wss://", doorPort(door));
    }
    Server server;
    serverStart(server, nowMs(), ServerLimits{});
    static UdpBatch batch;
    uint64_t lastStats = nowMs();
    // Room for a burst of a few thousand datagrams while a batch is answered.
    udpGrowReceiveBuffer(socket, 4 << 20);
    while (!stopping) {
        // One wait in the kernel, until a datagram comes or the next timer
        // (the sweep, the figures) is due; a signal ends it too. With the
        // door open, pages' messages are answered during the wait.
        uint64_t due = serverNextTick(server);
        if (statsEvery > 0) due = std::min<uint64_t>(due, lastStats + static_cast<uint64_t>(statsEvery) * 1000);
        const uint64_t before = nowMs();
        const int waitMs = due > before ? static_cast<int>(due - before) : 0;
        int got = pages != nullptr ? doorWait(door, server, socket, batch, waitMs)
                                   : udpReceiveWaiting(socket, batch, waitMs);
        if (pages != nullptr && door.stopAsked) stopping = 1;
        // The door takes one datagram to end its wait; the others are still there.
        bool more = pages != nullptr && got > 0;
        // Then everything else waiting, a batch at a time: a batch that
        // comes back short has emptied the queue.
        for (;;) {
            const uint64_t now = nowMs();
            for (int i = 0; i < got; ++i) serverReceive(server, now, batch.from[i], batch.data[i], batch.sizes[i]);
            doorSendOut(pages, socket, server.out);
            if ((got < UDP_BATCH && !more) || stopping) break;
            more = false;
            got = udpReceiveMany(socket, batch);
        }
        const uint64_t now = nowMs();
        if (now >= serverNextTick(server)) {
            serverTick(server, now);
            // The watchers' frames out of their delay go at once.
            doorSendOut(pages, socket, server.out);
        }
        if (statsEvery > 0 && now - lastStats >= static_cast<uint64_t>(statsEvery) * 1000) {
            printStats(server);
            if (pages != nullptr) std::fprintf(stderr, "ravolta-server: %s\n", doorStatsText(door).c_str());
            lastStats = now;
        }
    }
    printStats(server);
    if (pages != nullptr) {
        std::fprintf(stderr, "ravolta-server: %s\n", doorStatsText(door).c_str());
        doorClose(door);
    }
    udpClose(socket);
    return 0;
}
