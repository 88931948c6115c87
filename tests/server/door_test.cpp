// The server's door for web pages on loopback, the server's loop in a
// thread of its own: datagrams both ways as binary messages, TLS with the
// door's certificate, the page's address from a trusted proxy alone, and
// what it lets go of: what no page sends (text, an oversized message,
// garbage, a handshake never finished), idle pages, too many connections
// from one address, and a page that never reads, which stays bounded while
// other pages are answered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "net/link/rendezvous.h"
#include "server/ws_door.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

uint64_t clockMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The server as ravolta-server runs it with the door open, until stopped;
// what it kept is looked at once it has stopped.
struct RunningServer {
    Server server;
    UdpSocket udp;
    Door door;
    std::atomic<bool> stop{false};
    std::thread loop;
    uint16_t port = 0;

    explicit RunningServer(DoorSettings settings) {
        std::string error;
        EXPECT_TRUE(udpOpen(udp, 0, error)) << error;
        serverStart(server, clockMs(), ServerLimits{});
        settings.address = "127.0.0.1";
        EXPECT_TRUE(doorOpen(door, settings, clockMs, error)) << error;
        port = doorPort(door);
        loop = std::thread([this] {
            auto batch = std::make_unique<UdpBatch>();
            while (!stop) {
                const int got = doorWait(door, server, udp, *batch, 20);
                for (int i = 0; i < got; ++i)
                    serverReceive(server, clockMs(), batch->from[i], batch->data[i], batch->sizes[i]);
                doorSendOut(&door, udp, server.out);
            }
        });
    }
    void halt() {
        if (loop.joinable()) {
            stop = true;
            loop.join();
        }
    }
    ~RunningServer() {
        halt();
        doorClose(door);
        udpClose(udp);
    }
};

DoorSettings quick() {
    DoorSettings s;
    s.port = 0;
    s.handshakeMs = 300;
    s.idleMs = 800;
    return s;
}

std::vector<uint8_t> lookup(uint8_t nonce) {
    RendezvousRequest q;
    q.kind = RendezvousKind::LOOKUP;
    std::memset(q.nonce, nonce, 8);
    return encodeRequest(q);
}

// A page: a WebSocket client on its own io_context, every step with a limit.
template <typename Ws>
struct PageOf {
    asio::io_context io;
    std::unique_ptr<Ws> ws;
    beast::flat_buffer buffer;

    template <typename Op>
    bool within(int ms, Op op) {
        bool done = false;
        beast::error_code result;
        beast::get_lowest_layer(*ws).expires_after(std::chrono::milliseconds(ms));
        op([&](beast::error_code ec, auto&&...) {
            result = ec;
            done = true;
        });
        io.restart();
        io.run();
        return done && !result;
    }
    bool send(const std::vector<uint8_t>& bytes, bool binary = true) {
        ws->binary(binary);
        return within(2000, [&](auto handler) { ws->async_write(asio::buffer(bytes), handler); });
    }
    bool receive(std::vector<uint8_t>& out, int ms = 2000) {
        buffer.clear();
        if (!within(ms, [&](auto handler) { ws->async_read(buffer, handler); })) return false;
        const auto data = buffer.cdata();
        out.assign(static_cast<const uint8_t*>(data.data()), static_cast<const uint8_t*>(data.data()) + data.size());
        return true;
    }
    // Whether the server let it go within ms (a read that ends in an error, not a timeout).
    bool letGoWithin(int ms) {
        for (;;) {
            buffer.clear();
            bool done = false;
            beast::error_code result;
            beast::get_lowest_layer(*ws).expires_after(std::chrono::milliseconds(ms));
            ws->async_read(buffer, [&](beast::error_code ec, size_t) {
                result = ec;
                done = true;
            });
            io.restart();
            io.run();
            if (!done || result == beast::error::timeout) return false;
            if (result) return true;  // closed (its reads go on past messages that still came)
        }
    }
};

struct PlainPage : PageOf<websocket::stream<beast::tcp_stream>> {
    bool open(uint16_t port, const char* from = "127.0.0.1", const char* forwardedFor = nullptr) {
        ws = std::make_unique<websocket::stream<beast::tcp_stream>>(io);
        beast::error_code ec;
        auto& socket = beast::get_lowest_layer(*ws).socket();
        socket.open(tcp::v4(), ec);
        socket.bind(tcp::endpoint(asio::ip::make_address(from), 0), ec);
        if (ec) return false;
        if (!within(2000, [&](auto handler) {
                beast::get_lowest_layer(*ws).async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                                           handler);
            }))
            return false;
        if (forwardedFor != nullptr) {
            const std::string value = forwardedFor;
            ws->set_option(websocket::stream_base::decorator(
                [value](websocket::request_type& r) { r.set("X-Forwarded-For", value); }));
        }
        return within(2000, [&](auto handler) { ws->async_handshake("127.0.0.1", "/", handler); });
    }
};

