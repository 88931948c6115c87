// The door's connections: accepting them under the caps, the TLS and
// WebSocket handshakes in their time limit, the page's address (a trusted
// proxy's word for it), each binary message in handed to the core as a
// datagram from the connection's address, a bounded queue of messages out,
// and letting go of pages that are idle, do not read, or send what no page
// sends. One thread; Asio waits in the kernel for the UDP socket too.
#include "server/ws_door.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <type_traits>
#include <variant>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// A page's address: family, 16 bytes (IPv4 in the first four), as a map key.
using AddressKey = std::string;

AddressKey keyOf(const NetAddress& a) {
    uint8_t bytes[NET_ADDRESS_BYTES];
    writeAddress(a, bytes);
    return AddressKey(reinterpret_cast<const char*>(bytes), 17);  // without the port
}

NetAddress fromAsio(const asio::ip::address& ip) {
    NetAddress a;
    if (ip.is_v4() || (ip.is_v6() && ip.to_v6().is_v4_mapped())) {
        const auto v4 = ip.is_v4() ? ip.to_v4() : asio::ip::make_address_v4(asio::ip::v4_mapped, ip.to_v6());
        const auto bytes = v4.to_bytes();
        a.family = 4;
        std::memcpy(a.ip, bytes.data(), 4);
    } else {
        const auto bytes = ip.to_v6().to_bytes();
        a.family = 6;
        std::memcpy(a.ip, bytes.data(), 16);
    }
    return a;
}

struct PageConnection {
    std::variant<std::monostate, PlainSocket, TlsSocket> ws;
    NetAddress address;  // the page's, with the connection's number once open
    AddressKey counted;  // where it is counted against connectionsPerAddress ("" not yet)
    bool open = false, gone = false;
    beast::flat_buffer incoming;
    std::optional<http::request_parser<http::empty_body>> request;
    std::deque<std::vector<uint8_t>> waiting;
    size_t waitingBytes = 0;
    bool writing = false;
    uint64_t writingSince = 0;
};
using Connection = std::shared_ptr<PageConnection>;

template <typename F>
void withSocket(PageConnection& c, F&& f) {
    std::visit(
        [&](auto& ws) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>) f(ws);
        },
        c.ws);
}

}  // namespace

struct DoorState {
    asio::io_context io{1};
    std::optional<asio::ssl::context> tls;
    tcp::acceptor acceptor{io};
    asio::signal_set signals{io};
    asio::steady_timer sweep{io};
    // The UDP socket (a second descriptor of it) and the one datagram Asio
    // takes for it, so that the wait ends when one comes.
    std::optional<asio::ip::udp::socket> udp;
    bool receiving = false, udpArrived = false;
    uint8_t udpData[UDP_DATAGRAM_MAX];
    size_t udpSize = 0;
    asio::ip::udp::endpoint udpFrom;
    bool haveProxy = false;
    NetAddress proxy;
    std::map<AddressKey, size_t> perAddress;       // connections counted per page address
    std::map<std::string, Connection> byAddress;   // open ones, by their full address
    std::vector<Connection> all;                   // open or opening
    uint16_t nextNumber = 1;
    // While doorWait runs: where pages' datagrams go and answers leave.
    Server* server = nullptr;
    UdpSocket* socket = nullptr;
    bool flushPosted = false;
};

void DoorStateFree::operator()(DoorState* state) const { delete state; }

