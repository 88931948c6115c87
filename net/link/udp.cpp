// UDP sockets for the link's programs: dual-stack where the system allows,
// v4-mapped addresses turned back into IPv4, batches through recvmmsg and
// sendmmsg.
#include "net/link/udp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// Opens, reads, writes and looks up UDP endpoints, keeping the system's address structures out of
// the callers' sight. Arriving addresses pass through fromSockaddr and leaving ones through
// toSockaddr, so both sides of this code see only NetAddress. The dualStack flag set by udpOpen
// decides which form toSockaddr builds. Sockets are made non-blocking when opened, so waiting
// happens in poll, through udpWait or udpReceiveMany. The discovery sockets come from openIpv4 and
// stay IPv4 only.
const uint8_t V4_MAPPED[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

// An IPv4 peer seen through an IPv6 socket carries the mapped prefix; it is given family 4, so the
// same peer has one NetAddress on either kind of socket. Any other address family leaves the
// default NetAddress, which resolveHost passes over.
NetAddress fromSockaddr(const sockaddr_storage& s) {
    NetAddress a;
    if (s.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(s);
        a.family = 4;
        std::memcpy(a.ip, &v4.sin_addr, 4);
        a.port = ntohs(v4.sin_port);
    } else if (s.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(s);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&v6.sin6_addr);
        if (std::memcmp(bytes, V4_MAPPED, 12) == 0) {
            a.family = 4;
            std::memcpy(a.ip, bytes + 12, 4);
        } else {
            a.family = 6;
            std::memcpy(a.ip, bytes, 16);
        }
        a.port = ntohs(v6.sin6_port);
    }
    return a;
}

socklen_t toSockaddr(const UdpSocket& socket, const NetAddress& a, sockaddr_storage& s) {
    std::memset(&s, 0, sizeof s);
    // A page's connection through the server's door is no UDP endpoint.
    if (a.door != 0) return 0;
    if (socket.dualStack) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(s);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(a.port);
        auto* bytes = reinterpret_cast<uint8_t*>(&v6.sin6_addr);
        if (a.family == 4) {
            std::memcpy(bytes, V4_MAPPED, 12);
            std::memcpy(bytes + 12, a.ip, 4);
        } else {
            std::memcpy(bytes, a.ip, 16);
        }
        return sizeof(sockaddr_in6);
    }
    if (a.family != 4) return 0;
    auto& v4 = reinterpret_cast<sockaddr_in&>(s);
    v4.sin_family = AF_INET;
    v4.sin_port = htons(a.port);
    std::memcpy(&v4.sin_addr, a.ip, 4);
    return sizeof(sockaddr_in);
}

// The link's datagrams are small and never fragmented: with "don't
// fragment" set the system also skips choosing an identification for each.
void noFragments(int fd) {
    // PROBE sets the "don't fragment" bit but ignores the path size the kernel has learned, so an
    // earlier report of a smaller path does not make it refuse a datagram.
    const int probe = IP_PMTUDISC_PROBE;
    setsockopt(fd, IPPROTO_IP, IP_MTU_DISCOVER, &probe, sizeof probe);
    const int probe6 = IPV6_PMTUDISC_PROBE;
    // Both levels are set because a dual-stack socket sends mapped IPv4 traffic too. On an IPv4
    // socket this call fails, which is harmless, so neither result is looked at.
    setsockopt(fd, IPPROTO_IPV6, IPV6_MTU_DISCOVER, &probe6, sizeof probe6);
}

// How long ago the kernel took the datagram in, from its stamp (0 without one).
uint64_t arrivalAge(msghdr& m) {
    uint64_t ageMicros = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec arrived{}, now{};
        std::memcpy(&arrived, CMSG_DATA(c), sizeof arrived);
        clock_gettime(CLOCK_REALTIME, &now);
        const int64_t age = (static_cast<int64_t>(now.tv_sec) - arrived.tv_sec) * 1000000 +
                            (static_cast<int64_t>(now.tv_nsec) - arrived.tv_nsec) / 1000;
        // A clock set back meanwhile gives nothing sensible: as if just now.
        ageMicros = age > 0 && age < 60000000 ? static_cast<uint64_t>(age) : 0;
    }
    return ageMicros;
}

// The current flags are read first so that setting O_NONBLOCK keeps the others.
bool nonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace

bool udpOpenFrom(UdpSocket& s, const NetAddress& source) {
    s = UdpSocket{};
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    std::memcpy(&a.sin_addr, source.ip, 4);
    const int size = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return false;
    }
    s.fd = fd;
    return true;
}