// A raw TCP connection, for what no WebSocket client would send.
struct RawConnection {
    int fd = -1;
    explicit RawConnection(uint16_t port, int receiveBuffer = 0) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~RawConnection() {
        if (fd >= 0) close(fd);
    }
    void send(const std::string& bytes) const {
        if (fd >= 0) (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // The door's answer to the opening, read to its end, within ms.
    bool answeredWithin(int ms) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::string seen;
        char c;
        while (std::chrono::steady_clock::now() < end && seen.find("\r\n\r\n") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            if (recv(fd, &c, 1, 0) != 1) return false;
            seen += c;
        }
        return seen.rfind("HTTP/1.1 101", 0) == 0 && seen.find("\r\n\r\n") != std::string::npos;
    }
    // The server closed it within ms (whatever it said first).
    bool closedWithin(int ms) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        char junk[4096];
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t got = recv(fd, junk, sizeof junk, 0);
            if (got <= 0) return true;
        }
        return false;
    }
};

// The opening of a WebSocket, by hand, and one masked binary frame.
std::string upgradeRequest() {
    return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}
std::string maskedFrame(const std::vector<uint8_t>& payload) {
    std::string f;
    f += static_cast<char>(0x82);
    if (payload.size() < 126) {
        f += static_cast<char>(0x80 | payload.size());
    } else {
        f += static_cast<char>(0x80 | 126);
        f += static_cast<char>(payload.size() >> 8);
        f += static_cast<char>(payload.size() & 0xFF);
    }
    f += std::string(4, '\0');  // a mask of zeros leaves the bytes as they are
    f.append(payload.begin(), payload.end());
    return f;
}

}  // namespace

TEST(Door, CarriesDatagramsBothWaysAsBinaryMessages) {
    RunningServer s(quick());
    PlainPage page;
    ASSERT_TRUE(page.open(s.port));
    ASSERT_TRUE(page.send(lookup(3)));
    std::vector<uint8_t> answer;
    ASSERT_TRUE(page.receive(answer));
    RendezvousAnswer cookie;
    ASSERT_TRUE(decodeAnswer(answer.data(), answer.size(), cookie));
    EXPECT_EQ(cookie.kind, RendezvousKind::COOKIE);
    EXPECT_EQ(cookie.nonce[0], 3);
    s.halt();
    EXPECT_EQ(s.door.stats.accepted, 1u);
    EXPECT_EQ(s.door.stats.messagesIn, 1u);
    EXPECT_EQ(s.door.stats.messagesOut, 1u);
    EXPECT_EQ(s.server.stats.cookies, 1u);
}

TEST(Door, LetsGoOfWhatNoPageSendsAndOfIdlePages) {
    RunningServer s(quick());
    // Through the WebSocket: a text message, one over the size of a datagram.
    PlainPage text, oversized, idle;
    ASSERT_TRUE(text.open(s.port) && oversized.open(s.port) && idle.open(s.port));
    text.send(std::vector<uint8_t>{'h', 'i'}, false);
    oversized.send(std::vector<uint8_t>(UDP_DATAGRAM_MAX + 1, 0x47));
    EXPECT_TRUE(text.letGoWithin(2000));
    EXPECT_TRUE(oversized.letGoWithin(2000));
    // By hand: garbage for a request, a request that is no WebSocket's, a
    // connection that never says a word.
    RawConnection garbage(s.port), plainHttp(s.port), silent(s.port), halfFrame(s.port);
    garbage.send(std::string(2000, '\x01'));
    plainHttp.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    halfFrame.send(upgradeRequest() + maskedFrame(lookup(1)).substr(0, 20));  // a frame never finished
    EXPECT_TRUE(garbage.closedWithin(2000));
    EXPECT_TRUE(plainHttp.closedWithin(2000));
    EXPECT_TRUE(silent.closedWithin(2000));
    EXPECT_TRUE(halfFrame.closedWithin(3000));
    EXPECT_TRUE(idle.letGoWithin(3000));
    s.halt();
    EXPECT_EQ(s.door.stats.closedText, 1u);
    EXPECT_EQ(s.door.stats.closedOversized, 1u);
    EXPECT_GE(s.door.stats.handshakesFailed, 3u);
    EXPECT_GE(s.door.stats.closedIdle, 2u);  // the idle page and the unfinished frame
    EXPECT_EQ(s.door.open, 0u);
    EXPECT_EQ(s.server.stats.received, 0u);  // nothing of it reached the core
}

TEST(Door, CapsConnectionsPerAddressAndOverall) {
    DoorSettings settings = quick();
    settings.connectionsPerAddress = 4;
    settings.connections = 6;
    RunningServer s(settings);
    PlainPage pages[4], fifth, other[2], seventh;
    for (PlainPage& p : pages) ASSERT_TRUE(p.open(s.port));
    EXPECT_FALSE(fifth.open(s.port));
    for (PlainPage& p : other) ASSERT_TRUE(p.open(s.port, "127.0.0.2"));
    EXPECT_FALSE(seventh.open(s.port, "127.0.0.3"));  // the door is full
    // The pages in stay served.
    std::vector<uint8_t> answer;
    ASSERT_TRUE(pages[3].send(lookup(1)));
    EXPECT_TRUE(pages[3].receive(answer));
    s.halt();
    EXPECT_EQ(s.door.stats.refusedAddress, 1u);
    EXPECT_EQ(s.door.stats.refusedFull, 1u);
}

