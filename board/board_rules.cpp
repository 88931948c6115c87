// The calendar of the boards, the week's challenge, medals, a run's arrival
// against its ticket and the words a submission signs.
#include "board/board_rules.h"

#include <cstdio>

namespace {

constexpr int64_t SECONDS_PER_DAY = 86400;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }

// A fixed mix of the week's number: every machine works the same challenge out.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The civil date of a day number (days since 1970-01-01).
void civilDate(int64_t days, int64_t& year, int& month, int& day) {
    days += 719468;
    const int64_t era = floorDiv(days, 146097);
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = yoe + era * 400 + (month <= 2 ? 1 : 0);
}

struct MedalShare {
    Medal medal;
    int64_t percent;
};
constexpr MedalShare MEDAL_SHARES[] = {{Medal::GOLD, 5}, {Medal::SILVER, 20}, {Medal::BRONZE, 50}};

}  // namespace

int64_t dayNumber(int64_t unixSeconds) { return floorDiv(unixSeconds, SECONDS_PER_DAY); }

// 1970-01-01 was a Thursday: Monday 1970-01-05 is day 4.
int64_t weekNumber(int64_t unixSeconds) { return floorDiv(dayNumber(unixSeconds) - 4, 7); }

std::string weekStartDate(int64_t week) {
    int64_t year = 0;
    int month = 0, day = 0;
    civilDate(week * 7 + 4, year, month, day);
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02d-%02d", static_cast<long long>(year), month, day);
    return text;
}

Challenge weeklyChallenge(int64_t week) {
    const uint64_t m = mix(static_cast<uint64_t>(week));
    return Challenge{static_cast<int16_t>(m % 4), static_cast<int16_t>(1 + (m >> 8) % 5)};
}

int64_t medalPlace(Medal medal, int64_t entries) {
    for (const MedalShare& share : MEDAL_SHARES)
        if (share.medal == medal) {
            const int64_t place = (entries * share.percent + 99) / 100;
            return place < 1 ? 1 : place;
        }
    return 0;
}

const char* medalName(Medal medal) {
    switch (medal) {
    case Medal::GOLD: return "gold";
    case Medal::SILVER: return "silver";
    case Medal::BRONZE: return "bronze";
    case Medal::NONE: break;
    }
    return "";
}

Arrival judgeArrival(int64_t issuedMs, int64_t arrivedMs, int32_t runFrames) {
    const double length = static_cast<double>(runFrames) / 25.0;
    const double since = static_cast<double>(arrivedMs - issuedMs) / 1000.0;
    if (since < length) return Arrival::TOO_SOON;
    const double slack = TICKET_SLACK_SECONDS + TICKET_SLACK_PER_MINUTE * length / 60.0;
    return since > length + slack ? Arrival::LATE : Arrival::TIMED;
}

std::string submissionMessage(const std::string& name, const std::string& ticket, const std::string& claim,
                              const std::string& runDigestHex) {
    return "ravolta board submission 1\n" + name + "\n" + (ticket.empty() ? "-" : ticket) + "\n" + claim + "\n" +
           runDigestHex + "\n";
}

bool isBoardName(const std::string& name) {
    if (name.empty() || name.size() > MAX_BOARD_NAME || name.front() == ' ' || name.back() == ' ') return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                        c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

std::string ordinal(int64_t n) {
    const int64_t tens = n % 100, ones = n % 10;
    const char* suffix = tens >= 11 && tens <= 13 ? "th" : ones == 1 ? "st" : ones == 2 ? "nd" : ones == 3 ? "rd" : "th";
    return std::to_string(n) + suffix;
}
