// The board service's routes: information, tickets, submissions verified by
// running them again, the boards' queries, laps' ghosts and runs, the page.
#include "board/server/board_api.h"

#include <sodium.h>
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "board/board_rules.h"
#include "board/board_run.h"
#include "board/server/board_store.h"

using json = nlohmann::json;

namespace {

constexpr int64_t MAX_LIMIT = 100;
constexpr int64_t MAX_OFFSET = 10'000'000;
constexpr int64_t MAX_AROUND = 10;
constexpr size_t MAX_CLAIMED_LAPS = 1000;
constexpr int32_t MAX_FRAMES = 1 << 20;
constexpr int MAX_JSON_DEPTH = 6;
constexpr size_t MAX_QUERY_TEXT = 64;
// The most rate buckets kept; past it the idle ones are let go.
constexpr size_t MAX_BUCKETS = 200'000;
constexpr size_t MAX_WEB_FILE = 8u << 20;

BoardResponse jsonAnswer(int status, const json& body) {
    BoardResponse r;
    r.status = status;
    r.body = body.dump();
    return r;
}

BoardResponse dbDown(const Db& db) {
    std::fprintf(stderr, "ravolta-board: database: %s\n", db.error.c_str());
    return boardError(503, "database_unavailable", "the board's database cannot be reached now; try again later");
}

// ---- request parts, each bounded ----

// How deep the body's arrays and objects go (outside strings), before the
// JSON reader sees it.
int jsonDepth(const std::string& text) {
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

bool parseBody(const std::string& body, json& out) {
    if (body.size() > MAX_BODY_BYTES || jsonDepth(body) > MAX_JSON_DEPTH) return false;
    out = json::parse(body, nullptr, false);
    return !out.is_discarded() && out.is_object();
}

bool decodeBase64(const json& value, size_t most, std::string& out) {
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    if (text.size() > (most + 2) / 3 * 4) return false;
    out.resize(text.size() / 4 * 3 + 3);
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return false;
    out.resize(length);
    return true;
}

std::string hex(const unsigned char* bytes, size_t n) {
    std::string out(n * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, n);
    out.pop_back();
    return out;
}

std::string seedHex(const RandomState& seed) {
    char text[72];
    std::snprintf(text, sizeof text, "%016" PRIx64 "%016" PRIx64 "%016" PRIx64 "%016" PRIx64, seed.words[0],
                  seed.words[1], seed.words[2], seed.words[3]);
    return text;
}

bool smallInt(const json& v, int64_t low, int64_t high, int64_t& out) {
    if (!v.is_number_integer()) return false;
    const int64_t n = v.get<int64_t>();
    if (n < low || n > high) return false;
    out = n;
    return true;
}

bool parseClaim(const json& value, std::vector<FrameLap>& out) {
    if (!value.is_array() || value.empty() || value.size() > MAX_CLAIMED_LAPS) return false;
    for (const json& lap : value) {
        if (!lap.is_object()) return false;
        FrameLap f;
        int64_t n = 0;
        if (!lap.contains("frames") || !smallInt(lap["frames"], 1, MAX_FRAMES, n)) return false;
        f.frames = static_cast<int32_t>(n);
        const json& splits = lap.contains("splits") ? lap["splits"] : json();
        if (!splits.is_array() || splits.size() != MAX_SEGMENTS - 1) return false;
        for (int s = 1; s < MAX_SEGMENTS; ++s) {
            if (!smallInt(splits[static_cast<size_t>(s - 1)], 0, MAX_FRAMES, n)) return false;
            f.splits[s] = static_cast<int32_t>(n);
        }
        const json& device = lap.contains("device") ? lap["device"] : json();
        if (device != "keyboard" && device != "pad") return false;
        f.pad = device == "pad";
        out.push_back(f);
    }
    return true;
}

std::string queryText(const BoardRequest& r, const char* name, const std::string& otherwise) {
    const auto it = r.query.find(name);
    return it == r.query.end() ? otherwise : it->second;
}

bool queryInt(const BoardRequest& r, const char* name, int64_t low, int64_t high, int64_t otherwise, int64_t& out) {
    const auto it = r.query.find(name);
    if (it == r.query.end()) {
        out = otherwise;
        return true;
    }
    const std::string& t = it->second;
    if (t.empty() || t.size() > 12 || t.find_first_not_of("-0123456789") != std::string::npos) return false;
    out = std::strtoll(t.c_str(), nullptr, 10);
    return out >= low && out <= high;
}

// The board a query names; false with `error` set for a value out of range.
bool boardOfQuery(const BoardService& service, const BoardRequest& r, BoardKey& key, std::string& error) {
    int64_t circuit = 0, laps = 0, timed = 1, period = 0;
    key.version = queryText(r, "version", service.ownVersion);
    key.device = queryText(r, "device", "keyboard");
    key.span = queryText(r, "span", "all");
    const int64_t seconds = r.nowMs / 1000;
    const int64_t current = key.span == "week" ? weekNumber(seconds) : key.span == "day" ? dayNumber(seconds) : 0;
    if (!queryInt(r, "circuit", 1, CIRCUIT_COUNT, 1, circuit) || !queryInt(r, "laps", 0, MAX_BOARD_LAPS, 1, laps) ||
        !queryInt(r, "timed", 0, 1, 1, timed) || !queryInt(r, "period", -1'000'000, 1'000'000, current, period)) {
        error = "circuit is 1 to 4, laps 0 to 99, timed 0 or 1, period a week's or a day's number";
        return false;
    }
    if (key.version.size() > MAX_QUERY_TEXT || (key.device != "keyboard" && key.device != "pad") ||
        (key.span != "all" && key.span != "week" && key.span != "day")) {
        error = "device is keyboard or pad, span all, week or day";
        return false;
    }
    key.circuit = static_cast<int16_t>(circuit);
    key.laps = static_cast<int16_t>(laps);
    key.timed = timed != 0;
    key.period = key.span == "all" ? 0 : period;
    return true;
}

json boardJson(const BoardKey& k) {
    json j = {{"circuit", k.circuit}, {"laps", k.laps}, {"version", k.version}, {"device", k.device},
              {"timed", k.timed},     {"span", k.span}};
    if (k.span != "all") j["period"] = k.period;
    if (k.span == "week") j["week_starts"] = weekStartDate(k.period);
    return j;
}

json entryJson(const BoardEntry& e) {
    return {{"rank", e.rank},          {"name", e.name}, {"frames", e.frames}, {"time", lapSeconds(e.frames)},
            {"lap", e.lap},            {"submitted_ms", e.submittedMs}};
}

Medal medalFor(int32_t frames, const MedalTimes& m) {
    if (m.gold > 0 && frames <= m.gold) return Medal::GOLD;
    if (m.silver > 0 && frames <= m.silver) return Medal::SILVER;
    if (m.bronze > 0 && frames <= m.bronze) return Medal::BRONZE;
    return Medal::NONE;
}

json medalsJson(const MedalTimes& m) {
    return {{"gold", m.gold}, {"silver", m.silver}, {"bronze", m.bronze}};
}

// ---- rate limits ----

bool allow(BoardService& service, const std::string& bucket, int32_t perMinute, int64_t nowMs) {
    if (perMinute <= 0) return true;
    std::lock_guard<std::mutex> hold(service.rates.lock);
    auto& buckets = service.rates.buckets;
    if (buckets.size() >= MAX_BUCKETS) {
        // Full buckets are those nobody has used for a minute: forgetting them changes nothing.
        for (auto it = buckets.begin(); it != buckets.end();)
            it = nowMs - it->second.lastMs > 60'000 ? buckets.erase(it) : std::next(it);
        if (buckets.size() >= MAX_BUCKETS) return false;
    }
    auto [it, fresh] = buckets.try_emplace(bucket);
    RateBuckets::Bucket& b = it->second;
    if (fresh) {
        b.tokens = perMinute;
        b.lastMs = nowMs;
    }
    // A clock set back gives nothing back and takes nothing away.
    const int64_t elapsed = std::max<int64_t>(0, nowMs - b.lastMs);
    b.tokens = std::min<double>(perMinute, b.tokens + static_cast<double>(elapsed) * perMinute / 60000.0);
    b.lastMs = std::max(b.lastMs, nowMs);
    if (b.tokens < 1.0) return false;
    b.tokens -= 1.0;
    return true;
}

BoardResponse tooMany() {
    return boardError(429, "too_many_requests", "too many requests from this key or address; wait a minute");
}

// ---- routes ----

BoardResponse info(const BoardService& service, const BoardRequest& r) {
    const int64_t week = weekNumber(r.nowMs / 1000);
    const Challenge c = weeklyChallenge(week);
    return jsonAnswer(200, {{"service", "ravolta-board"},
                            {"version", service.ownVersion},
                            {"game_versions", service.knownVersions},
                            {"week", week},
                            {"day", dayNumber(r.nowMs / 1000)},
                            {"challenge", {{"circuit", c.track + 1}, {"laps", c.laps}, {"week_starts", weekStartDate(week)}}},
                            {"frames_per_second", FRAMES_PER_SECOND},
                            {"web_game", !service.webGameDir.empty()},
                            {"ticket_slack", {{"seconds", TICKET_SLACK_SECONDS}, {"per_minute", TICKET_SLACK_PER_MINUTE}}}});
}

BoardResponse ticket(BoardService& service, Db& db, const BoardRequest& r) {
    if (!allow(service, "t:" + r.address, service.limits.ticketsPerAddress, r.nowMs)) return tooMany();
    json body;
    if (!parseBody(r.body, body)) return boardError(400, "malformed_json", "the request is not a JSON object");
    int64_t circuit = 0, laps = 0;
    if (!body.contains("circuit") || !smallInt(body["circuit"], 1, CIRCUIT_COUNT, circuit) || !body.contains("laps") ||
        !smallInt(body["laps"], 0, MAX_BOARD_LAPS, laps))
        return boardError(400, "malformed_request", "a ticket needs a circuit (1 to 4) and laps (0 to 99)");
    Ticket t;
    unsigned char id[16];
    randombytes_buf(id, sizeof id);
    t.id = hex(id, sizeof id);
    RandomState seed;
    randombytes_buf(seed.words, sizeof seed.words);
    t.seed = seedHex(seed);
    t.circuit = static_cast<int16_t>(circuit);
    t.laps = static_cast<int16_t>(laps);
    t.issuedMs = r.nowMs;
    DbStatus status;
    if (!storeTicket(db, t, r.address, status)) return dbDown(db);
    return jsonAnswer(201, {{"ticket", t.id}, {"seed", t.seed}, {"circuit", t.circuit}, {"laps", t.laps},
                            {"issued_ms", t.issuedMs}});
}

struct Refusal {
    int status;
    const char* code;
};
Refusal refusalOf(RunFault fault) {
    switch (fault) {
    case RunFault::TOO_LARGE: return {413, "run_too_large"};
    case RunFault::DAMAGED: return {422, "run_damaged"};
    case RunFault::UNKNOWN_VERSION: return {422, "unknown_version"};
    case RunFault::NOT_A_TRIAL: return {422, "not_a_time_trial"};
    case RunFault::CHANGED_INPUTS: return {422, "changed_inputs"};
    case RunFault::CLOCK_AHEAD: return {422, "clock_ahead"};
    case RunFault::CLOCK_BEHIND: return {422, "clock_behind"};
    case RunFault::NOT_ON_LINE: return {422, "not_on_line"};
    case RunFault::NO_LAP: return {422, "no_lap"};
    case RunFault::WRONG_CLAIM: return {422, "claim_wrong"};
    case RunFault::NONE: break;
    }
    return {500, "internal"};
}

BoardResponse storeRefusal(StoreOutcome o, const Db& db) {
    switch (o) {
    case StoreOutcome::NAME_TAKEN:
        return boardError(403, "name_taken", "that name belongs to another player's key");
    case StoreOutcome::TICKET_UNKNOWN: return boardError(404, "ticket_unknown", "this board gave out no such ticket");
    case StoreOutcome::TICKET_SPENT:
        return boardError(409, "ticket_spent",
                          "that ticket has been used for this run or another, or is too old: a run is taken once");
    case StoreOutcome::TICKET_MISMATCH:
        return boardError(422, "ticket_mismatch", "the run was not set up from its ticket's circuit, laps and seed");
    case StoreOutcome::TOO_SOON:
        return boardError(422, "too_soon", "the run arrived sooner after its ticket than it takes to drive it");
    case StoreOutcome::DUPLICATE: return boardError(409, "duplicate", "this very run is on the boards already");
    case StoreOutcome::UNAVAILABLE: return dbDown(db);
    case StoreOutcome::FAILED:
    case StoreOutcome::STORED: break;
    }
    std::fprintf(stderr, "ravolta-board: storing a lap failed: %s\n", db.error.c_str());
    return boardError(500, "internal", "the board could not keep the lap");
}

std::string splitsText(const FrameLap& lap) {
    std::string text;
    for (int s = 1; s < MAX_SEGMENTS; ++s) {
        if (s > 1) text += ',';
        text += std::to_string(lap.splits[s]);
    }
    return text;
}

BoardResponse submit(BoardService& service, Db& db, const BoardRequest& r) {
    if (!allow(service, "s:" + r.address, service.limits.submissionsPerAddress, r.nowMs)) return tooMany();
    if (!r.isForm || r.form.count("submission") == 0 || r.form.count("run") == 0)
        return boardError(400, "malformed_request",
                          "a submission is multipart/form-data: its JSON as \"submission\", its run as \"run\"");
    const std::string& run = r.form.at("run");
    if (run.size() > MAX_RUN_BYTES) return boardError(413, "run_too_large", runFaultText(RunFault::TOO_LARGE));
    json body;
    if (r.form.at("submission").size() > MAX_SUBMISSION_JSON || !parseBody(r.form.at("submission"), body))
        return boardError(400, "malformed_json", "the submission is not a JSON object");
    const json& name = body.contains("name") ? body["name"] : json();
    if (!name.is_string() || !isBoardName(name.get_ref<const std::string&>()))
        return boardError(400, "bad_name", "a name is 1 to 15 letters, digits, blanks inside, '-', '_' or '.'");
    std::string key, signature, ticketId;
    if (!body.contains("key") || !decodeBase64(body["key"], crypto_sign_PUBLICKEYBYTES, key) ||
        key.size() != crypto_sign_PUBLICKEYBYTES)
        return boardError(400, "bad_key", "the key is not an Ed25519 public key in base64");
    if (!body.contains("signature") || !decodeBase64(body["signature"], crypto_sign_BYTES, signature) ||
        signature.size() != crypto_sign_BYTES)
        return boardError(400, "bad_signature", "the signature is not an Ed25519 signature in base64");
    if (body.contains("ticket") && !body["ticket"].is_null()) {
        const json& t = body["ticket"];
        if (!t.is_string() || t.get_ref<const std::string&>().size() != 32 ||
            t.get_ref<const std::string&>().find_first_not_of("0123456789abcdef") != std::string::npos)
            return boardError(400, "malformed_request", "a ticket is 32 hex digits, or null");
        ticketId = t.get<std::string>();
    }
    std::vector<FrameLap> claim;
    if (!body.contains("claim") || !parseClaim(body["claim"], claim))
        return boardError(400, "bad_claim", "the claim lists each lap's frames, its 23 splits and its device");
    const std::string keyHex = hex(reinterpret_cast<const unsigned char*>(key.data()), key.size());
    if (!allow(service, "k:" + keyHex, service.limits.submissionsPerKey, r.nowMs)) return tooMany();

    unsigned char digest[32];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(run.data()), run.size());
    const std::string digestHex = hex(digest, sizeof digest);
    const std::string message = submissionMessage(name.get<std::string>(), ticketId, claimText(claim), digestHex);
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                    reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                    reinterpret_cast<const unsigned char*>(key.data())) != 0)
        return boardError(401, "signature_wrong", "the signature is not the key's over this submission");

    auto verified = std::make_unique<VerifiedRun>();
    const RunFault fault = verifyRun(reinterpret_cast<const uint8_t*>(run.data()), run.size(), service.knownVersions,
                                     claim, *verified);
    if (fault != RunFault::NONE) {
        const Refusal refusal = refusalOf(fault);
        std::string words = runFaultText(fault);
        if (!verified->detail.empty()) words += " (" + verified->detail + ")";
        return boardError(refusal.status, refusal.code, words);
    }
    const FrameLap& best = verified->laps[static_cast<size_t>(verified->fastest)];
    NewLap lap;
    lap.playerKey = keyHex;
    lap.name = name.get<std::string>();
    lap.version = verified->gameVersion;
    lap.circuit = static_cast<int16_t>(verified->conditions.track + 1);
    lap.laps = boardLaps(verified->conditions.laps);
    lap.device = best.pad ? "pad" : "keyboard";
    lap.frames = best.frames;
    lap.splits = splitsText(best);
    lap.lapNumber = verified->fastest + 1;
    lap.runFrames = verified->frameCount;
    lap.claim = claimText(claim);
    lap.ticket = ticketId;
    lap.seed = seedHex(verified->conditions.seed);
    lap.digest = digestHex;
    lap.submittedMs = r.nowMs;
    lap.run = &run;
    lap.ghost = encodeLapRecording(verified->lap, verified->gameVersion);
    int64_t id = 0;
    const StoreOutcome stored = storeLap(db, lap, id);
    if (stored != StoreOutcome::STORED) return storeRefusal(stored, db);

    BoardKey key2{lap.circuit, lap.laps, lap.version, lap.device, lap.timed, "all", 0};
    Standing standing;
    if (playerStanding(db, key2, lap.playerKey, standing) != DbStatus::OK) standing.found = false;
    json answer = {{"accepted", true},         {"lap", id},         {"frames", lap.frames},
                   {"time", lapSeconds(lap.frames)}, {"lap_number", lap.lapNumber}, {"timed", lap.timed},
                   {"board", boardJson(key2)}};
    if (standing.found) {
        answer["rank"] = standing.entry.rank;
        answer["of"] = standing.count;
        answer["best_frames"] = standing.entry.frames;
        answer["medal"] = medalName(medalFor(standing.entry.frames, standing.medals));
    }
    return jsonAnswer(201, answer);
}

