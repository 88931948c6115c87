// The secure link's costs: one frame of a race (a 40-byte input message
// sealed on one side, opened and handed over on the other, with the
// acknowledgement fields both ways), a whole handshake by code, and the
// stretch of a join code. Target: the frame well under 20 us.
#include <benchmark/benchmark.h>

#include "net/link/link.h"
#include "net/link/rendezvous.h"

namespace {

NetAddress at(uint8_t last) {
    NetAddress a;
    a.family = 4;
    a.ip[0] = 10, a.ip[3] = last;
    a.port = 1000;
    return a;
}

const uint8_t PSK[LINK_KEY_BYTES] = {3};

void handshake(Link& host, Link& join, uint64_t now) {
    linkHost(host, now, PSK, false);
    linkJoin(join, now, at(1), PSK);
    for (int i = 0; i < 4; ++i) {
        for (const LinkDatagram& d : join.out) linkReceive(host, now, at(2), d.bytes.data(), d.bytes.size());
        join.out.clear();
        for (const LinkDatagram& d : host.out) linkReceive(join, now, at(1), d.bytes.data(), d.bytes.size());
        host.out.clear();
    }
}

void BM_LinkFrame(benchmark::State& state) {
    linkLibraryReady();
    static Link host, join;
    uint64_t now = 1000;
    handshake(host, join, now);
    uint8_t inputs[40] = {6};
    for (auto _ : state) {
        ++now;
        linkSendUnreliable(join, now, inputs, sizeof inputs);
        const LinkDatagram& d = join.out.back();
        linkReceive(host, now, at(2), d.bytes.data(), d.bytes.size());
        benchmark::DoNotOptimize(host.received.back().bytes.data());
        join.out.clear();
        host.received.clear();
    }
}
BENCHMARK(BM_LinkFrame);

void BM_LinkHandshakeByCode(benchmark::State& state) {
    linkLibraryReady();
    static Link host, join;
    for (auto _ : state) {
        handshake(host, join, 1000);
        benchmark::DoNotOptimize(join.state);
    }
}
BENCHMARK(BM_LinkHandshakeByCode)->Unit(benchmark::kMicrosecond);

void BM_JoinCodeStretch(benchmark::State& state) {
    linkLibraryReady();
    uint8_t id[LOOKUP_ID_BYTES], psk[LINK_KEY_BYTES];
    for (auto _ : state) {
        deriveJoinKeys("ACDE-FHJK", id, psk);
        benchmark::DoNotOptimize(psk[0]);
    }
}
BENCHMARK(BM_JoinCodeStretch)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