namespace {

std::string fullKey(const NetAddress& a) {
    uint8_t bytes[NET_ADDRESS_BYTES];
    writeAddress(a, bytes);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

uint64_t now(const Door& door) { return door.clock(); }

void forget(Door& door, const Connection& c) {
    DoorState& s = *door.state;
    if (c->gone) return;
    c->gone = true;
    if (!c->counted.empty()) {
        auto it = s.perAddress.find(c->counted);
        if (it != s.perAddress.end() && --it->second == 0) s.perAddress.erase(it);
    }
    if (c->open) {
        s.byAddress.erase(fullKey(c->address));
        door.closed.push_back(c->address);
    }
    for (size_t i = 0; i < s.all.size(); ++i)
        if (s.all[i] == c) {
            s.all[i] = s.all.back();
            s.all.pop_back();
            break;
        }
    --door.open;
    c->waiting.clear();
    beast::error_code ignored;
    withSocket(*c, [&](auto& ws) { beast::get_lowest_layer(ws).socket().close(ignored); });
}

// Against connectionsPerAddress; false (and counted as refused) when over.
bool countAddress(Door& door, PageConnection& c, const NetAddress& page) {
    DoorState& s = *door.state;
    const AddressKey key = keyOf(page);
    size_t& n = s.perAddress[key];
    if (n >= door.settings.connectionsPerAddress) {
        if (n == 0) s.perAddress.erase(key);
        ++door.stats.refusedAddress;
        return false;
    }
    ++n;
    c.counted = key;
    return true;
}

void flush(Door& door) {
    DoorState& s = *door.state;
    s.flushPosted = false;
    if (s.server != nullptr && s.socket != nullptr) doorSendOut(&door, *s.socket, s.server->out);
}

void writeNext(Door& door, const Connection& c);

template <typename Ws>
void readNext(Door& door, const Connection& c, Ws& ws) {
    ws.async_read(c->incoming, [&door, c, &ws](beast::error_code ec, size_t) {
        if (c->gone) return;
        if (ec) {
            if (ec == websocket::error::message_too_big)
                ++door.stats.closedOversized;
            else if (ec == beast::error::timeout)
                ++door.stats.closedIdle;
            else if (ec != websocket::error::closed && ec.category() == beast::error_code(websocket::error::closed).category())
                ++door.stats.closedBroken;  // frames no client sends (a text message that is no text among them)
            else
                ++door.stats.closedByPage;
            forget(door, c);
            return;
        }
        if (!ws.got_binary()) {
            ++door.stats.closedText;  // the door carries datagrams, nothing else
            forget(door, c);
            return;
        }
        DoorState& s = *door.state;
        ++door.stats.messagesIn;
        const auto data = c->incoming.cdata();
        if (s.server != nullptr) {
            serverReceive(*s.server, now(door), c->address, static_cast<const uint8_t*>(data.data()), data.size());
            // The answers of everything that came at once leave together.
            if (!s.flushPosted) {
                s.flushPosted = true;
                asio::post(s.io, [&door] { flush(door); });
            }
        }
        c->incoming.clear();
        readNext(door, c, ws);
    });
}

template <typename Ws>
void startWrite(Door& door, const Connection& c, Ws& ws) {
    c->writing = true;
    c->writingSince = now(door);
    ws.async_write(asio::buffer(c->waiting.front()), [&door, c](beast::error_code ec, size_t) {
        c->writing = false;
        if (c->gone) return;
        if (ec) {
            ++door.stats.closedByPage;
            forget(door, c);
            return;
        }
        ++door.stats.messagesOut;
        c->waitingBytes -= c->waiting.front().size();
        c->waiting.pop_front();
        if (!c->waiting.empty()) writeNext(door, c);
    });
}

void writeNext(Door& door, const Connection& c) {
    withSocket(*c, [&](auto& ws) { startWrite(door, c, ws); });
}

// The WebSocket is open: the connection gets its address and its reads begin.
template <typename Ws>
void opened(Door& door, const Connection& c, Ws& ws) {
    DoorState& s = *door.state;
    // A number for the connection, not one of the page's others now open.
    for (int tries = 0; tries < 65536; ++tries) {
        c->address.port = s.nextNumber;
        s.nextNumber = static_cast<uint16_t>(s.nextNumber == 65535 ? 1 : s.nextNumber + 1);
        if (s.byAddress.count(fullKey(c->address)) == 0) break;
    }
    c->open = true;
    s.byAddress[fullKey(c->address)] = c;
    ++door.stats.accepted;
    readNext(door, c, ws);
}

// The page's address: the TCP peer's, or, from the trusted proxy, the last
// address its X-Forwarded-For names (the one the proxy added itself).
bool pageAddress(Door& door, const NetAddress& peer, const http::request<http::empty_body>& request,
                 NetAddress& page) {
    DoorState& s = *door.state;
    page = peer;
    if (!s.haveProxy || !sameAddress(peer, s.proxy)) return true;
    const auto header = request.find("X-Forwarded-For");
    if (header == request.end()) return false;
    std::string text(header->value());
    const size_t comma = text.rfind(',');
    if (comma != std::string::npos) text = text.substr(comma + 1);
    text.erase(0, text.find_first_not_of(" \t"));
    text.erase(text.find_last_not_of(" \t") + 1);
    beast::error_code ec;
    const auto ip = asio::ip::make_address(text, ec);
    if (ec) return false;
    page = fromAsio(ip);
    return true;
}

template <typename Ws>
void acceptWebSocket(Door& door, const Connection& c, Ws& ws) {
    http::async_read(ws.next_layer(), c->incoming, *c->request,
                     [&door, c, &ws](beast::error_code ec, size_t) {
                         if (c->gone) return;
                         const http::request<http::empty_body>& request = c->request->get();
                         NetAddress page;
                         if (ec || !websocket::is_upgrade(request) ||
                             !pageAddress(door, c->address, request, page)) {
                             ++door.stats.handshakesFailed;
                             forget(door, c);
                             return;
                         }
                         // A proxy's pages are counted by the address it names.
                         if (c->counted.empty() && !countAddress(door, *c, page)) {
                             forget(door, c);
                             return;
                         }
                         c->address = page;
                         c->address.door = 1;
                         // The WebSocket keeps its own time from here on.
                         beast::get_lowest_layer(ws).expires_never();
                         websocket::stream_base::timeout limits;
                         limits.handshake_timeout = std::chrono::milliseconds(door.settings.handshakeMs);
                         limits.idle_timeout = std::chrono::milliseconds(door.settings.idleMs);
                         limits.keep_alive_pings = false;
                         ws.set_option(limits);
                         ws.read_message_max(door.settings.messageBytes);
                         ws.auto_fragment(false);
                         ws.binary(true);
                         ws.async_accept(request, [&door, c, &ws](beast::error_code ec2) {
                             if (c->gone) return;
                             if (ec2) {
                                 ++door.stats.handshakesFailed;
                                 forget(door, c);
                                 return;
                             }
                             c->request.reset();
                             c->incoming.clear();
                             opened(door, c, ws);
                         });
                     });
}

void acceptNext(Door& door);

void onAccepted(Door& door, tcp::socket socket) {
    DoorState& s = *door.state;
    beast::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return;
    if (door.open >= door.settings.connections) {
        ++door.stats.refusedFull;
        socket.close(ec);
        return;
    }
    auto c = std::make_shared<PageConnection>();
    c->address = fromAsio(peer.address());
    const bool proxied = s.haveProxy && sameAddress(c->address, s.proxy);
    if (!proxied && !countAddress(door, *c, c->address)) {
        socket.close(ec);
        return;
    }
    // Small messages, at once; and little held for a page that does not read.
    socket.set_option(tcp::no_delay(true), ec);
    socket.set_option(asio::socket_base::send_buffer_size(door.settings.sendBufferBytes), ec);
    ++door.open;
    s.all.push_back(c);
    c->request.emplace();
    c->request->header_limit(4096);
    c->request->body_limit(0);
    const auto limit = std::chrono::milliseconds(door.settings.handshakeMs);
    if (s.tls) {
        auto& ws = c->ws.emplace<TlsSocket>(beast::tcp_stream(std::move(socket)), *s.tls);
        beast::get_lowest_layer(ws).expires_after(limit);
        ws.next_layer().async_handshake(asio::ssl::stream_base::server, [&door, c, &ws](beast::error_code tlsError) {
            if (c->gone) return;
            if (tlsError) {
                ++door.stats.handshakesFailed;
                forget(door, c);
                return;
            }
            acceptWebSocket(door, c, ws);
        });
    } else {
        auto& ws = c->ws.emplace<PlainSocket>(beast::tcp_stream(std::move(socket)));
        beast::get_lowest_layer(ws).expires_after(limit);
        acceptWebSocket(door, c, ws);
    }
}

void acceptNext(Door& door) {
    DoorState& s = *door.state;
    s.acceptor.async_accept([&door](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (!ec) onAccepted(door, std::move(socket));
        acceptNext(door);
    });
}

// Once a second: a page whose oldest message out has waited for idleMs
// does not read, and is let go.
void sweepNext(Door& door) {
    DoorState& s = *door.state;
    s.sweep.expires_after(std::chrono::seconds(1));
    s.sweep.async_wait([&door](beast::error_code ec) {
        if (ec) return;
        const uint64_t t = now(door);
        std::vector<Connection> slow;
        for (const Connection& c : door.state->all)
            if (c->writing && t - c->writingSince >= door.settings.idleMs) slow.push_back(c);
        for (const Connection& c : slow) {
            ++door.stats.closedSlow;
            forget(door, c);
        }
        sweepNext(door);
    });
}

void receiveUdp(Door& door) {
    DoorState& s = *door.state;
    if (s.receiving || !s.udp) return;
    s.receiving = true;
    s.udp->async_receive_from(asio::buffer(s.udpData), s.udpFrom, [&door](beast::error_code ec, size_t size) {
        DoorState& st = *door.state;
        st.receiving = false;
        if (ec) return;
        st.udpArrived = true;
        st.udpSize = size;
        st.io.stop();
    });
}

bool listen(Door& door, std::string& error) {
    DoorState& s = *door.state;
    beast::error_code ec;
    tcp::endpoint at;
    if (door.settings.address.empty()) {
        at = tcp::endpoint(tcp::v6(), door.settings.port);
    } else {
        const auto ip = asio::ip::make_address(door.settings.address, ec);
        if (ec) {
            error = "'" + door.settings.address + "' is not a numeric address";
            return false;
        }
        at = tcp::endpoint(ip, door.settings.port);
    }
    s.acceptor.open(at.protocol(), ec);
    if (ec && door.settings.address.empty()) {
        // No IPv6 on this machine: IPv4 alone.
        at = tcp::endpoint(tcp::v4(), door.settings.port);
        s.acceptor.open(at.protocol(), ec);
    }
    if (!ec && at.address().is_v6()) s.acceptor.set_option(asio::ip::v6_only(false), ec);
    if (!ec) s.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) s.acceptor.bind(at, ec);
    if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    return true;
}

}  // namespace

