// The board service on HTTP, through libmicrohttpd: requests carried to
// handleBoardRequest and its answers back, with the sizes, time-outs and
// connection counts bounded before anything reaches the service. Each of the
// server's threads has a database connection of its own.
#pragma once
#include <cstdint>
#include <string>

#include "board/server/board_api.h"

struct MHD_Daemon;

struct HttpOptions {
    std::string listen = "127.0.0.1";  // an IPv4 or IPv6 address; "::" for every address
    uint16_t port = 27962;
    int threads = 1;
    int connectionTimeout = 10;  // seconds a connection may stay idle
    int maxConnections = 1000;
    int perAddressConnections = 64;
};

struct HttpServer {
    MHD_Daemon* daemon = nullptr;
    BoardService* service = nullptr;
    std::string databaseUrl;
    uint16_t port = 0;  // as bound (the one given, or the system's choice for 0)
    // The wall clock in ms since 1970 (the tests' moves on at their word).
    int64_t (*clock)() = nullptr;
};

// False with `error` set when the address cannot be listened on.
bool startHttp(HttpServer& server, BoardService& service, const std::string& databaseUrl, const HttpOptions& options,
               std::string& error);
// Waits for the requests under way, then closes every connection.
void stopHttp(HttpServer& server);