BoardResponse board(BoardService& service, Db& db, const BoardRequest& r) {
    BoardKey key;
    std::string error;
    int64_t limit = 0, offset = 0;
    if (!boardOfQuery(service, r, key, error) || !queryInt(r, "limit", 1, MAX_LIMIT, 10, limit) ||
        !queryInt(r, "offset", 0, MAX_OFFSET, 0, offset))
        return boardError(400, "bad_query", error.empty() ? "limit is 1 to 100, offset 0 or more" : error);
    std::vector<BoardEntry> entries;
    int64_t count = 0;
    MedalTimes medals;
    if (topEntries(db, key, limit, offset, entries) != DbStatus::OK || boardSummary(db, key, count, medals) != DbStatus::OK)
        return dbDown(db);
    json list = json::array();
    for (const BoardEntry& e : entries) list.push_back(entryJson(e));
    return jsonAnswer(200, {{"board", boardJson(key)}, {"count", count}, {"medals", medalsJson(medals)}, {"entries", list}});
}

BoardResponse player(BoardService& service, Db& db, const BoardRequest& r) {
    BoardKey key;
    std::string error;
    int64_t around = 0;
    const std::string name = queryText(r, "name", "");
    if (!boardOfQuery(service, r, key, error) || !queryInt(r, "around", 0, MAX_AROUND, 0, around))
        return boardError(400, "bad_query", error.empty() ? "around is 0 to 10" : error);
    if (!isBoardName(name)) return boardError(400, "bad_name", "no such name can be on a board");
    Standing standing;
    if (namedStanding(db, key, name, standing) != DbStatus::OK) return dbDown(db);
    const bool found = standing.found;
    const BoardEntry& mine = standing.entry;
    const int64_t count = standing.count;
    const MedalTimes& medals = standing.medals;
    json answer = {{"board", boardJson(key)}, {"count", count}, {"medals", medalsJson(medals)}, {"name", name}};
    if (!found) {
        answer["entry"] = nullptr;
        return jsonAnswer(200, answer);
    }
    answer["entry"] = entryJson(mine);
    answer["percentile"] = count > 0 ? 100.0 * static_cast<double>(count - mine.rank) / static_cast<double>(count) : 0.0;
    answer["medal"] = medalName(medalFor(mine.frames, medals));
    if (around > 0) {
        std::vector<BoardEntry> near;
        if (entriesAround(db, key, mine, around, near) != DbStatus::OK) return dbDown(db);
        json list = json::array();
        for (const BoardEntry& e : near) list.push_back(entryJson(e));
        answer["around"] = list;
    }
    return jsonAnswer(200, answer);
}