// Tries one IPv6 socket for both families, then falls back to IPv4. The old descriptor in `socket`
// is overwritten without being closed, so pass one that is not open. Read `error` only on false: a
// failed IPv6 attempt leaves its text there even if IPv4 then succeeds.
bool udpOpen(UdpSocket& socket, uint16_t port, std::string& error) {
    socket = UdpSocket{};
    int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        const int off = 0;
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        any.sin6_port = htons(port);
        // IPV6_V6ONLY has to be turned off before bind; the system does not let it change on a
        // bound socket.
        if (setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) == 0 &&
            bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 && nonBlocking(fd)) {
            socket.fd = fd;
            socket.dualStack = true;
            noFragments(fd);
            return true;
        }
        error = std::strerror(errno);
        close(fd);
        // In use is in use on IPv4 too; anything else may be a system without IPv6.
        if (errno == EADDRINUSE) return false;
    }
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || !nonBlocking(fd)) {
        error = std::strerror(errno);
        close(fd);
        return false;
    }
    // dualStack is still false from the reset at the top, so toSockaddr builds IPv4 addresses for
    // this socket.
    socket.fd = fd;
    noFragments(fd);
    return true;
}

// Without this, or if the system refuses it, udpReceive finds no timestamp and reports an age of
// 0.
void udpStampArrivals(const UdpSocket& socket) {
    const int on = 1;
    setsockopt(socket.fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
}

// The reset to fd -1 makes a second close do nothing, instead of closing a descriptor number that
// has since been reused.
void udpClose(UdpSocket& socket) {
    if (socket.fd >= 0) close(socket.fd);
    socket = UdpSocket{};
}

// After opening with port 0 this is how to learn which port the system picked. 0 means the
// question failed.
uint16_t udpLocalPort(const UdpSocket& socket) {
    sockaddr_storage s{};
    socklen_t n = sizeof s;
    if (getsockname(socket.fd, reinterpret_cast<sockaddr*>(&s), &n) != 0) return 0;
    return fromSockaddr(s).port;
}

// One attempt only: false for an unreachable address family, a full send buffer or any other
// error.
bool udpSend(const UdpSocket& socket, const NetAddress& to, const uint8_t* data, size_t size) {
    sockaddr_storage s;
    const socklen_t n = toSockaddr(socket, to, s);
    if (n == 0) return false;
    return sendto(socket.fd, data, size, 0, reinterpret_cast<sockaddr*>(&s), n) == static_cast<ssize_t>(size);
}

long udpReceive(const UdpSocket& socket, NetAddress& from, uint8_t* buffer, size_t capacity, uint64_t* ageMicros) {
    sockaddr_storage s{};
    iovec vector{buffer, capacity};
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(timespec))];
    msghdr m{};
    m.msg_name = &s;
    m.msg_namelen = sizeof s;
    m.msg_iov = &vector;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(socket.fd, &m, 0);
    if (got < 0) return -1;
    from = fromSockaddr(s);
    if (ageMicros != nullptr) *ageMicros = arrivalAge(m);
    return static_cast<long>(got);
}

int udpReceiveStamped(const UdpSocket& socket, UdpArrival* arrivals, int count) {
    constexpr int MOST = 16;
    count = std::min(count, MOST);
    mmsghdr messages[MOST];
    iovec vectors[MOST];
    sockaddr_storage addresses[MOST];
    alignas(cmsghdr) uint8_t control[MOST][CMSG_SPACE(sizeof(timespec))];
    for (int i = 0; i < count; ++i) {
        vectors[i] = {arrivals[i].data, sizeof arrivals[i].data};
        messages[i] = {};
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_name = &addresses[i];
        messages[i].msg_hdr.msg_namelen = sizeof addresses[i];
        messages[i].msg_hdr.msg_control = control[i];
        messages[i].msg_hdr.msg_controllen = sizeof control[i];
    }
    const int got = count > 0 ? recvmmsg(socket.fd, messages, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr) : 0;
    if (got <= 0) return 0;
    for (int i = 0; i < got; ++i) {
        arrivals[i].from = fromSockaddr(addresses[i]);
        arrivals[i].size = messages[i].msg_len;
        arrivals[i].ageMicros = arrivalAge(messages[i].msg_hdr);
    }
    return got;
}

// False on a timeout and also when poll fails or is interrupted. True can also mean a pending
// socket error, so a read after it may still give -1.
bool udpWait(const UdpSocket& socket, int timeoutMs) {
    pollfd p{socket.fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) > 0;
}

