// The board service through HTTP and the game's own client: a driven run
// accepted, ranked and fetched back byte for byte, its ghost racing frame
// for frame; every forgery and fault refused with its answer and nothing
// stored; the database failing mid-submission with nothing half-kept and the
// client sending the lap later; malformed requests and slow clients.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>

#include "board/client/board_client.h"
#include "board/server/board_api.h"
#include "board_service/service_fixture.h"

namespace {

// Polls the client's answer, as the game's frames would.
BoardAnswer awaitAnswer(BoardRequestId id) {
    for (int i = 0; i < 2000; ++i) {
        BoardAnswer a = takeBoardAnswer(id);
        if (a.state != BoardAnswerState::WAITING) return a;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return BoardAnswer{};
}

std::vector<std::string> awaitNews(size_t lines = 1) {
    std::vector<std::string> all;
    for (int i = 0; i < 2000 && all.size() < lines; ++i) {
        for (std::string& line : takeBoardNews()) all.push_back(line);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return all;
}

std::string clientFolder(const TestService& s, const char* name) { return s.folder + "/" + name; }

TEST(BoardService, ARunFromTheGamesClientIsRankedAndComesBackByteForByte) {
    TestService s;
    s.start("client");
    ClientStopper stopper;
    startBoardClient(s.base, clientFolder(s, "player"));
    const BoardAnswer ticket = awaitAnswer(requestTicket(1, 3));
    ASSERT_EQ(ticket.state, BoardAnswerState::DONE) << ticket.problem;
    const Recording run = drivenRun(ticket.ticket.conditions, 3.0f, 7.0f, "Tess");
    letTheRunBeDriven(run);
    std::string problem;
    ASSERT_TRUE(submitBoardRun(run, "Tess", ticket.ticket.id, problem)) << problem;
    const std::vector<std::string> news = awaitNews();
    ASSERT_EQ(news.size(), 1u);
    EXPECT_NE(news[0].find("sent, 1st of 1"), std::string::npos) << news[0];
    EXPECT_EQ(news[0].find("not timed"), std::string::npos) << news[0];

    const std::vector<FrameLap> laps = lapsOf(run);
    const FrameLap& best = laps[static_cast<size_t>(fastestLapIndex(laps))];
    BoardChoice board{1, 3, false, "all"};
    const BoardAnswer list = awaitAnswer(requestBoard(board, 10, "Tess"));
    ASSERT_EQ(list.state, BoardAnswerState::DONE) << list.problem;
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].name, "Tess");
    EXPECT_EQ(list.entries[0].frames, best.frames);
    EXPECT_EQ(list.mine.rank, 1);
    EXPECT_EQ(list.medal, "gold");
    // The week's challenge, as the service works it out.
    const Challenge week = weeklyChallenge(weekNumber(testClock() / 1000));
    EXPECT_EQ(list.challengeTrack, week.track);
    EXPECT_EQ(list.challengeLaps, week.laps);
    for (const char* span : {"week", "day"}) {
        const HttpReply r = s.get(std::string("/v1/boards?circuit=2&laps=3&span=") + span);
        EXPECT_EQ(r.j["count"], 1) << span << r.body;
    }
    // Apart: the untimed board has nothing.
    EXPECT_EQ(s.get("/v1/boards?circuit=2&laps=3&timed=0").j["count"], 0);

    // The run fetched back is the run sent; the ghost is its fastest lap.
    const HttpReply sent = s.get("/v1/laps/" + std::to_string(list.entries[0].lap) + "/run");
    EXPECT_EQ(sent.body, encodeRun(run));
    const BoardAnswer ghost = awaitAnswer(requestGhost(board, 0, "Tess"));
    ASSERT_EQ(ghost.state, BoardAnswerState::DONE) << ghost.problem;
    EXPECT_EQ(ghost.mine.name, "Tess");
    Recording lap;
    std::string error;
    ASSERT_EQ(decodeRecording(reinterpret_cast<const uint8_t*>(ghost.lapFile.data()), ghost.lapFile.size(), lap, error),
              RecordingCheck::WHOLE)
        << error;
    // Raced as a ghost, the lap follows the run frame for frame.
    ASSERT_EQ(lap.frames.size(), static_cast<size_t>(best.frames));
    Race inRun = run.start, asGhost = lap.start;
    size_t first = 0;
    for (int i = 0; i < fastestLapIndex(laps); ++i) first += static_cast<size_t>(laps[static_cast<size_t>(i)].frames);
    for (size_t i = 0; i < first; ++i) stepRace(inRun, frameInputOf(run.frames[i]));
    for (size_t i = 0; i < lap.frames.size(); ++i) {
        stepRace(inRun, frameInputOf(run.frames[first + i]));
        stepRace(asGhost, frameInputOf(lap.frames[i]));
        ASSERT_EQ(std::memcmp(&inRun.cars[0], &asGhost.cars[0], sizeof(CarState)), 0) << "frame " << i;
    }
    stopBoardClient();
}

TEST(BoardService, ForgeriesAndFaultsAreRefusedWithTheirAnswerAndNothingStored) {
    TestService s;
    s.start("forgeries");
    s.service.limits.submissionsPerKey = 5;
    const BoardKeyPair key = freshKey(), other = freshKey();
    // A name the other key has claimed already.
    const TicketedRun theirs = driveOnTicket(s, 0, 1, 1.0f, 6.0f, "Owner");
    letTheRunBeDriven(theirs.run);
    ASSERT_EQ(
        s.submit(signedSubmission(other, "Owner", theirs.ticket, encodeRun(theirs.run), lapsOf(theirs.run))).status,
        201);
    const TicketedRun used = driveOnTicket(s, 0, 2, 2.0f);
    letTheRunBeDriven(used.run);
    ASSERT_EQ(s.submit(signedSubmission(key, "Tess", used.ticket, encodeRun(used.run), lapsOf(used.run))).status, 201);
    const int64_t stored = s.storedLaps();

    struct Forgery {
        std::string name = "Tess";
        std::string ticket;
        std::string bytes;
        std::vector<FrameLap> claim;
        Submission body;  // signed from the parts above, unless a case changes it itself
    };
    const struct {
        const char* what;
        int status;
        const char* code;
        std::function<void(Forgery&, const TicketedRun&)> forge;
    } cases[] = {
        {"changed inputs", 422, "claim_wrong",
         [](Forgery& f, const TicketedRun& t) {
             Recording r = t.run;
             r.frames[250].inputs[0].throttle ^= true;
             f.bytes = encodeRun(r);
         }},
        {"a claimed time that is not the re-run's", 422, "claim_wrong",
         [](Forgery& f, const TicketedRun&) { f.claim[1].frames -= 25; }},
        {"a cut file", 422, "run_damaged", [](Forgery& f, const TicketedRun&) { f.bytes.resize(f.bytes.size() - 9); }},
        {"a padded file", 422, "run_damaged", [](Forgery& f, const TicketedRun&) { f.bytes += std::string(4, '\0'); }},
        {"an oversized file", 413, "run_too_large",
         [](Forgery& f, const TicketedRun&) { f.bytes.resize(MAX_RUN_BYTES + 10); }},
        {"an unknown version", 422, "unknown_version",
         [](Forgery& f, const TicketedRun& t) {
             Recording r = t.run;
             r.gameVersion = "9.9.9";
             f.bytes = encodeRun(r);
         }},
        {"slowed down", 422, "clock_ahead",
         [](Forgery& f, const TicketedRun& t) {
             Recording r = t.run;
             for (RecordedFrame& frame : r.frames) frame.raceClock[0] *= 1.3;
             f.bytes = encodeRun(r);
         }},
        {"a missing signature", 400, "bad_signature", [](Forgery& f, const TicketedRun&) { f.body.meta.erase("signature"); }},
        {"a signature by another key", 401, "signature_wrong",
         [&](Forgery& f, const TicketedRun&) {
             f.body.meta["key"] = publicKeyBase64(other);
         }},
        {"a name put in after signing", 401, "signature_wrong", [](Forgery& f, const TicketedRun&) { f.body.meta["name"] = "Ann"; }},
        {"another's name", 403, "name_taken", [](Forgery& f, const TicketedRun&) { f.name = "Owner"; }},
        {"a replayed submission", 409, "ticket_spent",
         [&](Forgery& f, const TicketedRun&) {
             f.ticket = used.ticket;
             f.bytes = encodeRun(used.run);
             f.claim = lapsOf(used.run);
         }},
        {"an unknown ticket", 404, "ticket_unknown",
         [](Forgery& f, const TicketedRun&) { f.ticket = "0123456789abcdef0123456789abcdef"; }},
        {"another ticket's run", 422, "ticket_mismatch",
         [&](Forgery& f, const TicketedRun&) {
             Recording r = drivenRun(fixtureConditions(0, 2, 99), 2.0f);
             f.bytes = encodeRun(r);
             f.claim = lapsOf(r);
         }},
        {"malformed JSON", 400, "malformed_json", [](Forgery& f, const TicketedRun&) { f.body.metaText = "{\"name\": "; }},
        {"JSON nested too deep", 400, "malformed_json",
         [](Forgery& f, const TicketedRun&) { f.body.metaText = std::string(100, '[') + std::string(100, ']'); }},
        {"a name with markup", 400, "bad_name", [](Forgery& f, const TicketedRun&) { f.body.meta["name"] = "<b>x</b>"; }},
        {"an empty run", 422, "run_damaged", [](Forgery& f, const TicketedRun&) { f.bytes.clear(); }},
        {"a claim of the wrong shape", 400, "bad_claim",
         [](Forgery& f, const TicketedRun&) { f.body.meta["claim"][0]["splits"] = json::array({1, 2}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TicketedRun t = driveOnTicket(s, 0, 2, 2.0f);
        letTheRunBeDriven(t.run);
        Forgery f;
        f.ticket = t.ticket;
        f.bytes = encodeRun(t.run);
        f.claim = lapsOf(t.run);
        f.body = signedSubmission(key, f.name, f.ticket, f.bytes, f.claim);
        const Forgery before = f;
        c.forge(f, t);
        const bool partsChanged = f.name != before.name || f.ticket != before.ticket || f.bytes != before.bytes ||
                                  !(f.claim == before.claim);
        if (partsChanged) f.body = signedSubmission(key, f.name, f.ticket, f.bytes, f.claim);
        const HttpReply r = s.submit(f.body);
        // For the eyes: each forgery with the answer it had.
        if (const char* table = std::getenv("RAVOLTA_BOARD_FORGERY_TABLE"))
            std::ofstream(table, std::ios::app) << c.what << ": " << r.status << " " << r.body << "\n";
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(r.j.value("error", ""), c.code) << r.body;
        EXPECT_FALSE(r.j.value("message", "").empty());
        EXPECT_EQ(s.storedLaps(), stored);
        // Nothing was spent: the honest run on the same ticket goes in afterwards (but for the
        // replay, whose ticket was spent before).
        if (std::string(c.code) != "ticket_spent" && std::string(c.code) != "ticket_unknown") {
            const HttpReply honest =
                s.submit(signedSubmission(key, "Tess", t.ticket, encodeRun(t.run), lapsOf(t.run)));
            EXPECT_EQ(honest.status, 201) << honest.body;
            EXPECT_EQ(s.storedLaps(), stored + 1);
            // The board holds the player's best once; the lap is stored.
            ASSERT_EQ(s.get("/v1/laps/" + std::to_string(honest.j.value("lap", 0)) + "/ghost").status, 200);
        }
        const_cast<int64_t&>(stored) = s.storedLaps();
        clockShiftMs += 60'000;  // the key's limit fills again
    }
}

TEST(BoardService, TicketsJudgeWhenARunArrives) {
    TestService s;
    s.start("tickets");
    const BoardKeyPair key = freshKey();
    // Sooner than it takes to drive: refused, and the ticket stays unspent.
    const TicketedRun soon = driveOnTicket(s, 2, 1, 1.0f);
    HttpReply r = s.submit(signedSubmission(key, "Ann", soon.ticket, encodeRun(soon.run), lapsOf(soon.run)));
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(r.j.value("error", ""), "too_soon");
    EXPECT_EQ(s.storedLaps(), 0);
    // Past the slack (held back, pasted from elsewhere): kept, not timed by the server.
    clockShiftMs += static_cast<int64_t>(soon.run.frames.size()) * 40 + 31'000 + 5'000;
    r = s.submit(signedSubmission(key, "Ann", soon.ticket, encodeRun(soon.run), lapsOf(soon.run)));
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.j["timed"], false);
    // A ticket covers its trial: the run going on (its next, faster lap) is
    // taken on it again; another run on the same seed, or the same run again, is not.
    const TicketedRun trial = driveOnTicket(s, 1, ENDLESS_LAPS, 3.0f);
    Recording twoLaps = trial.run;
    const std::vector<FrameLap> all = lapsOf(trial.run);
    twoLaps.frames.resize(static_cast<size_t>(all[0].frames + all[1].frames));
    letTheRunBeDriven(twoLaps);
    r = s.submit(signedSubmission(key, "Ann", trial.ticket, encodeRun(twoLaps), lapsOf(twoLaps)));
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.j["timed"], true);
    Recording otherDriving = drivenRun(conditionsOf(trial.run.start), 3.0f, 6.0f, "Ann");
    for (const Recording* again : {&twoLaps, &otherDriving}) {
        r = s.submit(signedSubmission(key, "Ann", trial.ticket, encodeRun(*again), lapsOf(*again)));
        EXPECT_EQ(r.status, 409) << r.body;
        EXPECT_EQ(r.j.value("error", ""), "ticket_spent");
    }
    clockShiftMs += static_cast<int64_t>(all[2].frames) * 40;
    r = s.submit(signedSubmission(key, "Ann", trial.ticket, encodeRun(trial.run), lapsOf(trial.run)));
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.j["timed"], true);
    EXPECT_EQ(s.storedLaps(), 3);
    // Without a ticket (no network when the trial started): kept apart too.
    const Recording offline = drivenRun(fixtureConditions(2, 1, 5), 1.0f, 6.5f);
    r = s.submit(signedSubmission(key, "Ann", "", encodeRun(offline), lapsOf(offline)));
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.j["timed"], false);
    // The same untimed run again is refused: a run is taken once.
    r = s.submit(signedSubmission(key, "Ann", "", encodeRun(offline), lapsOf(offline)));
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.j.value("error", ""), "duplicate");
    EXPECT_EQ(s.get("/v1/boards?circuit=3&laps=1&timed=0").j["count"], 1);
    EXPECT_EQ(s.get("/v1/boards?circuit=3&laps=1").j["count"], 0);
    EXPECT_EQ(s.storedLaps(), 4);
}