bool doorOpen(Door& door, const DoorSettings& settings, uint64_t (*clock)(), std::string& error) {
    door = Door{};
    door.settings = settings;
    door.clock = clock;
    door.state.reset(new DoorState);
    DoorState& s = *door.state;
    if (!settings.trustedProxy.empty()) {
        if (!parseNumericAddress(settings.trustedProxy, 1, s.proxy)) {
            error = "the proxy '" + settings.trustedProxy + "' is not a numeric address";
            return false;
        }
        s.proxy.port = 0;
        s.haveProxy = true;
    }
    if (settings.certificate.empty() != settings.key.empty()) {
        error = "TLS needs both a certificate and its key";
        return false;
    }
    if (!settings.certificate.empty()) {
        beast::error_code ec;
        s.tls.emplace(asio::ssl::context::tls_server);
        s.tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                           asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                           asio::ssl::context::no_tlsv1_1);
        s.tls->use_certificate_chain_file(settings.certificate, ec);
        if (ec) {
            error = "cannot use the certificate " + settings.certificate + " (" + ec.message() + ")";
            return false;
        }
        s.tls->use_private_key_file(settings.key, asio::ssl::context::pem, ec);
        if (ec) {
            error = "cannot use the key " + settings.key + " (" + ec.message() + ")";
            return false;
        }
    }
    if (!listen(door, error)) return false;
    s.signals.add(SIGINT);
    s.signals.add(SIGTERM);
    s.signals.async_wait([&door](beast::error_code ec, int) {
        if (ec) return;
        door.stopAsked = true;
        door.state->io.stop();
    });
    acceptNext(door);
    sweepNext(door);
    return true;
}

