// ravolta-server: the rendezvous and relay for online races across home
// routers. One UDP socket on both address families, the logic of
// server/server_core.cpp, and nothing on disk.
#include <sodium.h>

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

#ifndef RAVOLTA_VERSION
#define RAVOLTA_VERSION "0"
#endif

namespace {

const char USAGE[] =
    "usage: ravolta-server [--port PORT] [--stats SECONDS]\n"
    "The meeting place for Ravolta's online races: a waiting host registers\n"
    "its join code, a joiner looks it up, both learn each other's public\n"
    "address, and where no direct path opens the server relays the pair.\n"
    "  --port PORT      UDP port to listen on, IPv4 and IPv6 (default 27961)\n"
    "  --stats SECONDS  print the counters on standard error this often\n"
    "  --help           this text\n"
    "  --version        the version\n";

volatile std::sig_atomic_t stopping = 0;
void onSignal(int) { stopping = 1; }

uint64_t nowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

bool number(const char* text, long low, long high, long& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || v < low || v > high) return false;
    out = v;
    return true;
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
}

}  // namespace

int main(int argc, char** argv) {
    long port = DEFAULT_RENDEZVOUS_PORT, statsEvery = 0;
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
        } else {
            std::fprintf(stderr, "ravolta-server: unknown or incomplete option '%s'\n%s", arg.c_str(), USAGE);
            return 2;
        }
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
    Server server;
    serverStart(server, nowMs(), ServerLimits{});
    static UdpBatch batch;
    uint64_t lastStats = nowMs();
    // Room for a burst of a few thousand datagrams while a batch is answered.
    udpGrowReceiveBuffer(socket, 4 << 20);
    while (!stopping) {
        // One wait in the kernel, until a datagram comes or the next timer
        // (the sweep, the figures) is due; a signal ends it too.
        uint64_t due = serverNextTick(server);
        if (statsEvery > 0) due = std::min<uint64_t>(due, lastStats + static_cast<uint64_t>(statsEvery) * 1000);
        const uint64_t before = nowMs();
        int got = udpReceiveWaiting(socket, batch, due > before ? static_cast<int>(due - before) : 0);
        // Then everything else waiting, a batch at a time: a batch that
        // comes back short has emptied the queue.
        for (;;) {
            const uint64_t now = nowMs();
            for (int i = 0; i < got; ++i) serverReceive(server, now, batch.from[i], batch.data[i], batch.sizes[i]);
            udpSendAll(socket, server.out);
            server.out.clear();
            if (got < UDP_BATCH || stopping) break;
            got = udpReceiveMany(socket, batch);
        }
        const uint64_t now = nowMs();
        if (now >= serverNextTick(server)) serverTick(server, now);
        if (statsEvery > 0 && now - lastStats >= static_cast<uint64_t>(statsEvery) * 1000) {
            printStats(server);
            lastStats = now;
        }
    }
    printStats(server);
    udpClose(socket);
    return 0;
}