TEST(BoardService, TooManySubmissionsFromOneKeyOrOneAddressAreRefused) {
    const struct {
        const char* what;
        int32_t perKey, perAddress;
        bool oneKey;
    } cases[] = {{"one key", 2, 0, true}, {"one address, many keys", 0, 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestService s;
        s.start("limits");
        s.service.limits.submissionsPerKey = c.perKey;
        s.service.limits.submissionsPerAddress = c.perAddress;
        const BoardKeyPair key = freshKey();
        int refused = 0;
        for (int i = 0; i < 4; ++i) {
            const Recording run = drivenRun(fixtureConditions(0, 1, 50 + i), 1.0f);
            const std::string name = c.oneKey ? "Ann" : "P" + std::to_string(i);
            const HttpReply r = s.submit(signedSubmission(c.oneKey ? key : freshKey(), name, "", encodeRun(run), lapsOf(run)));
            if (r.status == 429) {
                ++refused;
                EXPECT_EQ(r.j.value("error", ""), "too_many_requests");
            }
        }
        EXPECT_EQ(refused, 2);
        EXPECT_EQ(s.storedLaps(), 2);
    }
}

TEST(BoardService, RanksAroundAPlayerAndMedalsFollowTheBoard) {
    TestService s;
    s.start("ranks");
    const char* names[] = {"A", "B", "C", "D", "E"};
    const float speeds[] = {8.0f, 7.5f, 7.0f, 6.5f, 6.0f};
    for (int i = 0; i < 5; ++i) {
        const Recording run = drivenRun(fixtureConditions(0, 1, 10 + i), 1.0f, speeds[i], names[i]);
        ASSERT_EQ(s.submit(signedSubmission(freshKey(), names[i], "", encodeRun(run), lapsOf(run))).status, 201);
    }
    const HttpReply top = s.get("/v1/boards?circuit=1&laps=1&timed=0&limit=3");
    ASSERT_EQ(top.j["entries"].size(), 3u) << top.body;
    EXPECT_EQ(top.j["entries"][0]["name"], "A");
    EXPECT_EQ(top.j["count"], 5);
    const HttpReply c = s.get("/v1/boards/player?circuit=1&laps=1&timed=0&name=C&around=1");
    EXPECT_EQ(c.j["entry"]["rank"], 3) << c.body;
    EXPECT_DOUBLE_EQ(c.j["percentile"].get<double>(), 40.0);
    ASSERT_EQ(c.j["around"].size(), 3u);
    EXPECT_EQ(c.j["around"][0]["name"], "B");
    EXPECT_EQ(c.j["around"][2]["name"], "D");
    EXPECT_EQ(c.j["medal"], "bronze");
    EXPECT_EQ(s.get("/v1/boards/player?circuit=1&laps=1&timed=0&name=A").j["medal"], "gold");
    EXPECT_EQ(s.get("/v1/boards/player?circuit=1&laps=1&timed=0&name=E").j["medal"], "");
    EXPECT_EQ(s.get("/v1/boards/entry?circuit=1&laps=1&timed=0&rank=4").j["entry"]["name"], "D");
    EXPECT_EQ(s.get("/v1/boards/player?circuit=1&laps=1&timed=0&name=Nobody").j["entry"], nullptr);
    // A slower lap of a player leaves the best as it was; a faster one moves it up.
    const Recording slower = drivenRun(fixtureConditions(0, 1, 77), 1.0f, 5.0f, "A");
    // (A is a fresh key each time above, so "A" is owned: a new key is refused.)
    EXPECT_EQ(s.submit(signedSubmission(freshKey(), "A", "", encodeRun(slower), lapsOf(slower))).status, 403);
    for (const char* bad : {"/v1/boards?circuit=9", "/v1/boards?limit=1000", "/v1/boards?span=year", "/v1/boards?laps=x"})
        EXPECT_EQ(s.get(bad).status, 400) << bad;
}

TEST(BoardService, TheDatabaseFailingMidSubmissionKeepsNothingAndTheClientSendsTheLapLater) {
    const std::string folder = (std::filesystem::path(::testing::TempDir()) /
                                ("ravolta-board-" + std::to_string(::getpid()) + "-fails"))
                                   .string();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string url = testDatabaseUrl(folder);
    emptyDatabase(url);
    Db db;
    std::string error;
    ASSERT_TRUE(openDb(db, url));
    ASSERT_TRUE(migrateBoardDb(db, error)) << error;
    BoardService service;
    initBoardService(service, RAVOLTA_VERSION);
    service.limits = BoardLimits{0, 0, 0, 0};
    const Recording run = drivenRun(fixtureConditions(3, 2), 2.0f);
    BoardRequest request;
    request.method = "POST";
    request.path = "/v1/submissions";
    const Submission submission = signedSubmission(freshKey(), "Ann", "", encodeRun(run), lapsOf(run));
    request.isForm = true;
    request.form = {{"submission", submission.meta.dump()}, {"run", submission.run}};
    request.address = "127.0.0.1";
    request.nowMs = 1'800'000'000'000;
    // The database goes away at each statement of the submission in turn.
    int64_t failed = 0;
    for (int64_t at = 1;; ++at) {
        db.statements = 0;
        db.failAt = at;
        const BoardResponse r = handleBoardRequest(service, db, request);
        db.failAt = 0;
        if (r.status != 503) break;
        ++failed;
        EXPECT_NE(r.body.find("database_unavailable"), std::string::npos);
        int64_t laps = -1;
        ASSERT_EQ(lapCount(db, laps), DbStatus::OK);
        ASSERT_EQ(laps, 0) << "half kept after statement " << at;
        std::vector<DbRow> rows;
        ASSERT_EQ(dbExec(db, "SELECT COUNT(*) FROM names", {}, &rows), DbStatus::OK);
        ASSERT_EQ(rows[0][0].asInt(), 0);
    }
    EXPECT_GT(failed, 8);
    int64_t laps = 0;
    lapCount(db, laps);
    EXPECT_EQ(laps, 1);
    closeDb(db);

    // The game's client with no board there yet: the lap waits in the queue
    // folder, and goes in once the board answers.
    TestService later;
    const uint16_t port = freeLoopbackPort();
    const std::string player = folder + "/player";
    ClientStopper stopper;
    startBoardClient("http://127.0.0.1:" + std::to_string(port), player);
    std::string problem;
    ASSERT_TRUE(submitBoardRun(run, "Ann", "", problem)) << problem;
    for (int i = 0; i < 400 && queuedBoardRuns() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(queuedBoardRuns(), 1u);
    EXPECT_TRUE(takeBoardNews().empty());
    // A later run of the game sends what an earlier one kept.
    stopBoardClient();
    later.start("fails-later", port);
    startBoardClient(later.base, player);
    const std::vector<std::string> news = awaitNews();
    ASSERT_EQ(news.size(), 1u);
    EXPECT_NE(news[0].find("sent"), std::string::npos) << news[0];
    EXPECT_EQ(later.storedLaps(), 1);
    EXPECT_EQ(queuedBoardRuns(), 0u);
    stopBoardClient();
}

// Bytes sent on a raw connection; what came back before it closed (or `wait` passed).
std::string rawExchange(uint16_t port, const std::string& bytes, int waitMs) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval t{waitMs / 1000, (waitMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    std::string got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) got.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return got;
}

TEST(BoardService, MalformedHttpAndSlowClientsLeaveTheServiceAnswering) {
    TestService s;
    s.start("http");
    for (const std::string& garbage :
         {std::string("\x16\x03\x01\x02\x00garbage\r\n\r\n", 16), std::string("GET\r\n\r\n"),
          std::string("POST /v1/submissions HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999\r\n\r\n"),
          std::string("GET /v1/info HTTP/1.1\r\nHost: x\r\n") + std::string(70000, 'a') + "\r\n\r\n"}) {
        const std::string reply = rawExchange(s.server.port, garbage, 3000);
        EXPECT_TRUE(reply.empty() || reply.rfind("HTTP/1.1 4", 0) == 0) << reply.substr(0, 80);
    }
    // Clients that send a byte now and then: the others are answered at once,
    // and the slow ones are let go once idle for the time-out.
    std::vector<int> slow;
    for (int i = 0; i < 20; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(s.server.port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::send(fd, "GET /v1/info HTTP/1.1\r\nHo", 25, MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.get("/v1/info").status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    for (int fd : slow) {
        char c;
        timeval t{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        EXPECT_EQ(::recv(fd, &c, 1, 0), 0) << "a slow client is still held";
        ::close(fd);
    }
    EXPECT_EQ(s.get("/v1/info").status, 200);
    EXPECT_EQ(s.get("/nothing").status, 404);
    EXPECT_EQ(s.get("/play/../../etc/passwd").status, 404);
}

}  // namespace
