// The rules between the rendezvous and the link: where the joiner's
// handshake goes, when it moves to the relay, when datagrams go both ways,
// and the move from one race's link to the next.
#include "net/link/link_path.h"

namespace {

// Reads bytes 1 to 4 as a big-endian number, so 01 02 03 04 after the kind byte gives 0x01020304.
// Fewer than five bytes give 0 instead of reading past the end.
uint32_t receiverId(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    return static_cast<uint32_t>(data[1]) << 24 | static_cast<uint32_t>(data[2]) << 16 |
           static_cast<uint32_t>(data[3]) << 8 | data[4];
}

// Which of the path's links a datagram is for: sealed ones by the receiver
// id in their header, the handshake's to the link being made.
Link& linkFor(LinkPath& p, const uint8_t* data, size_t size) {
    if (size > 0 && data[0] == static_cast<uint8_t>(LinkKind::DATA)) {
        const uint32_t id = receiverId(data, size);
        // The id decides between the link in use and the retiring one. A sealed datagram that
        // matches neither goes to the link being made, since the other side may have opened its
        // end first and already be sending on it.
        if (p.link.state == LinkState::OPEN && id == p.link.keys.localId) return p.link;
        if (p.retiringKept && p.retiring.state == LinkState::OPEN && id == p.retiring.keys.localId) return p.retiring;
        if (p.nextStarted) return p.next;
        return p.link;
    }
    // Once the new link has left HANDSHAKE, a late or repeated handshake datagram goes to the link
    // in use instead.
    if (p.nextStarted && p.next.state == LinkState::HANDSHAKE) return p.next;
    return p.link;
}

// The new link replaces the old once it is open and the old has nothing
// unacknowledged: the other side has then had all of it, so nothing is
// lost and nothing overtakes what was sent before.
void moveOver(LinkPath& p, uint64_t nowMs) {
    if (!p.nextStarted) return;
    if (p.next.state == LinkState::CLOSED) {
        p.nextStarted = false;  // it never opened: the old link carries on
        p.next = Link{};
        return;
    }
    // Called after each receive and poll, so the move happens on the first call that finds all
    // three conditions met. Until then both links stay as they are.
    if (p.next.state != LinkState::OPEN || !p.link.unacked.empty() || p.link.state != LinkState::OPEN) return;
    // Messages not yet read are carried over ahead of the new link's own: with A and B waiting on
    // the old link and C on the new, the reader gets A, B, C.
    std::deque<LinkMessage> waiting = std::move(p.link.received);
    p.retiring = std::move(p.link);
    // A moved-from queue may still hold something, so it is emptied; otherwise old messages could
    // be delivered twice.
    p.retiring.received.clear();
    p.retiringKept = true;
    p.retiredAt = nowMs;
    p.link = std::move(p.next);
    p.next = Link{};
    p.nextStarted = false;
    for (LinkMessage& m : p.link.received) waiting.push_back(std::move(m));
    p.link.received = std::move(waiting);
    ++p.rekeys;
}

// What the other links handed over joins the link in use's messages, as
// far as its caller has room (the rest waits in those links, which then
// hold back what comes after).
void gatherMessages(LinkPath& p, Link& from) {
    while (!from.received.empty() && p.link.received.size() < LINK_RECEIVED_LIMIT) {
        p.link.received.push_back(std::move(from.received.front()));
        from.received.pop_front();
    }
}

// The relay's pair again, while the link is silent; and the direct way
// again, while it goes through the relay.
void keepWays(LinkPath& p, uint64_t nowMs) {
    if (!p.useServer || p.link.state != LinkState::OPEN) return;
    if (p.link.peer.relay == 0) {
        p.direct = p.link.peer;
    } else if (p.direct.family != 0 && !p.relayOnly && nowMs - p.lastProbe >= DIRECT_PROBE_MS) {
        linkProbe(p.link, nowMs, p.direct);
        p.lastProbe = nowMs;
    }
    if (p.havePairId && linkSilenceMs(p.link, nowMs) >= PAIR_AGAIN_AFTER_MS &&
        nowMs - p.lastPairAgain >= PAIR_AGAIN_AFTER_MS) {
        rendezvousPairAgain(p.rendezvous, nowMs, rendezvousSlotFor(p.rendezvous, p.link.peer), p.pairId);
        p.lastPairAgain = nowMs;
    }
}

// With a server, rendezvousWrap decides for each datagram whether it goes direct, through the
// relay or both. The queue is emptied at the end so that the next flush does not send it again.
void flushLink(LinkPath& p, Link& link, bool mirror) {
    for (const LinkDatagram& d : link.out) {
        if (p.useServer)
            rendezvousWrap(p.rendezvous, d, mirror, p.wire);
        else
            p.wire.push_back(d);
    }
    link.out.clear();
}

void startJoinLink(LinkPath& p, uint64_t nowMs) {
    uint8_t lookup[LOOKUP_ID_BYTES], psk[LINK_KEY_BYTES];
    deriveJoinKeys(p.code, lookup, psk);
    // A host with no address (a page behind the server's door) is reached
    // only through the relay.
    const bool relayed = p.relayOnly || p.rendezvous.pairs[0].peer.family == 0;
    linkJoin(p.link, nowMs, relayed ? relayAddress(p.rendezvous, 0) : p.rendezvous.pairs[0].peer, psk);
    p.linkStarted = true;
}

}  // namespace

