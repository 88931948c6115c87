// The rules between the rendezvous and the link: where the joiner's
// handshake goes, when it moves to the relay, when datagrams go both ways.
#include "net/link/link_path.h"

namespace {

void startJoinLink(LinkPath& p, uint64_t nowMs) {
    uint8_t lookup[LOOKUP_ID_BYTES], psk[LINK_KEY_BYTES];
    deriveJoinKeys(p.code, lookup, psk);
    linkJoin(p.link, nowMs, p.relayOnly ? relayAddress(p.rendezvous, 0) : p.rendezvous.pairs[0].peer, psk);
    p.linkStarted = true;
}

}  // namespace

void pathHostByCode(LinkPath& p, uint64_t nowMs, const NetAddress& server, const std::string& code, bool acceptPlain) {
    p = LinkPath{};
    p.useServer = true;
    p.code = code;
    p.startedAt = nowMs;
    uint8_t lookup[LOOKUP_ID_BYTES], psk[LINK_KEY_BYTES];
    deriveJoinKeys(code, lookup, psk);
    rendezvousHost(p.rendezvous, nowMs, server, lookup);
    linkHost(p.link, nowMs, psk, acceptPlain);
    p.linkStarted = true;
    pathFlush(p, nowMs);
}

void pathHostDirect(LinkPath& p, uint64_t nowMs) {
    p = LinkPath{};
    p.startedAt = nowMs;
    linkHost(p.link, nowMs, nullptr, true);
    p.linkStarted = true;
}

void pathJoinByCode(LinkPath& p, uint64_t nowMs, const NetAddress& server, const std::string& code, bool relayOnly) {
    p = LinkPath{};
    p.useServer = true;
    p.relayOnly = relayOnly;
    p.code = code;
    p.startedAt = nowMs;
    uint8_t lookup[LOOKUP_ID_BYTES], psk[LINK_KEY_BYTES];
    deriveJoinKeys(code, lookup, psk);
    rendezvousJoin(p.rendezvous, nowMs, server, lookup);
    p.link.role = LinkRole::JOIN;
    pathFlush(p, nowMs);
}

void pathJoinDirect(LinkPath& p, uint64_t nowMs, const NetAddress& host) {
    p = LinkPath{};
    p.startedAt = nowMs;
    linkJoin(p.link, nowMs, host, nullptr);
    p.linkStarted = true;
    pathFlush(p, nowMs);
}

void pathReceive(LinkPath& p, uint64_t nowMs, const NetAddress& from, const uint8_t* data, size_t size) {
    NetAddress linkFrom;
    const uint8_t* linkData = data;
    size_t linkSize = size;
    if (p.useServer) {
        const RendezvousTake take = rendezvousReceive(p.rendezvous, nowMs, from, data, size, linkFrom, linkData, linkSize);
        if (take == RendezvousTake::NOT_MINE) return;
        if (take == RendezvousTake::TAKEN) {
            if (p.rendezvous.state == RendezvousState::PAIRED && !p.linkStarted) {
                p.pairedAt = nowMs;
                startJoinLink(p, nowMs);
            }
            pathFlush(p, nowMs);
            return;
        }
    } else {
        linkFrom = from;
    }
    if (!p.linkStarted) return;
    const bool wasOpen = p.link.state == LinkState::OPEN;
    linkReceive(p.link, nowMs, linkFrom, linkData, linkSize);
    if (!wasOpen && p.link.state == LinkState::OPEN) {
        p.openedAt = nowMs;
        p.openedRelayed = p.link.peer.relay != 0;
        // The code has done its work: nobody else may find this host by it.
        if (p.useServer && p.rendezvous.role == RendezvousRole::HOST) rendezvousStop(p.rendezvous, nowMs);
    }
    pathFlush(p, nowMs);
}

void pathPoll(LinkPath& p, uint64_t nowMs) {
    if (p.useServer) {
        // The host keeps its code fresh while it waits; once the race is on
        // nobody else may take it.
        if (p.rendezvous.role == RendezvousRole::JOIN || p.link.state == LinkState::HANDSHAKE)
            rendezvousPoll(p.rendezvous, nowMs);
        if (p.link.state == LinkState::OPEN) rendezvousKeepPairs(p.rendezvous, nowMs);
        if (p.rendezvous.role == RendezvousRole::JOIN && p.linkStarted && p.link.state == LinkState::HANDSHAKE &&
            !p.link.haveCookie && p.link.peer.relay == 0 && nowMs - p.pairedAt >= DIRECT_PATH_WAIT_MS)
            linkRetarget(p.link, nowMs, relayAddress(p.rendezvous, 0));
    }
    if (p.linkStarted) linkPoll(p.link, nowMs);
    pathFlush(p, nowMs);
}

void pathFlush(LinkPath& p, uint64_t nowMs) {
    (void)nowMs;
    for (LinkDatagram& d : p.rendezvous.out) p.wire.push_back(std::move(d));
    p.rendezvous.out.clear();
    const bool mirror = p.useServer && p.link.state == LinkState::OPEN && p.link.peer.relay == 0 &&
                        linkSilenceMs(p.link, nowMs) >= MIRROR_AFTER_SILENCE_MS;
    for (const LinkDatagram& d : p.link.out) {
        if (p.useServer)
            rendezvousWrap(p.rendezvous, d, mirror, p.wire);
        else
            p.wire.push_back(d);
    }
    p.link.out.clear();
}

const char* pathKind(const LinkPath& p) { return p.link.peer.relay != 0 ? "relay" : "direct"; }

std::string pathFailure(const LinkPath& p) {
    if (p.useServer && p.rendezvous.state == RendezvousState::FAILED && p.link.state != LinkState::OPEN) {
        if (p.rendezvous.noAnswer) return "no answer from the server at " + addressText(p.rendezvous.server);
        return rendezvousStatusText(p.rendezvous.failure);
    }
    if (p.link.state == LinkState::CLOSED) {
        if (p.link.end == LinkEnd::NO_ANSWER)
            return p.link.busySeen ? "the host already has another player" : "no answer from the other player";
        return linkEndText(p.link.end);
    }
    return "";
}
