// The theatre list's text for a recorded race.
#include "theatre/race_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "theatre/theatre_controls.h"

namespace {

// Turns one RaceSummary into the theatre's text: a single line for the list and a block of lines
// about the chosen recording. Both take the outcome from raceResult, which judges the race as it
// ended, and both share the helpers here for dates, names and times. A damaged recording leaves
// both early, before its race data is read. The functions keep no state between calls, so they can
// be called in any order.
const char* const MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A lap count of zero or below never counts as finished; without that test a car with no laps done
// would already have met it.
bool finished(const Race& race, int car) {
    return race.settings.lapCount > 0 && race.cars[car].lapsDone >= race.settings.lapCount;
}

std::string fitted(const std::string& text, size_t width) { return text.size() <= width ? text : text.substr(0, width); }

// A month outside 0 to 11 falls back to January, so the table is never read out of bounds. tm_year
// counts from 1900. Only the form without the year pads the day to two digits, which keeps list
// lines aligned.
std::string dayAndTime(const std::tm& when, bool withYear) {
    const int month = when.tm_mon >= 0 && when.tm_mon < 12 ? when.tm_mon : 0;
    char text[48];
    if (withYear)
        std::snprintf(text, sizeof text, "%d %s %d %02d:%02d", when.tm_mday, MONTHS[month], when.tm_year + 1900,
                      when.tm_hour, when.tm_min);
    else
        std::snprintf(text, sizeof text, "%02d %s %02d:%02d", when.tm_mday, MONTHS[month], when.tm_hour, when.tm_min);
    return text;
}

// Words onto lines of at most `width` characters.
void wrapInto(std::vector<std::string>& lines, const std::string& text, size_t width) {
    std::string line;
    size_t i = 0;
    while (i < text.size()) {
        const size_t space = text.find(' ', i);
        const std::string word = text.substr(i, space == std::string::npos ? std::string::npos : space - i);
        i = space == std::string::npos ? text.size() : space + 1;
        // The 1 is the space that would join the word on. At width 10, "Damaged: bad file." breaks
        // before "bad", as 8 + 1 + 3 is 12, and then "bad file." fits in 9.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // The last line is still pending when the words run out; empty text adds no line.
    if (!line.empty()) lines.push_back(fitted(line, width));
}

std::string nameOf(const RaceSummary& s, int car) {
    const std::string name = trimmedName(s.names.cars[car]);
    return name.empty() ? "player " + std::to_string(car + 1) : name;
}

}  // namespace

std::string summaryTime(float seconds) {
    // Rounding comes before the split into fields, so that it carries: 59.996 becomes 6000
    // hundredths and shows as 1:00.00, never as 0:60.00.
    const double hundredths = std::nearbyint(static_cast<double>(seconds) * 100.0);
    // Written as a negated test so that NaN fails it too; the upper bound keeps the conversion to
    // an integer in range.
    if (!(hundredths >= 0) || hundredths > 1e12) return "-";
    const auto h = static_cast<unsigned long long>(hundredths);
    char text[40];
    // 16408 hundredths give 2 minutes, 164 % 60 = 44 seconds and 8 hundredths: 2:44.08.
    std::snprintf(text, sizeof text, "%llu:%02llu.%02llu", h / 6000, h / 100 % 60, h % 100);
    return text;
}

RaceResult raceResult(const Race& end) {
    RaceResult result;
    const bool alone = end.settings.soloRace != 0;
    // In a solo race car 1 is left out, here and in the leader's lap below, whatever its state
    // holds.
    const bool done[2] = {finished(end, 0), !alone && finished(end, 1)};
    if (done[0] && done[1]) {
        const float t0 = end.cars[0].raceTime, t1 = end.cars[1].raceTime;
        // Equal times leave car 0 as winner with deadHeat set, so callers must test deadHeat
        // before naming a winner.
        result.winner = t1 < t0 ? 1 : 0;
        result.deadHeat = t0 == t1;
    } else if (done[0] || done[1]) {
        result.winner = done[0] ? 0 : 1;
    }
    if (result.winner >= 0) {
        result.time = end.cars[result.winner].raceTime;
        return result;
    }
    float laps = end.cars[0].lapsDone;
    if (!alone) laps = std::max(laps, end.cars[1].lapsDone);
    // Laps done plus one is the lap being driven: a leader with 2 done is in lap 3.
    result.lap = static_cast<int>(laps) + 1;
    return result;
}

std::string summaryItem(const RaceSummary& s, size_t width) {
    std::string line = dayAndTime(s.when, false) + " ";
    if (s.damaged) return fitted(line + "damaged", width);
    // Appended piece by piece: g++ 12 at -O3 warns, wrongly, about a string
    // built on a literal with +.
    line += 'C';
    line += std::to_string(s.start.settings.trackIndex + 1);
    line += ' ';
    line += std::to_string(s.start.settings.lapCount);
    line += "L ";
    const RaceResult result = raceResult(s.end);
    if (result.winner < 0) return fitted(line + (s.cut ? "cut, unfinished" : "unfinished"), width);
    std::string time(1, ' ');
    time += summaryTime(result.time);
    const std::string who = result.deadHeat ? "dead heat" : nameOf(s, result.winner);
    // The name gives way before the time does. With 19 characters before it and 8 for " 2:44.08",
    // width 30 leaves 3, so "Robot" becomes "Rob". The comparison keeps the unsigned subtraction
    // from wrapping round when there is no room at all.
    const size_t room = width > line.size() + time.size() ? width - line.size() - time.size() : 0;
    return fitted(line + fitted(who, room) + time, width);
}

std::vector<std::string> summaryDetails(const RaceSummary& s, size_t width) {
    std::vector<std::string> lines;
    lines.push_back(fitted(s.fileName, width));
    const std::string when = dayAndTime(s.when, true);
    if (s.damaged) {
        lines.push_back(fitted(when, width));
        wrapInto(lines, "Damaged: " + s.problem + ".", width);
        lines.push_back(fitted("It cannot be played.", width));
        return lines;
    }
    const RaceSettings& settings = s.start.settings;
    lines.push_back(fitted(when + ", circuit " + std::to_string(settings.trackIndex + 1) + ", " +
                               std::to_string(settings.lapCount) + (settings.lapCount == 1 ? " lap" : " laps"),
                           width));
    if (settings.soloRace != 0)
        lines.push_back(fitted(nameOf(s, 0) + " alone", width));
    else
        lines.push_back(fitted(nameOf(s, 0) + " against " + nameOf(s, 1) +
                                   (settings.playerCount == 1 ? " (computer)" : ""),
                               width));
    const RaceResult result = raceResult(s.end);
    if (result.deadHeat)
        lines.push_back(fitted("A dead heat in " + summaryTime(result.time), width));
    else if (result.winner >= 0)
        lines.push_back(fitted(nameOf(s, result.winner) + (settings.soloRace != 0 ? " finished in " : " won in ") +
                                   summaryTime(result.time),
                               width));
    else
        lines.push_back(fitted("Nobody finished: left in lap " + std::to_string(result.lap) + " of " +
                                   std::to_string(settings.lapCount),
                               width));
    lines.push_back(fitted((s.cut ? "Cut off after " : "Recorded: ") + theatreTime(s.seconds), width));
    return lines;
}