void doorClose(Door& door) {
    if (!door.state) return;
    DoorState& s = *door.state;
    {
        const std::vector<Connection> all = s.all;
        for (const Connection& c : all) forget(door, c);
    }
    beast::error_code ec;
    s.acceptor.close(ec);
    if (s.udp) s.udp->close(ec);
    s.signals.cancel(ec);
    s.sweep.cancel();
    // The handlers that were waiting end with the cancellation, and with them
    // the last hold on each connection, while Asio's and Beast's services
    // are still there for them.
    s.io.restart();
    while (s.io.poll() > 0) {
    }
    door.state.reset();
}

int doorWait(Door& door, Server& server, UdpSocket& socket, UdpBatch& batch, int waitMs) {
    DoorState& s = *door.state;
    s.server = &server;
    s.socket = &socket;
    if (!s.udp) {
        // A descriptor of its own for the same socket: Asio keeps (and
        // closes) it; the program's stays the program's.
        const int fd = dup(socket.fd);
        beast::error_code ec;
        if (fd >= 0) {
            s.udp.emplace(s.io);
            s.udp->assign(socket.dualStack ? asio::ip::udp::v6() : asio::ip::udp::v4(), fd, ec);
            if (ec) {
                ::close(fd);
                s.udp.reset();
            }
        }
    }
    door.closed.clear();
    s.udpArrived = false;
    receiveUdp(door);
    s.io.restart();
    if (waitMs > 0)
        s.io.run_for(std::chrono::milliseconds(waitMs));
    else
        s.io.poll();
    if (s.flushPosted) flush(door);
    s.server = nullptr;
    s.socket = nullptr;
    if (!s.udpArrived) return 0;
    s.udpArrived = false;
    std::memcpy(batch.data[0], s.udpData, s.udpSize);
    batch.sizes[0] = s.udpSize;
    NetAddress from = fromAsio(s.udpFrom.address());
    from.port = s.udpFrom.port();
    batch.from[0] = from;
    return 1;
}

