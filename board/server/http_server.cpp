// libmicrohttpd under the board service: a request's parts gathered (the
// body up to its bound), handed over, answered; a database connection for
// each of the server's threads, made on its first request.
#include "board/server/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>

namespace {

constexpr size_t MAX_QUERY_VALUES = 24;
constexpr size_t MAX_QUERY_VALUE = 256;

struct Pending {
    std::string body;
    bool tooLarge = false;
    // A multipart/form-data body is taken apart by libmicrohttpd as it comes.
    MHD_PostProcessor* form = nullptr;
    std::map<std::string, std::string> parts;
    size_t taken = 0;
    bool badForm = false;
    ~Pending() {
        if (form != nullptr) MHD_destroy_post_processor(form);
    }
};

constexpr size_t FORM_BUFFER = 16 * 1024;
constexpr size_t MOST_PARTS = 4;

MHD_Result takePart(void* context, MHD_ValueKind, const char* key, const char*, const char*, const char*,
                    const char* data, uint64_t, size_t size) {
    Pending& p = *static_cast<Pending*>(context);
    std::string& part = p.parts[key != nullptr ? key : ""];
    if (p.parts.size() > MOST_PARTS || p.taken + size > MAX_BODY_BYTES) {
        p.badForm = true;
        return MHD_NO;
    }
    part.append(data, size);
    p.taken += size;
    return MHD_YES;
}

int64_t wallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A thread's connection, closed as the thread ends.
struct ThreadDb {
    Db db;
    ~ThreadDb() { closeDb(db); }
};

// This thread's database, opened on first use and again after it failed.
Db* threadDb(const std::string& url) {
    thread_local ThreadDb held;
    Db& db = held.db;
    if (db.lite == nullptr && db.pg == nullptr && !openDb(db, url)) {
        std::fprintf(stderr, "ravolta-board: database: %s\n", db.error.c_str());
        closeDb(db);
    }
    return &db;
}

std::string peerAddress(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info == nullptr || info->client_addr == nullptr) return "?";
    char text[INET6_ADDRSTRLEN] = "?";
    const sockaddr* a = info->client_addr;
    if (a->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
    else if (a->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
    return text;
}

struct QueryReading {
    std::map<std::string, std::string>* values;
    bool ok = true;
};

MHD_Result takeQueryValue(void* context, MHD_ValueKind, const char* key, const char* value) {
    QueryReading& q = *static_cast<QueryReading*>(context);
    const std::string v = value != nullptr ? value : "";
    if (q.values->size() >= MAX_QUERY_VALUES || std::strlen(key) > MAX_QUERY_VALUE || v.size() > MAX_QUERY_VALUE) {
        q.ok = false;
        return MHD_NO;
    }
    (*q.values)[key] = v;
    return MHD_YES;
}

MHD_Result send(MHD_Connection* connection, const BoardResponse& answer) {
    MHD_Response* response =
        MHD_create_response_from_buffer(answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, "Content-Type", answer.contentType.c_str());
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    if (answer.contentType.rfind("text/html", 0) == 0)
        MHD_add_response_header(response, "Content-Security-Policy",
                                "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' "
                                "'unsafe-inline'; img-src 'self' data: blob:; connect-src 'self'; frame-ancestors 'none'");
    for (const auto& [name, value] : answer.headers) MHD_add_response_header(response, name.c_str(), value.c_str());
    const MHD_Result queued = MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result onRequest(void* context, MHD_Connection* connection, const char* url, const char* method, const char*,
                     const char* upload, size_t* uploadSize, void** requestState) {
    HttpServer& server = *static_cast<HttpServer*>(context);
    if (*requestState == nullptr) {
        auto pending = std::make_unique<Pending>();
        // A body announced as too large is refused before any of it is read.
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        if (length != nullptr && std::strtoull(length, nullptr, 10) > MAX_BODY_BYTES) pending->tooLarge = true;
        const char* type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
        if (type != nullptr && std::strncmp(type, "multipart/form-data", 19) == 0)
            pending->form = MHD_create_post_processor(connection, FORM_BUFFER, takePart, pending.get());
        if (type != nullptr && std::strncmp(type, "multipart/form-data", 19) == 0 && pending->form == nullptr)
            pending->badForm = true;
        *requestState = pending.release();
        if (static_cast<Pending*>(*requestState)->tooLarge)
            return send(connection, boardError(413, "too_large", "the request is larger than the board takes"));
        return MHD_YES;
    }
    Pending& pending = *static_cast<Pending*>(*requestState);
    if (*uploadSize > 0) {
        if (pending.body.size() + pending.taken + *uploadSize > MAX_BODY_BYTES) pending.tooLarge = true;
        else if (pending.form != nullptr && !pending.badForm)
            pending.badForm = MHD_post_process(pending.form, upload, *uploadSize) != MHD_YES;
        else if (pending.form == nullptr)
            pending.body.append(upload, *uploadSize);
        *uploadSize = 0;
        return MHD_YES;
    }
    if (pending.tooLarge) return send(connection, boardError(413, "too_large", "the request is larger than the board takes"));
    if (pending.badForm) return send(connection, boardError(400, "malformed_request", "the form cannot be read"));
    BoardRequest request;
    request.method = method;
    request.path = url;
    request.body = std::move(pending.body);
    request.isForm = pending.form != nullptr;
    request.form = std::move(pending.parts);
    request.address = peerAddress(connection);
    request.nowMs = server.clock != nullptr ? server.clock() : wallMs();
    QueryReading query{&request.query};
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, takeQueryValue, &query);
    if (!query.ok) return send(connection, boardError(400, "bad_query", "too many or too long query values"));
    Db* db = threadDb(server.databaseUrl);
    const BoardResponse answer = handleBoardRequest(*server.service, *db, request);
    // A connection that failed under a request is made afresh for the next.
    if (answer.status == 503 && db->kind == DbKind::SQLITE) closeDb(*db);
    return send(connection, answer);
}

void onCompleted(void*, MHD_Connection*, void** requestState, MHD_RequestTerminationCode) {
    delete static_cast<Pending*>(*requestState);
    *requestState = nullptr;
}

}  // namespace

bool startHttp(HttpServer& server, BoardService& service, const std::string& databaseUrl, const HttpOptions& options,
               std::string& error) {
    server.service = &service;
    server.databaseUrl = databaseUrl;
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_TURBO;
    if (options.listen.find(':') != std::string::npos) {
        auto& a6 = reinterpret_cast<sockaddr_in6&>(address);
        a6.sin6_family = AF_INET6;
        a6.sin6_port = htons(options.port);
        if (inet_pton(AF_INET6, options.listen.c_str(), &a6.sin6_addr) != 1) {
            error = "not an address: " + options.listen;
            return false;
        }
        addressLength = sizeof a6;
        flags |= MHD_USE_IPv6;
        if (options.listen == "::") flags |= MHD_USE_DUAL_STACK;
    } else {
        auto& a4 = reinterpret_cast<sockaddr_in&>(address);
        a4.sin_family = AF_INET;
        a4.sin_port = htons(options.port);
        if (inet_pton(AF_INET, options.listen.c_str(), &a4.sin_addr) != 1) {
            error = "not an address: " + options.listen;
            return false;
        }
        addressLength = sizeof a4;
    }
    (void)addressLength;
    server.daemon = MHD_start_daemon(
        flags, options.port, nullptr, nullptr, onRequest, &server, MHD_OPTION_SOCK_ADDR, &address,
        MHD_OPTION_THREAD_POOL_SIZE, static_cast<unsigned>(options.threads > 1 ? options.threads : 0),
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(options.connectionTimeout),
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(options.maxConnections),
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(options.perAddressConnections),
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(64 * 1024), MHD_OPTION_NOTIFY_COMPLETED, onCompleted,
        nullptr, MHD_OPTION_END);
    if (server.daemon == nullptr) {
        error = "cannot listen on " + options.listen + " port " + std::to_string(options.port) + ": " +
                std::strerror(errno);
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(server.daemon, MHD_DAEMON_INFO_BIND_PORT);
    server.port = info != nullptr ? info->port : options.port;
    return true;
}

void stopHttp(HttpServer& server) {
    if (server.daemon != nullptr) MHD_stop_daemon(server.daemon);
    server.daemon = nullptr;
}