BoardResponse entryAt(BoardService& service, Db& db, const BoardRequest& r) {
    BoardKey key;
    std::string error;
    int64_t rank = 0;
    if (!boardOfQuery(service, r, key, error) || !queryInt(r, "rank", 1, MAX_OFFSET, 1, rank))
        return boardError(400, "bad_query", error.empty() ? "rank is 1 or more" : error);
    BoardEntry e;
    bool found = false;
    if (entryAtRank(db, key, rank, e, found) != DbStatus::OK) return dbDown(db);
    if (!found) return boardError(404, "not_found", "the board has no entry at that rank");
    return jsonAnswer(200, {{"board", boardJson(key)}, {"entry", entryJson(e)}});
}

bool lapId(const std::string& text, int64_t& id) {
    if (text.empty() || text.size() > 15 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    id = std::strtoll(text.c_str(), nullptr, 10);
    return id > 0;
}

BoardResponse lapRoute(Db& db, const std::string& rest) {
    const size_t slash = rest.find('/');
    const std::string idText = rest.substr(0, slash);
    const std::string what = slash == std::string::npos ? "" : rest.substr(slash + 1);
    int64_t id = 0;
    if (!lapId(idText, id) || (what != "" && what != "ghost" && what != "run"))
        return boardError(404, "not_found", "no such lap");
    if (what.empty()) {
        LapInfo info;
        bool found = false;
        if (lapInfo(db, id, info, found) != DbStatus::OK) return dbDown(db);
        if (!found) return boardError(404, "not_found", "no such lap");
        return jsonAnswer(200, {{"lap", info.id},           {"name", info.name},       {"version", info.version},
                                {"circuit", info.circuit},  {"laps", info.laps},       {"device", info.device},
                                {"timed", info.timed},      {"frames", info.frames},   {"time", lapSeconds(info.frames)},
                                {"splits", info.splits},    {"lap_number", info.lapNumber},
                                {"run_frames", info.runFrames}, {"claim", info.claim},
                                {"submitted_ms", info.submittedMs}});
    }
    BoardResponse r;
    bool found = false;
    if (lapFile(db, id, what == "run", r.body, found) != DbStatus::OK) return dbDown(db);
    if (!found) return boardError(404, "not_found", "no such lap");
    r.contentType = "application/octet-stream";
    r.headers["Content-Disposition"] =
        "attachment; filename=\"ravolta-lap-" + idText + (what == "run" ? "-run" : "") + ".ravrec\"";
    r.headers["Cache-Control"] = "public, max-age=31536000, immutable";
    return r;
}

// A file of the web game: a plain name in its folder, nothing else.
BoardResponse webFile(const BoardService& service, const std::string& name) {
    const std::string file = name.empty() ? "index.html" : name;
    if (service.webGameDir.empty() || file.size() > 64 || file[0] == '.' ||
        file.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") != std::string::npos)
        return boardError(404, "not_found", "no such file");
    const std::string path = service.webGameDir + "/" + file;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || static_cast<size_t>(info.st_size) > MAX_WEB_FILE)
        return boardError(404, "not_found", "no such file");
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    BoardResponse r;
    r.body = bytes.str();
    const auto ends = [&](const char* tail) {
        const std::string t = tail;
        return file.size() >= t.size() && file.compare(file.size() - t.size(), t.size(), t) == 0;
    };
    static const struct {
        const char* tail;
        const char* type;
    } TYPES[] = {{".html", "text/html; charset=utf-8"}, {".js", "text/javascript"}, {".css", "text/css"},
                 {".wasm", "application/wasm"},          {".bmp", "image/bmp"},     {".png", "image/png"},
                 {".webmanifest", "application/manifest+json"}, {".json", "application/json"}};
    r.contentType = "application/octet-stream";
    for (const auto& t : TYPES)
        if (ends(t.tail)) r.contentType = t.type;
    r.headers["Cache-Control"] = "no-cache";
    return r;
}

}  // namespace

