// Fuzz target: ravolta-server's logic, fed a run of datagrams from a few
// addresses with the clock moving. The input is records: sender (1 byte),
// milliseconds to wait (1 byte), a flag (bit 0: put the cookie the server
// gave this sender into the request), a length and the bytes. Invariants:
// no answer bigger than its request (the relay forwards less than it takes),
// but a watcher's frames, which go only to a watcher the hall keeps;
// relayed datagrams go only to a member of a pair; every table stays
// within its limit and agrees with its fair shares; the hall's watchers,
// races and history within theirs, each watcher in its race's list.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/server_core.h"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_server: %s\n", what);
    std::abort();
}

size_t entries(const ServerShares& shares) {
    size_t n = 0;
    for (const auto& [network, held] : shares.networks) n += held.size();
    check(shares.bySize.size() == shares.networks.size(), "shares by size and by network disagree");
    return n;
}

bool watcherAt(const Server& s, const NetAddress& to) {
    for (const auto& [key, w] : s.watch.watchers)
        if (sameAddress(w.address, to)) return true;
    return false;
}

void checkHall(const WatchHall& h) {
    check(h.watchers.size() <= h.limits.watchers, "too many watchers");
    check(h.races.size() <= h.limits.races, "too many watched races");
    check(h.historyBytes <= h.limits.historyBytes, "too much history");
    size_t listed = 0, history = 0;
    for (const auto& [id, r] : h.races) {
        listed += r.watchers.size();
        history += r.historyBytes;
        check(r.watchers.size() <= h.limits.watchersPerRace, "too many watchers on a race");
        check(r.releasedChunks <= r.chunks.size(), "more released than held");
        for (size_t i = 0; i < r.watchers.size(); ++i) {
            const auto w = h.watchers.find(r.watchers[i]);
            check(w != h.watchers.end() && w->second.slot == i && w->second.race == id, "a race lists a stranger");
        }
    }
    check(listed == h.watchers.size(), "watchers and their races' lists disagree");
    check(history == h.historyBytes, "the history's count is off");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ServerLimits limits;
    limits.registrations = 6;
    limits.registrationsPerSource = 2;
    limits.pairs = 5;
    limits.halves = 3;
    limits.halvesPerSource = 2;
    limits.sources = 4;
    limits.watch.races = 3;
    limits.watch.racesPerSource = 2;
    limits.watch.watchers = 5;
    limits.watch.watchersPerRace = 4;
    limits.watch.watchersPerSource = 2;
    limits.watch.historyBytesPerRace = 600;
    limits.watch.historyBytes = 1000;
    Server s;
    uint64_t now = 1000;
    serverStart(s, now, limits);
    uint8_t cookies[8][RENDEZVOUS_COOKIE_BYTES] = {};
    size_t at = 0;
    uint8_t buffer[1400];
    while (at + 4 <= size) {
        const uint8_t who = data[at] % 8, wait = data[at + 1], flags = data[at + 2];
        size_t n = data[at + 3];
        at += 4;
        if (n > size - at) n = size - at;
        std::memcpy(buffer, data + at, n);
        at += n;
        now += wait * 50;
        NetAddress from;
        from.family = who < 6 ? 4 : 6;
        from.ip[0] = 10, from.ip[3] = static_cast<uint8_t>(who / 2);
        from.port = static_cast<uint16_t>(1000 + who);
        if ((flags & 1) && n >= 2 + RENDEZVOUS_COOKIE_BYTES)
            std::memcpy(buffer + 2, cookies[who], RENDEZVOUS_COOKIE_BYTES);
        s.out.clear();
        serverReceive(s, now, from, buffer, n);
        for (const ServerOut& o : s.out) {
            const bool frames = o.bytes[0] == static_cast<uint8_t>(WatchKind::FRAMES);
            check(o.bytes.size() <= n || (frames && watcherAt(s, o.to)), "an answer bigger than its request");
            if (o.bytes[0] == static_cast<uint8_t>(RendezvousKind::RELAYED)) {
                bool member = false;
                for (const auto& [token, p] : s.pairs)
                    for (const ServerMember& m : p.members) member = member || sameAddress(m.address, o.to);
                check(member, "relayed to a stranger");
            }
            RendezvousAnswer a;
            if (sameAddress(o.to, from) && decodeAnswer(o.bytes.data(), o.bytes.size(), a) &&
                a.kind == RendezvousKind::COOKIE)
                std::memcpy(cookies[who], a.cookie, RENDEZVOUS_COOKIE_BYTES);
        }
        check(s.registrations.size() <= limits.registrations, "too many registrations");
        check(s.pairs.size() <= limits.pairs, "too many pairs");
        check(s.sources.size() <= limits.sources, "too many sources");
        check(s.halves.size() <= limits.halves, "too many halves");
        check(s.tokens.size() == 2 * s.pairs.size(), "tokens and pairs disagree");
        check(entries(s.registrationShares) == s.registrations.size(), "registrations and their shares disagree");
        check(entries(s.pairShares) == s.pairs.size(), "pairs and their shares disagree");
        check(entries(s.halfShares) == s.halves.size(), "halves and their shares disagree");
        checkHall(s.watch);
    }
    return 0;
}