void udpGrowReceiveBuffer(const UdpSocket& socket, int bytes) {
    // Past the system's limit only with the right to; otherwise as far as it goes.
    if (setsockopt(socket.fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        setsockopt(socket.fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

namespace {

// The system's headers for one batch of datagrams into `batch`.
struct BatchHeaders {
    mmsghdr messages[UDP_BATCH];
    iovec vectors[UDP_BATCH];
    sockaddr_storage addresses[UDP_BATCH];
    explicit BatchHeaders(UdpBatch& batch) {
        for (int i = 0; i < UDP_BATCH; ++i) {
            vectors[i] = {batch.data[i], UDP_DATAGRAM_MAX};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = &addresses[i];
            messages[i].msg_hdr.msg_namelen = sizeof addresses[i];
        }
    }
};

int receiveBatch(const UdpSocket& socket, UdpBatch& batch, int flags) {
    BatchHeaders h(batch);
    const int got = recvmmsg(socket.fd, h.messages, UDP_BATCH, flags, nullptr);
    for (int i = 0; i < got; ++i) {
        // A datagram cut to the buffer is not the one that was sent.
        batch.sizes[i] = h.messages[i].msg_hdr.msg_flags & MSG_TRUNC ? 0 : h.messages[i].msg_len;
        batch.from[i] = fromSockaddr(h.addresses[i]);
    }
    return got < 0 ? 0 : got;
}

}  // namespace

int udpReceiveMany(const UdpSocket& socket, UdpBatch& batch, int waitMs) {
    const int got = receiveBatch(socket, batch, MSG_DONTWAIT);
    // The socket stays non-blocking for everyone else: this one call waits.
    if (got > 0 || waitMs <= 0 || !udpWait(socket, waitMs)) return got;
    return receiveBatch(socket, batch, MSG_DONTWAIT);
}

int udpReceiveWaiting(UdpSocket& socket, UdpBatch& batch, int waitMs) {
    if (waitMs <= 0) return receiveBatch(socket, batch, MSG_DONTWAIT);
    // The limit is the socket's, set again only when it changes (a busy
    // server's waits end with a datagram long before it would).
    if (socket.receiveWaitMs != waitMs) {
        if (socket.receiveWaitMs < 0) {
            const int flags = fcntl(socket.fd, F_GETFL, 0);
            if (flags >= 0) fcntl(socket.fd, F_SETFL, flags & ~O_NONBLOCK);
        }
        timeval t{waitMs / 1000, (waitMs % 1000) * 1000};
        setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        socket.receiveWaitMs = waitMs;
    }
    return receiveBatch(socket, batch, MSG_WAITFORONE);
}

// The three arrays run in parallel. At most UDP_BATCH entries are looked at, so a longer list has
// to be split first, as udpSendAll does.
size_t udpSendBatch(const UdpSocket& socket, const NetAddress* const* to, const uint8_t* const* data,
                    const size_t* sizes, size_t n) {
    mmsghdr messages[UDP_BATCH];
    iovec vectors[UDP_BATCH];
    sockaddr_storage addresses[UDP_BATCH];
    size_t count = 0;
    for (size_t i = 0; i < n && i < UDP_BATCH; ++i) {
        // Unreachable addresses are dropped and the rest packed together: if the second of three
        // is IPv6 on an IPv4-only socket, the first and third fill slots 0 and 1.
        const socklen_t length = toSockaddr(socket, *to[i], addresses[count]);
        if (length == 0) continue;
        vectors[count] = {const_cast<uint8_t*>(data[i]), sizes[i]};
        messages[count] = {};
        messages[count].msg_hdr.msg_iov = &vectors[count];
        messages[count].msg_hdr.msg_iovlen = 1;
        messages[count].msg_hdr.msg_name = &addresses[count];
        messages[count].msg_hdr.msg_namelen = length;
        ++count;
    }
    size_t sent = 0;
    while (sent < count) {
        // sendmmsg may stop partway and reports an error only when the first message it was given
        // fails, so on failure the culprit is messages[sent].
        const int done = sendmmsg(socket.fd, messages + sent, static_cast<unsigned>(count - sent), MSG_DONTWAIT);
        if (done <= 0) {
            // A full send buffer or an unreachable peer: skip that one, as UDP would.
            if (done < 0 && errno == EINTR) continue;
            ++sent;
            continue;
        }
        sent += static_cast<size_t>(done);
    }
    return count;
}

namespace {

bool openIpv4(UdpSocket& socket, uint16_t port, bool shared, std::string& error) {
    socket = UdpSocket{};
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const int on = 1;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = htons(port);
    // Both options must be on before bind for the port to be shared, and without SO_BROADCAST the
    // system refuses sends to a broadcast address. The chain stops at the first failure.
    if ((shared && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) ||
        setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || !nonBlocking(fd)) {
        error = std::strerror(errno);
        close(fd);
        return false;
    }
    socket.fd = fd;
    return true;
}

// The caller must know that `a` holds an IPv4 address. Interface addresses carry no useful port,
// so the wanted one is put in.
NetAddress ipv4Of(const sockaddr* a, uint16_t port) {
    NetAddress n;
    n.family = 4;
    std::memcpy(n.ip, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, 4);
    n.port = port;
    return n;
}

}  // namespace

bool udpOpenShared(UdpSocket& socket, uint16_t port, std::string& error) { return openIpv4(socket, port, true, error); }

bool udpOpenBroadcaster(UdpSocket& socket, std::string& error) { return openIpv4(socket, 0, false, error); }

std::vector<NetAddress> udpBroadcastTargets(uint16_t port) {
    std::vector<NetAddress> out;
    // The loopback network's broadcast reaches every game on this machine.
    NetAddress here;
    here.family = 4;
    here.ip[0] = 127, here.ip[1] = 255, here.ip[2] = 255, here.ip[3] = 255;
    here.port = port;
    out.push_back(here);
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // getifaddrs lists interfaces without an address too, so the null test has to come first.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_UP) == 0 ||
            (i->ifa_flags & IFF_BROADCAST) == 0 || i->ifa_netmask == nullptr)
            continue;
        // The network's broadcast address from its address and mask: an
        // interface set up without one still has it.
        NetAddress b = ipv4Of(i->ifa_addr, port);
        const NetAddress mask = ipv4Of(i->ifa_netmask, port);
        // Sets every host bit: an address byte of 20 under a mask byte of 240 gives 20 | 15 = 31.
        for (int k = 0; k < 4; ++k) b.ip[k] = static_cast<uint8_t>(b.ip[k] | ~mask.ip[k]);
        // Two interfaces on one network give the same target, and sending to it twice would
        // deliver everything twice.
        bool known = false;
        for (const NetAddress& o : out) known = known || sameAddress(o, b);
        if (!known) out.push_back(b);
    }
    freeifaddrs(list);
    return out;
}

// Empty when the interfaces cannot be listed. Within each family the system's order is kept.
std::vector<NetAddress> udpLocalAddresses(uint16_t port) {
    std::vector<NetAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || (i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
        NetAddress a;
        if (i->ifa_addr->sa_family == AF_INET) {
            a = ipv4Of(i->ifa_addr, port);
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
            // Link-local addresses need the interface named with them.
            if (IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr)) continue;
            a.family = 6;
            std::memcpy(a.ip, &v6->sin6_addr, 16);
            a.port = port;
        } else {
            continue;
        }
        bool known = false;
        for (const NetAddress& o : out) known = known || sameAddress(o, a);
        if (!known) out.push_back(a);
    }
    freeifaddrs(list);
    // IPv4 first: the shorter address to read out to a friend.
    std::stable_partition(out.begin(), out.end(), [](const NetAddress& a) { return a.family == 4; });
    return out;
}

bool udpDirectWays() { return true; }

bool resolveHost(const std::string& host, uint16_t port, NetAddress& out, std::string& error) {
    // A numeric address needs no lookup, which could block for as long as the name servers take.
    if (parseNumericAddress(host, port, out)) {
        out.port = port;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (status != 0) {
        error = gai_strerror(status);
        return false;
    }
    bool ok = false;
    NetAddress v6;
    // The first IPv4 result wins at once; the first IPv6 one is only remembered. A list of IPv6,
    // IPv6, IPv4 gives the IPv4 address, and one of two IPv6 addresses gives the first.
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        sockaddr_storage s{};
        std::memcpy(&s, a->ai_addr, a->ai_addrlen);
        NetAddress candidate = fromSockaddr(s);
        candidate.port = port;
        if (candidate.family == 4) {
            out = candidate;
            ok = true;
            break;
        }
        if (candidate.family == 6 && v6.family == 0) v6 = candidate;
    }
    freeaddrinfo(found);
    if (!ok && v6.family == 6) {
        out = v6;
        ok = true;
    }
    if (!ok) error = "no address";
    return ok;
}
