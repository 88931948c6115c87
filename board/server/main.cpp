// ravolta-board: boards of time-trial laps, each verified by running the
// whole run again with the game's own race, on HTTP with JSON. The
// command line, the database's migrations, the page, and the server until
// SIGTERM or SIGINT.
#include <sodium.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "board/server/board_api.h"
#include "board/server/board_page.h"
#include "board/server/board_store.h"
#include "board/server/http_server.h"

#ifndef RAVOLTA_VERSION
#define RAVOLTA_VERSION "0"
#endif

namespace {

const char USAGE[] =
    "Usage: ravolta-board [OPTION]...\n"
    "Boards of Ravolta's time-trial laps: every run submitted is run again\n"
    "with the game's own race and kept only when it gives exactly the laps\n"
    "claimed. Answers HTTP with JSON (the API is in API.md) and serves a page\n"
    "of the boards at /.\n"
    "\n"
    "  --database URL          an SQLite file (made when missing; default\n"
    "                          ravolta-board.sqlite here, or in $STATE_DIRECTORY),\n"
    "                          or postgresql://USER@HOST/NAME (also from\n"
    "                          $RAVOLTA_BOARD_DATABASE, which keeps a password\n"
    "                          off the command line)\n"
    "  --listen ADDRESS        the address to listen on (default 127.0.0.1;\n"
    "                          :: for every address, IPv6 and IPv4)\n"
    "  --port PORT             the TCP port (default 27962; 0: any free port,\n"
    "                          printed on standard output)\n"
    "  --threads N             threads answering requests, each with its own\n"
    "                          database connection (default 1)\n"
    "  --web-game DIR          serve the web game (make web's build-web/site)\n"
    "                          under /play/, where the page's Watch plays laps\n"
    "  --connection-timeout S  close a connection idle for S seconds (default 10)\n"
    "  --max-connections N     connections at once (default 1000), and\n"
    "  --connections-per-address N  from one address (default 64)\n"
    "  --submissions-per-minute N   per key (default 30; 0: no limit)\n"
    "  --requests-per-minute N      reads per address (default 1200; 0: no limit)\n"
    "  --migrate-only          bring the database's schema up to date and end\n"
    "  -h, --help              show this help and end\n"
    "  -V, --version           show the version and end\n";

volatile std::sig_atomic_t stopping = 0;
void onSignal(int) { stopping = 1; }

bool number(const char* text, long low, long high, long& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || v < low || v > high) return false;
    out = v;
    return true;
}

struct Options {
    std::string database;
    HttpOptions http;
    std::string webGame;
    long submissionsPerMinute = 30, requestsPerMinute = 1200;
    bool migrateOnly = false;
};

// 0: run; otherwise the exit status (2 for a wrong option, 0 after --help).
int parse(int argc, char** argv, Options& o) {
    const char* fromEnvironment = std::getenv("RAVOLTA_BOARD_DATABASE");
    if (fromEnvironment != nullptr) o.database = fromEnvironment;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(USAGE, stdout);
            return -1;
        }
        if (arg == "--version" || arg == "-V") {
            std::printf("ravolta-board %s\n", RAVOLTA_VERSION);
            return -1;
        }
        if (arg == "--migrate-only") {
            o.migrateOnly = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "ravolta-board: option '%s' %s\nTry 'ravolta-board --help'.\n", arg.c_str(),
                         arg.rfind("--", 0) == 0 ? "needs a value or is unknown" : "is not an option");
            return 2;
        }
        const char* value = argv[++i];
        long n = 0;
        bool ok = true;
        if (arg == "--database") o.database = value;
        else if (arg == "--listen") o.http.listen = value;
        else if (arg == "--web-game") o.webGame = value;
        else if (arg == "--port") ok = number(value, 0, 65535, n) && (o.http.port = static_cast<uint16_t>(n), true);
        else if (arg == "--threads") ok = number(value, 1, 256, n) && (o.http.threads = static_cast<int>(n), true);
        else if (arg == "--connection-timeout")
            ok = number(value, 1, 3600, n) && (o.http.connectionTimeout = static_cast<int>(n), true);
        else if (arg == "--max-connections")
            ok = number(value, 1, 100000, n) && (o.http.maxConnections = static_cast<int>(n), true);
        else if (arg == "--connections-per-address")
            ok = number(value, 1, 100000, n) && (o.http.perAddressConnections = static_cast<int>(n), true);
        else if (arg == "--submissions-per-minute") ok = number(value, 0, 1000000, o.submissionsPerMinute);
        else if (arg == "--requests-per-minute") ok = number(value, 0, 10000000, o.requestsPerMinute);
        else {
            std::fprintf(stderr, "ravolta-board: unrecognized option '%s'\nTry 'ravolta-board --help'.\n", arg.c_str());
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "ravolta-board: invalid value '%s' for '%s'\n", value, arg.c_str());
            return 2;
        }
    }
    if (o.database.empty()) {
        const char* state = std::getenv("STATE_DIRECTORY");
        o.database = state != nullptr && state[0] == '/' ? std::string(state) + "/ravolta-board.sqlite"
                                                         : "ravolta-board.sqlite";
    }
    return 0;
}

// The database named without anything a URL may carry of a password.
std::string databaseName(const Db& db) {
    return db.kind == DbKind::POSTGRES ? std::string("PostgreSQL") : "SQLite file " + db.url;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int parsed = parse(argc, argv, options);
    if (parsed != 0) return parsed < 0 ? 0 : parsed;
    if (sodium_init() < 0) {
        std::fprintf(stderr, "ravolta-board: libsodium cannot start\n");
        return 1;
    }
    Db db;
    std::string error;
    if (!openDb(db, options.database)) {
        std::fprintf(stderr, "ravolta-board: cannot open the database: %s\n", db.error.c_str());
        return 1;
    }
    if (!migrateBoardDb(db, error)) {
        std::fprintf(stderr, "ravolta-board: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "ravolta-board: %s at schema %d\n", databaseName(db).c_str(), latestBoardSchema());
    closeDb(db);
    if (options.migrateOnly) return 0;

    BoardService service;
    initBoardService(service, RAVOLTA_VERSION);
    service.pageHtml = boardPageHtml();
    service.pageScript = boardPageScript();
    service.webGameDir = options.webGame;
    service.limits.submissionsPerKey = static_cast<int32_t>(options.submissionsPerMinute);
    service.limits.submissionsPerAddress =
        options.submissionsPerMinute == 0 ? 0 : static_cast<int32_t>(2 * options.submissionsPerMinute);
    service.limits.readsPerAddress = static_cast<int32_t>(options.requestsPerMinute);
    service.limits.ticketsPerAddress = options.requestsPerMinute == 0 ? 0 : 60;

    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGPIPE, SIG_IGN);
    HttpServer server;
    if (!startHttp(server, service, options.database, options.http, error)) {
        std::fprintf(stderr, "ravolta-board: %s\n", error.c_str());
        return 1;
    }
    std::printf("ravolta-board: listening on %s port %u\n", options.http.listen.c_str(), server.port);
    std::fflush(stdout);
    while (stopping == 0) pause();
    stopHttp(server);
    std::fprintf(stderr, "ravolta-board: stopped\n");
    return 0;
}
