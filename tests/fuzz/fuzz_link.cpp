// Fuzz target: everything the secure link and the rendezvous client decode.
// The first byte picks the door: a host's handshake (cookie requests and
// INITs), a joiner's (cookies, responses, busy lines), the payload decoder
// of an open link (the input sealed with the real keys, so that it gets
// past the tag), the rendezvous datagrams, or the local network's query and
// answer, or the watch datagrams (a watcher hearing them from its server).
// Invariants: a decoded request
// encodes back to the same bytes; whatever an open link takes, it hands
// over no message bigger than it may carry nor more messages than the bytes
// hold, and a host answers no request with more bytes and keeps no state
// for anyone who showed no cookie; a decoded discovery answer encodes back
// to the same bytes and is never longer than a query; a decoded watch
// datagram encodes back to the same bytes, and a watcher takes no frame it
// cannot open.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/link/discovery.h"
#include "net/link/link.h"
#include "net/link/rendezvous.h"
#include "net/link/watch.h"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_link: %s\n", what);
    std::abort();
}

NetAddress at(uint8_t last) {
    NetAddress a;
    a.family = 4;
    a.ip[0] = 10, a.ip[3] = last;
    a.port = 4000;
    return a;
}

const uint8_t PSK[LINK_KEY_BYTES] = {7};

// An open pair, made once: the joiner seals what the fuzzer gives, the host opens it.
struct OpenPair {
    Link host, join;
    OpenPair() {
        linkLibraryReady();
        linkHost(host, 1000, PSK, false);
        linkJoin(join, 1000, at(1), PSK);
        for (int i = 0; i < 6; ++i) {
            for (const LinkDatagram& d : join.out) linkReceive(host, 1000, at(2), d.bytes.data(), d.bytes.size());
            join.out.clear();
            for (const LinkDatagram& d : host.out) linkReceive(join, 1000, at(1), d.bytes.data(), d.bytes.size());
            host.out.clear();
        }
        check(host.state == LinkState::OPEN, "the fixture pair did not open");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static OpenPair pair;
    const uint8_t door = data[0] % 6;
    ++data, --size;
    if (door == 0) {
        static Link host;
        static bool ready = false;
        if (!ready) linkHost(host, 1000, PSK, true), ready = true;
        host.out.clear();
        linkReceive(host, 1000, at(9), data, size);
        for (const LinkDatagram& d : host.out) check(d.bytes.size() <= size, "an answer bigger than its request");
        // Without this address's cookie nothing is kept.
        for (const LinkPending& p : host.pending) check(!p.used, "state kept without a cookie");
        host.out.clear();
    } else if (door == 1) {
        Link join;
        linkJoin(join, 1000, at(1), size % 2 ? PSK : nullptr);
        linkReceive(join, 1000, at(1), data, size);
        check(join.state != LinkState::OPEN, "opened by a forged answer");
    } else if (door == 2) {
        Link host = pair.host;
        const uint32_t sentBefore = host.nextSeq;
        linkSealRaw(pair.join, data, size);
        const LinkDatagram d = pair.join.out.back();
        pair.join.out.clear();
        linkReceive(host, 2000, at(2), d.bytes.data(), d.bytes.size());
        for (const LinkMessage& m : host.received) check(m.bytes.size() <= LINK_MAX_MESSAGE, "a message too big");
        check(host.nextSeq == sentBefore, "the decoder sent something");
        check(host.received.size() <= size / 3 + 1, "more messages than the payload holds");
    } else if (door == 5) {
        WatchRequest q;
        if (decodeWatchRequest(data, size, q)) {
            const auto again = encodeWatchRequest(q);
            check(again.size() == size && std::memcmp(again.data(), data, size) == 0, "a watch request encodes otherwise");
        }
        WatchAnswer a;
        if (decodeWatchAnswer(data, size, a)) {
            const auto again = encodeWatchAnswer(a);
            check(again.size() == size && std::memcmp(again.data(), data, size) == 0, "a watch answer encodes otherwise");
        }
        const uint8_t key[WATCH_KEY_BYTES] = {3}, id[LOOKUP_ID_BYTES] = {4};
        WatchClient c;
        watchClientBegin(c, 1000, at(6), id, key);
        // The fuzzer cannot seal: nothing it sends, under the watcher's own
        // nonce, may become a frame.
        std::vector<uint8_t> heard(data, data + size);
        if (size > 2 + 8) std::memcpy(heard.data() + 2, c.nonce, 8);
        watchClientReceive(c, 1000, at(6), heard.data(), heard.size());
        check(c.frames.empty() && !c.haveStart && !c.ended, "a watcher took what it could not open");
    } else if (door == 4) {
        uint8_t nonce[16];
        if (decodeDiscoveryQuery(data, size, nonce)) check(size == DISCOVERY_QUERY_BYTES, "a query of another size");
        DiscoveryAnswer a;
        if (decodeDiscoveryAnswer(data, size, a)) {
            const auto again = encodeDiscoveryAnswer(a);
            check(again.size() == size && std::memcmp(again.data(), data, size) == 0, "an answer encodes otherwise");
            check(again.size() <= DISCOVERY_QUERY_BYTES, "an answer longer than a query");
        }
    } else {
        RendezvousRequest q;
        if (decodeRequest(data, size, q)) {
            const auto again = encodeRequest(q);
            check(again.size() == size && std::memcmp(again.data(), data, size) == 0, "a request encodes otherwise");
        }
        RendezvousAnswer a;
        if (decodeAnswer(data, size, a)) check(encodeAnswer(a).size() == size, "an answer of another size");
        Rendezvous r;
        rendezvousJoin(r, 1000, at(5), q.lookupId);
        NetAddress from;
        const uint8_t* inner = nullptr;
        size_t innerSize = 0;
        const RendezvousTake take = rendezvousReceive(r, 1000, at(5), data, size, from, inner, innerSize);
        if (take == RendezvousTake::FOR_LINK) check(innerSize <= size && inner >= data, "an inner datagram outside");
    }
    return 0;
}