void pathHostByCode(LinkPath& p, uint64_t nowMs, const NetAddress& server, const std::string& code, bool acceptPlain) {
    // Everything from an earlier connection goes, unsent datagrams included. `code` is read after
    // this, so it must not refer to p.code itself.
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
    // With no code there is no pre-shared key, so plain joiners have to be accepted. useServer
    // stays false, which keeps the rendezvous out of receiving and polling.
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
    // linkJoin runs only once the server has named the host, so the role is set by hand until
    // then; linkStarted stays false and pathReceive drops link datagrams meanwhile.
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
    Link& target = linkFor(p, linkData, linkSize);
    const bool wasOpen = p.link.state == LinkState::OPEN;
    linkReceive(target, nowMs, linkFrom, linkData, linkSize);
    if (target.end == LinkEnd::PEER_CLOSED) p.peerClosed = true;
    if (&target != &p.link) {
        gatherMessages(p, target);
        moveOver(p, nowMs);
        pathFlush(p, nowMs);
        return;
    }
    if (!wasOpen && p.link.state == LinkState::OPEN) {
        p.openedAt = nowMs;
        p.openedRelayed = p.link.peer.relay != 0;
        if (p.useServer && !p.havePairId) {
            derivePairId(p.link.keys.rematch, p.pairId);
            p.havePairId = true;
        }
        // The code has done its work: nobody else may find this host by it.
        if (p.useServer && p.rendezvous.role == RendezvousRole::HOST) rendezvousStop(p.rendezvous, nowMs);
    }
    moveOver(p, nowMs);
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
    keepWays(p, nowMs);
    if (p.nextStarted) {
        linkPoll(p.next, nowMs);
        gatherMessages(p, p.next);
    }
    if (p.retiringKept) {
        linkPoll(p.retiring, nowMs);
        gatherMessages(p, p.retiring);
        if (p.retiring.state != LinkState::OPEN || nowMs - p.retiredAt >= RETIRING_LINK_MS) {
            flushLink(p, p.retiring, false);
            p.retiring = Link{};  // its keys overwritten with it
            p.retiringKept = false;
        }
    }
    moveOver(p, nowMs);
    pathFlush(p, nowMs);
}

void pathFlush(LinkPath& p, uint64_t nowMs) {
    (void)nowMs;
    for (LinkDatagram& d : p.rendezvous.out) p.wire.push_back(std::move(d));
    p.rendezvous.out.clear();
    // Judged by the silence of the link in use, but applied to the next one too, whose handshake
    // would be stuck on the same dead path. A link already on the relay needs no second copy.
    const bool mirror = p.useServer && p.link.state == LinkState::OPEN && p.link.peer.relay == 0 &&
                        linkSilenceMs(p.link, nowMs) >= MIRROR_AFTER_SILENCE_MS;
    flushLink(p, p.link, mirror);
    if (p.nextStarted) flushLink(p, p.next, mirror);
    if (p.retiringKept) flushLink(p, p.retiring, false);
}

void pathRekey(LinkPath& p, uint64_t nowMs) {
    if (p.link.state != LinkState::OPEN) return;
    // An unfinished earlier attempt is discarded. The new link keeps this side's role and takes
    // the rematch key, and the host refuses plain joiners here because both sides hold that key.
    p.next = Link{};
    if (p.link.role == LinkRole::HOST)
        linkHost(p.next, nowMs, p.link.keys.rematch, false);
    else
        linkJoin(p.next, nowMs, p.link.peer, p.link.keys.rematch);
    p.nextStarted = true;
    pathFlush(p, nowMs);
}

// The other side may be on any of the links, so each one in use is closed, and the flush puts what
// that queued on the wire.
void pathClose(LinkPath& p, uint64_t nowMs) {
    if (p.nextStarted) linkClose(p.next, nowMs);
    if (p.retiringKept) linkClose(p.retiring, nowMs);
    linkClose(p.link, nowMs);
    pathFlush(p, nowMs);
}

bool pathPeerGone(const LinkPath& p) {
    if (p.peerClosed) return true;
    // openedAt limits this to a connection that once worked; a first handshake that fails is told
    // by pathFailure instead.
    return p.link.state == LinkState::CLOSED && p.openedAt != 0 && p.link.end != LinkEnd::CLOSED_HERE;
}

const char* pathKind(const LinkPath& p) { return p.link.peer.relay != 0 ? "relay" : "direct"; }

std::string pathFailure(const LinkPath& p) {
    // A host's rendezvous is also FAILED after rendezvousStop, which is normal once the link is
    // open, hence the check on the link. noAnswer is looked at first because `failure` is then
    // still OK and would read "ok".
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