TEST(Door, APageThatNeverReadsStaysBoundedAndIsLetGoWhileOthersAreAnswered) {
    RunningServer s(quick());
    RawConnection slow(s.port, 4096);
    slow.send(upgradeRequest());
    // As every client does, it sends no message before the door's answer.
    ASSERT_TRUE(slow.answeredWithin(5000));
    // Cookie requests, each answered, none read: the answers pile up
    // against a socket that takes no more.
    std::string requests;
    for (int i = 0; i < 20000; ++i) requests += maskedFrame(lookup(static_cast<uint8_t>(i)));
    std::thread sender([&] { slow.send(requests); });
    PlainPage reader;
    ASSERT_TRUE(reader.open(s.port));
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> answer;
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(reader.send(lookup(9)));
        ASSERT_TRUE(reader.receive(answer, 1000));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    sender.join();
    // Still talking, but past the idle time without taking a thing: let go.
    for (int i = 0; i < 12; ++i) {
        slow.send(maskedFrame(lookup(1)));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(slow.closedWithin(5000));
    s.halt();
    EXPECT_GT(s.door.stats.droppedOut, 0u);
    EXPECT_EQ(s.door.stats.closedSlow, 1u);
}

TEST(Door, BelievesTheProxysWordForThePagesAddressAndNobodyElses) {
    DoorSettings settings = quick();
    settings.trustedProxy = "127.0.0.1";
    RunningServer s(settings);
    PlainPage proxied, direct, unnamed;
    ASSERT_TRUE(proxied.open(s.port, "127.0.0.1", "203.0.113.50, 192.0.2.9"));
    ASSERT_TRUE(direct.open(s.port, "127.0.0.2", "192.0.2.10"));
    EXPECT_FALSE(unnamed.open(s.port, "127.0.0.1"));  // the proxy always names the page
    for (PlainPage* p : {&proxied, &direct}) {
        std::vector<uint8_t> answer;
        ASSERT_TRUE(p->send(lookup(1)));
        ASSERT_TRUE(p->receive(answer));
        RendezvousAnswer cookie;
        ASSERT_TRUE(decodeAnswer(answer.data(), answer.size(), cookie));
        RendezvousRequest q;
        decodeRequest(lookup(1).data(), RENDEZVOUS_REQUEST_BYTES, q);
        std::memcpy(q.cookie, cookie.cookie, sizeof q.cookie);
        ASSERT_TRUE(p->send(encodeRequest(q)));
        ASSERT_TRUE(p->receive(answer));  // no such code, from a source the server now keeps
    }
    s.halt();
    NetAddress page, other;
    ASSERT_TRUE(parseNumericAddress("192.0.2.9", 1, page));
    ASSERT_TRUE(parseNumericAddress("127.0.0.2", 1, other));
    EXPECT_EQ(s.server.sources.count(addressSourceKey(page)), 1u);
    EXPECT_EQ(s.server.sources.count(addressSourceKey(other)), 1u);
    EXPECT_EQ(s.server.sources.size(), 2u);
}

TEST(Door, SpeaksTlsWithItsCertificate) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ravolta-door-tls-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
    const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                             "-subj /CN=127.0.0.1 -keyout '" +
                             key + "' -out '" + cert + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
        std::filesystem::remove_all(dir);
        GTEST_SKIP() << "no openssl to make a certificate with";
    }
    DoorSettings settings = quick();
    settings.certificate = cert;
    settings.key = key;
    {
        RunningServer s(settings);
        asio::ssl::context tls(asio::ssl::context::tls_client);
        tls.load_verify_file(cert);
        tls.set_verify_mode(asio::ssl::verify_peer);
        PageOf<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> page;
        page.ws = std::make_unique<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(page.io, tls);
        ASSERT_TRUE(page.within(2000, [&](auto handler) {
            beast::get_lowest_layer(*page.ws).async_connect(
                tcp::endpoint(asio::ip::make_address("127.0.0.1"), s.port), handler);
        }));
        ASSERT_TRUE(page.within(2000, [&](auto handler) {
            page.ws->next_layer().async_handshake(asio::ssl::stream_base::client, handler);
        }));
        ASSERT_TRUE(page.within(2000, [&](auto handler) { page.ws->async_handshake("127.0.0.1", "/", handler); }));
        ASSERT_TRUE(page.send(lookup(5)));
        std::vector<uint8_t> answer;
        ASSERT_TRUE(page.receive(answer));
        EXPECT_EQ(answer.size(), 26u);
        // Plain WebSocket on a TLS door is no handshake.
        RawConnection plain(s.port);
        plain.send(upgradeRequest());
        EXPECT_TRUE(plain.closedWithin(2000));
    }
    std::filesystem::remove_all(dir);
}