BoardResponse boardError(int status, const std::string& code, const std::string& message) {
    return jsonAnswer(status, {{"error", code}, {"message", message}});
}

void initBoardService(BoardService& service, const std::string& version) {
    service.ownVersion = version;
    service.knownVersions = {version};
}

BoardResponse handleBoardRequest(BoardService& service, Db& db, const BoardRequest& r) {
    const std::string& p = r.path;
    const bool get = r.method == "GET" || r.method == "HEAD";
    if (r.method == "POST") {
        if (p == "/v1/tickets") return ticket(service, db, r);
        if (p == "/v1/submissions") return submit(service, db, r);
        return boardError(404, "not_found", "nothing to post there");
    }
    if (!get) return boardError(405, "method_not_allowed", "only GET and POST are answered");
    if (!allow(service, "r:" + r.address, service.limits.readsPerAddress, r.nowMs)) return tooMany();
    if (p == "/v1/info") return info(service, r);
    if (p == "/v1/boards") return board(service, db, r);
    if (p == "/v1/boards/player") return player(service, db, r);
    if (p == "/v1/boards/entry") return entryAt(service, db, r);
    if (p.rfind("/v1/laps/", 0) == 0) return lapRoute(db, p.substr(9));
    if (p == "/" || p == "/index.html" || p == "/board.js") {
        BoardResponse page;
        const bool script = p == "/board.js";
        page.contentType = script ? "text/javascript; charset=utf-8" : "text/html; charset=utf-8";
        page.body = script ? service.pageScript : service.pageHtml;
        page.headers["Cache-Control"] = "no-cache";
        return page;
    }
    if (p.rfind("/play/", 0) == 0) return webFile(service, p.substr(6));
    return boardError(404, "not_found", "no such page");
}
