// The board's JSON answers read into the game's records, with nlohmann-json.
#include "board/client/board_answers.h"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "board/board_rules.h"
#include "board/board_run.h"

using json = nlohmann::json;

namespace {

json parsed(const std::string& body) {
    json j = json::parse(body, nullptr, false);
    return j.is_object() ? j : json::object();
}

int64_t intOf(const json& j, const char* name) {
    return j.is_object() && j.contains(name) && j[name].is_number_integer() ? j[name].get<int64_t>() : 0;
}
std::string textOf(const json& j, const char* name) {
    return j.is_object() && j.contains(name) && j[name].is_string() ? j[name].get<std::string>() : std::string();
}
const json& fieldOf(const json& j, const char* name) {
    static const json none;
    return j.is_object() && j.contains(name) ? j[name] : none;
}

BoardListEntry entryOf(const json& j) {
    BoardListEntry e;
    e.rank = intOf(j, "rank");
    e.name = textOf(j, "name");
    e.frames = static_cast<int32_t>(intOf(j, "frames"));
    e.lap = intOf(j, "lap");
    return e;
}

bool parseSeed(const std::string& text, RandomState& seed) {
    if (text.size() != 64 || text.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
    for (int w = 0; w < 4; ++w)
        seed.words[w] = std::strtoull(text.substr(static_cast<size_t>(16 * w), 16).c_str(), nullptr, 16);
    return true;
}

}  // namespace

std::string urlEscaped(const std::string& text) {
    static const char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    return out;
}

std::string boardQuery(const BoardChoice& b) {
    return "circuit=" + std::to_string(b.track + 1) + "&laps=" + std::to_string(boardLaps(b.laps)) +
           "&device=" + (b.pad ? "pad" : "keyboard") + "&span=" + urlEscaped(b.span);
}

std::string answerProblem(int status, const std::string& body) {
    const std::string message = textOf(parsed(body), "message");
    if (!message.empty()) return message;
    return status == 0 ? "no answer from the board server"
                       : "the board server gave an answer that is not the board's (HTTP " + std::to_string(status) + ")";
}

bool readTicket(const std::string& body, const BoardChoice& asked, BoardAnswer& a) {
    const json j = parsed(body);
    a.ticket.id = textOf(j, "ticket");
    a.ticket.conditions.track = static_cast<int16_t>(intOf(j, "circuit") - 1);
    a.ticket.conditions.laps = raceLaps(static_cast<int16_t>(intOf(j, "laps")));
    if (a.ticket.id.size() != 32 || !parseSeed(textOf(j, "seed"), a.ticket.conditions.seed) ||
        a.ticket.conditions.track != asked.track || a.ticket.conditions.laps != asked.laps) {
        a.problem = "the board server's ticket is not for this trial";
        return false;
    }
    return true;
}

bool readBoard(const std::string& body, BoardAnswer& a) {
    const json j = parsed(body);
    if (!fieldOf(j, "entries").is_array()) return false;
    a.count = intOf(j, "count");
    for (const json& e : fieldOf(j, "entries")) a.entries.push_back(entryOf(e));
    const json& medals = fieldOf(j, "medals");
    a.medals[0] = static_cast<int32_t>(intOf(medals, "gold"));
    a.medals[1] = static_cast<int32_t>(intOf(medals, "silver"));
    a.medals[2] = static_cast<int32_t>(intOf(medals, "bronze"));
    return true;
}

bool readStanding(const std::string& body, BoardAnswer& a) {
    const json j = parsed(body);
    if (!j.contains("entry")) return false;
    a.count = intOf(j, "count");
    if (fieldOf(j, "entry").is_object()) a.mine = entryOf(j["entry"]);
    a.ownFrames = a.mine.frames;
    a.medal = textOf(j, "medal");
    return true;
}

bool readEntry(const std::string& body, BoardAnswer& a) {
    const json j = parsed(body);
    if (!fieldOf(j, "entry").is_object()) return false;
    a.mine = entryOf(j["entry"]);
    return a.mine.lap > 0;
}

bool readChallenge(const std::string& body, BoardAnswer& a) {
    const json j = parsed(body);
    const json& c = fieldOf(j, "challenge");
    a.challengeTrack = static_cast<int16_t>(intOf(c, "circuit") - 1);
    a.challengeLaps = static_cast<int16_t>(intOf(c, "laps"));
    return a.challengeTrack >= 0 && a.challengeLaps > 0;
}

int64_t ghostRank(const BoardAnswer& standing, int64_t asked) {
    if (asked > 0) return asked;
    if (standing.count == 0) return 0;
    return standing.mine.rank == 0 ? standing.count : std::max<int64_t>(1, standing.mine.rank - 1);
}

std::string submissionNews(int status, const std::string& body) {
    const json j = parsed(body);
    if (status != 201) return "Board: lap refused: " + answerProblem(status, body);
    std::string line = "Board: lap " + formatLapTime(lapSeconds(static_cast<int32_t>(intOf(j, "frames")))) + " sent";
    if (intOf(j, "rank") > 0) line += ", " + ordinal(intOf(j, "rank")) + " of " + std::to_string(intOf(j, "of"));
    if (!textOf(j, "medal").empty()) line += ", " + textOf(j, "medal");
    if (fieldOf(j, "timed") == false) line += " (not timed by the server)";
    return line;
}
