// The load generator's pages: Beast's WebSocket client over Asio on one
// io_context, each connection bound to its source before it connects, its
// messages read as they come and written one after another; and the ways of
// misusing the door, each bounded in count and time.
#include "tools/link_load/page_sockets.h"

#include <sodium.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>

#include "net/link/rendezvous.h"
#include "net/link/udp.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

struct PageConnection {
    explicit PageConnection(asio::io_context& io) : ws(io) {}
    websocket::stream<beast::tcp_stream> ws;
    bool open = false, done = false;  // done: open failed, or closed since
    bool reading = true;              // false: a reader that takes nothing
    beast::flat_buffer incoming;
    std::deque<std::vector<uint8_t>> waiting;
    bool writing = false;
};

asio::ip::address asioAddress(const NetAddress& a) {
    if (a.family == 4) {
        asio::ip::address_v4::bytes_type b;
        std::memcpy(b.data(), a.ip, 4);
        return asio::ip::address_v4(b);
    }
    asio::ip::address_v6::bytes_type b;
    std::memcpy(b.data(), a.ip, 16);
    return asio::ip::address_v6(b);
}

tcp::endpoint endpointOf(const NetAddress& a) { return tcp::endpoint(asioAddress(a), a.port); }

}  // namespace

struct PageSocketsState {
    asio::io_context io{1};
    std::vector<std::unique_ptr<PageConnection>> connections;
    PageSockets* owner = nullptr;
    void (*onMessage)(void*, size_t, const uint8_t*, size_t) = nullptr;
    void* context = nullptr;
};

void PageSocketsFree::operator()(PageSocketsState* state) const { delete state; }

namespace {

void lost(PageSocketsState& s, PageConnection& c) {
    if (c.done) return;
    c.done = true;
    if (c.open) ++s.owner->closed;
    else ++s.owner->failed;
    c.open = false;
    beast::error_code ignored;
    beast::get_lowest_layer(c.ws).socket().close(ignored);
}

void readNext(PageSocketsState& s, size_t i) {
    PageConnection& c = *s.connections[i];
    c.ws.async_read(c.incoming, [&s, i](beast::error_code ec, size_t) {
        PageConnection& conn = *s.connections[i];
        if (ec) {
            lost(s, conn);
            return;
        }
        const auto data = conn.incoming.cdata();
        if (s.onMessage != nullptr) s.onMessage(s.context, i, static_cast<const uint8_t*>(data.data()), data.size());
        conn.incoming.clear();
        if (conn.reading) readNext(s, i);
    });
}

void writeNext(PageSocketsState& s, size_t i) {
    PageConnection& c = *s.connections[i];
    if (c.writing || c.waiting.empty() || !c.open) return;
    c.writing = true;
    c.ws.async_write(asio::buffer(c.waiting.front()), [&s, i](beast::error_code ec, size_t) {
        PageConnection& conn = *s.connections[i];
        conn.writing = false;
        if (ec) {
            lost(s, conn);
            return;
        }
        conn.waiting.pop_front();
        writeNext(s, i);
    });
}

void startOpening(PageSocketsState& s, size_t i, const NetAddress& door, const NetAddress& source, int receiveBuffer) {
    PageConnection& c = *s.connections[i];
    beast::error_code ec;
    auto& socket = beast::get_lowest_layer(c.ws).socket();
    NetAddress from = source;
    from.port = 0;
    socket.open(endpointOf(door).protocol(), ec);
    if (!ec) socket.set_option(tcp::no_delay(true), ec);
    if (!ec && receiveBuffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(receiveBuffer), ec);
    if (!ec) socket.bind(endpointOf(from), ec);
    if (ec) {
        lost(s, c);
        return;
    }
    beast::get_lowest_layer(c.ws).expires_after(std::chrono::seconds(10));
    beast::get_lowest_layer(c.ws).async_connect(endpointOf(door), [&s, i, door](beast::error_code connectError) {
        PageConnection& conn = *s.connections[i];
        if (connectError) {
            lost(s, conn);
            return;
        }
        conn.ws.async_handshake(asioAddress(door).to_string(), "/", [&s, i](beast::error_code handshakeError) {
            PageConnection& opened = *s.connections[i];
            if (handshakeError) {
                lost(s, opened);
                return;
            }
            beast::get_lowest_layer(opened.ws).expires_never();
            opened.ws.binary(true);
            opened.open = true;
            ++s.owner->opened;
            readNext(s, i);
            writeNext(s, i);
        });
    });
}

}  // namespace