void doorSendOut(Door* door, UdpSocket& socket, std::vector<ServerOut>& out) {
    if (door != nullptr && door->state) {
        DoorState& s = *door->state;
        size_t kept = 0;
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i].to.door == 0) {
                if (kept != i) out[kept] = std::move(out[i]);
                ++kept;
                continue;
            }
            auto it = s.byAddress.find(fullKey(out[i].to));
            if (it == s.byAddress.end()) continue;  // gone: as a datagram to nowhere
            const Connection& c = it->second;
            if (c->waitingBytes + out[i].bytes.size() > door->settings.waitingBytes) {
                ++door->stats.droppedOut;
                continue;
            }
            c->waitingBytes += out[i].bytes.size();
            c->waiting.push_back(std::move(out[i].bytes));
            if (!c->writing) writeNext(*door, c);
        }
        out.resize(kept);
    }
    udpSendAll(socket, out);
    out.clear();
}

uint16_t doorPort(const Door& door) {
    beast::error_code ec;
    return door.state ? door.state->acceptor.local_endpoint(ec).port() : 0;
}

std::string doorStatsText(const Door& door) {
    const DoorStats& t = door.stats;
    char line[512];
    std::snprintf(line, sizeof line,
                  "door: %zu connections; opened %llu, refused %llu full and %llu per address, %llu handshakes "
                  "failed; messages in %llu, out %llu (%llu dropped for slow readers); closed %llu idle, %llu slow, "
                  "%llu oversized, %llu text, %llu broken, %llu by the page",
                  door.open, static_cast<unsigned long long>(t.accepted),
                  static_cast<unsigned long long>(t.refusedFull), static_cast<unsigned long long>(t.refusedAddress),
                  static_cast<unsigned long long>(t.handshakesFailed), static_cast<unsigned long long>(t.messagesIn),
                  static_cast<unsigned long long>(t.messagesOut), static_cast<unsigned long long>(t.droppedOut),
                  static_cast<unsigned long long>(t.closedIdle), static_cast<unsigned long long>(t.closedSlow),
                  static_cast<unsigned long long>(t.closedOversized), static_cast<unsigned long long>(t.closedText),
                  static_cast<unsigned long long>(t.closedBroken), static_cast<unsigned long long>(t.closedByPage));
    return line;
}