void openPageSockets(PageSockets& pages, const NetAddress& door, const std::vector<NetAddress>& sources,
                     uint32_t limitMs, int receiveBuffer) {
    pages.state.reset(new PageSocketsState);
    PageSocketsState& s = *pages.state;
    s.owner = &pages;
    for (size_t i = 0; i < sources.size(); ++i) {
        s.connections.push_back(std::make_unique<PageConnection>(s.io));
        startOpening(s, i, door, sources[i], receiveBuffer);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (pages.opened + pages.failed < sources.size() && std::chrono::steady_clock::now() < end) {
        s.io.restart();
        s.io.run_for(std::chrono::milliseconds(10));
    }
}

bool pageSocketOpen(const PageSockets& pages, size_t i) {
    return pages.state && i < pages.state->connections.size() && pages.state->connections[i]->open;
}

bool pageSend(PageSockets& pages, size_t i, const uint8_t* data, size_t size) {
    if (!pageSocketOpen(pages, i)) return false;
    PageConnection& c = *pages.state->connections[i];
    c.waiting.emplace_back(data, data + size);
    writeNext(*pages.state, i);
    return true;
}

void pageService(PageSockets& pages, int waitMs, void (*onMessage)(void*, size_t, const uint8_t*, size_t),
                 void* context) {
    if (!pages.state) return;
    PageSocketsState& s = *pages.state;
    s.onMessage = onMessage;
    s.context = context;
    s.io.restart();
    if (waitMs > 0)
        s.io.run_one_for(std::chrono::milliseconds(waitMs));
    s.io.poll();
    s.onMessage = nullptr;
}

void closePageSockets(PageSockets& pages) {
    if (!pages.state) return;
    PageSocketsState& s = *pages.state;
    for (auto& c : s.connections) {
        c->done = true;
        beast::error_code ignored;
        beast::get_lowest_layer(c->ws).socket().close(ignored);
    }
    s.io.restart();
    while (s.io.poll() > 0) {
    }
    pages.state.reset();
}

// ---- abuse ----

namespace {

// A raw TCP connection from `source`, for what no WebSocket client sends.
struct RawConnection {
    explicit RawConnection(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    bool closedByServer = false;
    uint8_t junk[4096];
};

void watchForClose(RawConnection& c) {
    c.socket.async_read_some(asio::buffer(c.junk), [&c](beast::error_code ec, size_t) {
        if (ec) {
            c.closedByServer = ec != asio::error::operation_aborted;
            return;
        }
        watchForClose(c);
    });
}

std::string lookupRequest() {
    RendezvousRequest q;
    q.kind = RendezvousKind::LOOKUP;
    randombytes_buf(q.nonce, 8);
    const auto bytes = encodeRequest(q);
    return std::string(bytes.begin(), bytes.end());
}

void runFor(asio::io_context& io, double seconds) {
    io.restart();
    io.run_for(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
}

// Connections opened by hand: garbage where the request goes, or a
// request never finished.
std::string abuseRaw(const NetAddress& door, const NetAddress& source, const std::string& kind, long count,
                     double seconds) {
    asio::io_context io{1};
    std::vector<std::unique_ptr<RawConnection>> raw;
    NetAddress from = source;
    from.port = 0;
    long connected = 0;
    for (long i = 0; i < count; ++i) {
        raw.push_back(std::make_unique<RawConnection>(io));
        RawConnection& c = *raw.back();
        beast::error_code ec;
        c.socket.open(endpointOf(door).protocol(), ec);
        if (!ec) c.socket.bind(endpointOf(from), ec);
        if (!ec) c.socket.connect(endpointOf(door), ec);
        if (ec) continue;
        ++connected;
        std::string bytes;
        if (kind == "garbage") {
            bytes.resize(2000);
            randombytes_buf(bytes.data(), bytes.size());
        } else {
            bytes = "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n";  // and never the rest
        }
        asio::write(c.socket, asio::buffer(bytes), ec);
        watchForClose(c);
    }
    runFor(io, seconds);
    long letGo = 0;
    for (auto& c : raw) letGo += c->closedByServer ? 1 : 0;
    char line[256];
    std::snprintf(line, sizeof line, "{\"mode\":\"door\",\"kind\":\"%s\",\"connections\":%ld,\"connected\":%ld,\"letGo\":%ld,"
                  "\"seconds\":%.1f}", kind.c_str(), count, connected, letGo, seconds);
    return line;
}

}  // namespace

std::string abuseDoor(const NetAddress& door, const NetAddress& source, const std::string& kind, long count,
                      double seconds) {
    if (kind == "garbage" || kind == "unfinished") return abuseRaw(door, source, kind, count, seconds);
    // The rest speak WebSocket, all from the one source.
    PageSockets pages;
    openPageSockets(pages, door, std::vector<NetAddress>(static_cast<size_t>(count), source), 10000,
                    kind == "slow" ? 2048 : 0);
    const size_t opened = pages.opened;
    PageSocketsState& s = *pages.state;
    uint64_t sent = 0;
    // Slow pages never read (the other kinds read on, to see the door let
    // them go): what the door sends back piles up against them.
    if (kind == "slow")
        for (auto& c : s.connections) c->reading = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    const std::string request = lookupRequest();
    while (std::chrono::steady_clock::now() < end) {
        for (size_t i = 0; i < s.connections.size(); ++i) {
            PageConnection& c = *s.connections[i];
            if (!c.open || c.waiting.size() > 64) continue;
            if (kind == "oversized") {
                std::vector<uint8_t> big(64 * 1024, 0x47);
                c.waiting.push_back(big);
            } else if (kind == "text") {
                c.ws.text(true);
                c.waiting.emplace_back(request.begin(), request.end());
            } else if (kind == "slow") {
                for (int k = 0; k < 8; ++k) c.waiting.emplace_back(request.begin(), request.end());
            } else {  // many: each stays open, asking now and then
                if (sent % 50 == i % 50) c.waiting.emplace_back(request.begin(), request.end());
            }
            ++sent;
            writeNext(s, i);
        }
        s.io.restart();
        s.io.run_for(std::chrono::milliseconds(20));
    }
    char line[320];
    std::snprintf(line, sizeof line,
                  "{\"mode\":\"door\",\"kind\":\"%s\",\"connections\":%ld,\"opened\":%zu,\"refused\":%zu,\"letGo\":%zu,"
                  "\"stillOpen\":%zu,\"messages\":%" PRIu64 ",\"seconds\":%.1f}",
                  kind.c_str(), count, opened, pages.failed, pages.closed, opened - pages.closed, sent, seconds);
    closePageSockets(pages);
    return line;
}
