// Settings lines: "key = value", '#' comments, blank lines. Keys and their
// values are a table; the driving keys are checked together at the end, so
// two players can swap keys in any order of lines.
#include "config/settings.h"

#include <cctype>
#include <charconv>

#include "config/command_line.h"
#include "config/key_names.h"

namespace {

// Turns settings text into a Settings value plus warnings, and changes one value in such text
// while leaving the rest alone. Both directions cut lines with splitLine, so they agree on where a
// key and its value lie. When reading, takeLine either stores a line's value in the shared Reading
// or returns the problem as text. Driving keys that clash are sorted out by separateControls after
// the last line, because a clash halfway through may be gone by the end.
struct Line {
    std::string key, value;
    size_t valueStart = 0, valueEnd = 0;  // in the raw line
    bool isSetting = false;
    bool hasEquals = false;
};

// Counting '\r' as blank lets files with CRLF line ends read the same as those with LF.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

Line splitLine(const std::string& raw) {
    Line line;
    size_t begin = 0, end = raw.size();
    while (begin < end && isBlank(raw[begin])) ++begin;
    while (end > begin && isBlank(raw[end - 1])) --end;
    // '#' starts a comment only as the first non-blank character. In "volume = 80 # loud" the
    // value is "80 # loud", which readNumber refuses.
    if (begin == end || raw[begin] == '#') return line;
    line.isSetting = true;
    // The first '=' splits the line, so a value may itself contain one.
    const size_t eq = raw.find('=', begin);
    if (eq == std::string::npos || eq >= end) {
        line.key = raw.substr(begin, end - begin);
        return line;
    }
    line.hasEquals = true;
    size_t keyEnd = eq;
    while (keyEnd > begin && isBlank(raw[keyEnd - 1])) --keyEnd;
    line.key = raw.substr(begin, keyEnd - begin);
    size_t valueStart = eq + 1;
    while (valueStart < end && isBlank(raw[valueStart])) ++valueStart;
    // These offsets let withSetting cut out just the value. For "volume = 80" they are 9 and 11.
    line.valueStart = valueStart;
    line.valueEnd = end;
    line.value = raw.substr(valueStart, end - valueStart);
    return line;
}

bool isKeyName(const std::string& key) {
    if (key.empty()) return false;
    for (char c : key)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// Only the text is lowered, so `word` must be given in lower case.
bool lowerEquals(const std::string& text, const char* word) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower == word;
}

bool readYesNo(const std::string& value, bool& out) {
    // The comma stores the answer and then returns true; `out` stays as it was when neither word
    // matches.
    if (lowerEquals(value, "yes")) return out = true, true;
    if (lowerEquals(value, "no")) return out = false, true;
    return false;
}

// http:// or https://, a host, and nothing that is not printable or is a
// space; at most 200 bytes.
bool isServerUrl(const std::string& value) {
    const size_t scheme = value.rfind("http://", 0) == 0 ? 7 : value.rfind("https://", 0) == 0 ? 8 : 0;
    if (scheme == 0 || value.size() == scheme || value.size() > 200 || value[scheme] == '/') return false;
    for (char c : value)
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7F) return false;
    return true;
}

bool readNumber(const std::string& value, int32_t low, int32_t high, int32_t& out) {
    int32_t n = 0;
    const char* end = value.data() + value.size();
    const auto [ptr, ec] = std::from_chars(value.data(), end, n);
    // The whole value must be digits: "8x" stops before the end, and a number too big for 32 bits
    // sets ec. The '-' test is there for "-0", which the range check would let through.
    if (ec != std::errc() || ptr != end || value.empty() || value[0] == '-' || n < low || n > high)
        return false;
    out = n;
    return true;
}

// The driving controls in file order: player1_throttle ... player2_right.
constexpr const char* CONTROL_KEYS[8] = {"player1_throttle", "player1_brake", "player1_left",
                                         "player1_right",    "player2_throttle", "player2_brake",
                                         "player2_left",     "player2_right"};

int& control(Settings& s, int index) { return controlKey(s, index / 4, index % 4); }

constexpr const char* CONTROL_WORDS[4] = {"throttle", "brake", "left", "right"};

// Keys the game itself reads in a race, which no control may take.
struct ReservedKey {
    int scancode;
    // Completes the warning "'NAME' is ..." in takeControl.
    const char* use;
};
constexpr ReservedKey RESERVED_KEYS[] = {
    {SCAN_ESCAPE, "the key that ends a race"},
    {SCAN_P, "the key that pauses a race"},
    {SCAN_F12, "the screenshot key"},
};

// One setting other than a control: its key, the accepted values, and how
// the value is stored.
struct SimpleSetting {
    const char* key;
    // Shown in the warning after "expected" when `read` returns false.
    const char* expected;
    bool (*read)(const std::string& value, Settings& s);
};
const SimpleSetting SIMPLE_SETTINGS[] = {
    {"fullscreen", "yes or no", [](const std::string& v, Settings& s) { return readYesNo(v, s.fullScreen); }},
    {"window_scale", "a number from 0 to 8",
     [](const std::string& v, Settings& s) { return readNumber(v, 0, 8, s.windowScale); }},
    {"picture_shape", "square or 4:3",
     [](const std::string& v, Settings& s) {
         if (lowerEquals(v, "square")) return s.classicShape = false, true;
         if (v == "4:3") return s.classicShape = true, true;
         return false;
     }},
    {"volume", "a number from 0 to 100",
     [](const std::string& v, Settings& s) { return readNumber(v, 0, 100, s.volume); }},
    {"mute", "yes or no", [](const std::string& v, Settings& s) { return readYesNo(v, s.mute); }},
    {"online_server", "HOST or HOST:PORT, or nothing",
     [](const std::string& v, Settings& s) {
         std::string host;
         uint16_t port = 0;
         if (!v.empty() && !parseHostAndPort(v, host, port)) return false;
         s.onlineServer = v;
         return true;
     }},
    {"board_server", "an http:// or https:// URL, or nothing",
     [](const std::string& v, Settings& s) {
         if (!v.empty() && !isServerUrl(v)) return false;
         s.boardServer = v;
         return true;
     }},
    {"pad_dead_zone", "a number from 0 to 90",
     [](const std::string& v, Settings& s) { return readNumber(v, 0, 90, s.padDeadZone); }},
};

int controlIndex(const std::string& key) {
    for (int i = 0; i < 8; ++i)
        if (key == CONTROL_KEYS[i]) return i;
    return -1;
}

const SimpleSetting* simpleSetting(const std::string& key) {
    for (const SimpleSetting& setting : SIMPLE_SETTINGS)
        if (key == setting.key) return &setting;
    return nullptr;
}

// What reading the lines has found so far.
struct Reading {
    Settings settings;
    std::vector<std::pair<std::string, int>> seen;  // key, first line
    // separateControls uses these line numbers to decide which of two controls gives way.
    int controlLine[8] = {};  // the line that set each control, 0 for its default
    std::string controlValue[8];
};

// A control's key name; "" when taken, else the problem.
std::string takeControl(const std::string& value, int index, int lineNumber, Reading& r) {
    const int scancode = scancodeForKeyName(value);
    if (scancode == 0)
        return "bad value '" + value + "' for '" + CONTROL_KEYS[index] + "' (expected a key name)";
    for (const ReservedKey& key : RESERVED_KEYS)
        if (key.scancode == scancode) return "'" + value + "' is " + key.use;
    // A key already used by another control is accepted here, since a later line may still move
    // that one away.
    control(r.settings, index) = scancode;
    r.controlLine[index] = lineNumber;
    r.controlValue[index] = value;
    return "";
}

// One line; "" when it was taken (or is no setting at all), else the problem.
std::string takeLine(const Line& line, int lineNumber, Reading& r) {
    if (!line.isSetting) return "";
    if (!line.hasEquals) return "expected 'key = value', not '" + line.key + "'";
    if (!isKeyName(line.key)) return "bad key name '" + line.key + "'";
    const SimpleSetting* simple = simpleSetting(line.key);
    const int controlAt = controlIndex(line.key);
    if (simple == nullptr && controlAt < 0) return "unknown key '" + line.key + "'";
    for (const auto& [key, first] : r.seen)
        if (key == line.key) return "duplicate key '" + line.key + "' (first on line " + std::to_string(first) + ")";
    // Noted before the value is checked, so a first line with a bad value still makes later ones
    // duplicates, and the setting stays at its default.
    r.seen.emplace_back(line.key, lineNumber);
    if (simple == nullptr) return takeControl(line.value, controlAt, lineNumber, r);
    // Read into a copy, so a refused value cannot leave the settings half changed.
    Settings tried = r.settings;
    if (!simple->read(line.value, tried))
        return "bad value '" + line.value + "' for '" + line.key + "' (expected " + simple->expected + ")";
    r.settings = tried;
    return "";
}

// Two controls on one key: the one set by the later line goes back to its
// default (a control left at its default gives way to one a line set), until
// no two share a key.
void separateControls(Reading& r, std::vector<SettingsWarning>& warnings) {
    Settings defaults;
    // Each change starts the search again, because the default just restored may clash with
    // another control. It ends after eight changes at most, as each one sets a nonzero controlLine
    // to 0 and none is set again.
    for (bool changed = true; changed;) {
        changed = false;
        for (int a = 0; a < 8 && !changed; ++a) {
            for (int b = a + 1; b < 8 && !changed; ++b) {
                // Two controls both at their defaults are left alone, as no line is to blame.
                if (control(r.settings, a) != control(r.settings, b) ||
                    (r.controlLine[a] == 0 && r.controlLine[b] == 0))
                    continue;
                const int loser = r.controlLine[a] > r.controlLine[b] ? a : b;
                const int other = loser == a ? b : a;
                warnings.push_back({r.controlLine[loser], "'" + r.controlValue[loser] + "' is already " +
                                                              CONTROL_KEYS[other] + "'s key"});
                control(r.settings, loser) = control(defaults, loser);
                r.controlLine[loser] = 0;
                changed = true;
            }
        }
    }
}

}  // namespace

const char* const SETTING_KEYS[] = {
    "fullscreen",       "window_scale",     "picture_shape",    "volume",           "mute",
    "online_server",    "board_server",     "pad_dead_zone",    "player1_throttle", "player1_brake",
    "player1_left",     "player1_right",    "player2_throttle", "player2_brake",    "player2_left",
    "player2_right",
};
const int SETTING_KEY_COUNT = sizeof SETTING_KEYS / sizeof SETTING_KEYS[0];

const char* controlSettingKey(int player, int control) { return CONTROL_KEYS[4 * player + control]; }

int& controlKey(Settings& settings, int player, int control) {
    DrivingKeys& keys = settings.keys[player];
    int* fields[4] = {&keys.throttle, &keys.brake, &keys.left, &keys.right};
    return *fields[control];
}

int controlKey(const Settings& settings, int player, int control) {
    return controlKey(const_cast<Settings&>(settings), player, control);
}

std::string settingValueText(const Settings& s, const std::string& key) {
    const auto yesNo = [](bool b) { return std::string(b ? "yes" : "no"); };
    if (key == "fullscreen") return yesNo(s.fullScreen);
    if (key == "window_scale") return std::to_string(s.windowScale);
    if (key == "picture_shape") return s.classicShape ? "4:3" : "square";
    if (key == "volume") return std::to_string(s.volume);
    if (key == "mute") return yesNo(s.mute);
    if (key == "online_server") return s.onlineServer;
    if (key == "board_server") return s.boardServer;
    if (key == "pad_dead_zone") return std::to_string(s.padDeadZone);
    const int index = controlIndex(key);
    return index >= 0 ? keyNameForScancode(control(const_cast<Settings&>(s), index)) : "";
}

bool setSettingFromText(Settings& settings, const std::string& key, const std::string& value,
                        std::string& expected) {
    const int index = controlIndex(key);
    if (index >= 0) {
        const int scancode = scancodeForKeyName(value);
        expected = "a key name";
        if (scancode == 0) return false;
        control(settings, index) = scancode;
        return true;
    }
    const SimpleSetting* simple = simpleSetting(key);
    if (simple == nullptr) {
        expected = "a key the settings know";
        return false;
    }
    expected = simple->expected;
    Settings tried = settings;
    if (!simple->read(value, tried)) return false;
    settings = tried;
    return true;
}

std::string controlKeyRefusal(const Settings& settings, int player, int control, int scancode) {
    const std::string name = keyNameForScancode(scancode);
    if (name.empty()) return "That key is not one the game can use";
    for (const ReservedKey& key : RESERVED_KEYS)
        if (key.scancode == scancode) return name + " is " + key.use;
    for (int p = 0; p < 2; ++p)
        for (int c = 0; c < 4; ++c)
            if ((p != player || c != control) && controlKey(settings, p, c) == scancode)
                return name + " is already player " + std::to_string(p + 1) + "'s " + CONTROL_WORDS[c];
    return "";
}

Settings parseSettings(const std::string& text, std::vector<SettingsWarning>& warnings) {
    Reading reading;
    int lineNumber = 0;
    for (size_t start = 0; start < text.size();) {
        size_t stop = text.find('\n', start);
        if (stop == std::string::npos) stop = text.size();
        const Line line = splitLine(text.substr(start, stop - start));
        // Steps over the '\n'. A newline at the very end therefore adds no empty last line, and a
        // last line without one is still read.
        start = stop + 1;
        ++lineNumber;
        const std::string problem = takeLine(line, lineNumber, reading);
        if (!problem.empty()) warnings.push_back({lineNumber, problem});
    }
    // Its warnings come after those of the lines, so the list is not always in line order.
    separateControls(reading, warnings);
    return reading.settings;
}

std::string settingsWarningText(const std::string& path, const SettingsWarning& warning) {
    const std::string where = warning.line > 0 ? path + ":" + std::to_string(warning.line) : path;
    return "ravolta: " + where + ": " + warning.problem;
}

std::string withSetting(const std::string& text, const std::string& key, const std::string& value) {
    for (size_t start = 0; start < text.size();) {
        size_t stop = text.find('\n', start);
        if (stop == std::string::npos) stop = text.size();
        const Line line = splitLine(text.substr(start, stop - start));
        // The first matching line is the one to change, because parseSettings refuses later ones
        // as duplicates. Neither key nor value is checked here.
        if (line.isSetting && line.hasEquals && line.key == key) {
            const size_t valueEnd =
                line.valueStart == line.valueEnd ? line.valueStart : line.valueEnd;
            // Blanks around the value and a '\r' at the end survive: with 50 for 80, "volume =
            // 80\r" becomes "volume = 50\r".
            return text.substr(0, start + line.valueStart) + value + text.substr(start + valueEnd);
        }
        start = stop + 1;
    }
    std::string out = text;
    // Otherwise the new setting would be joined to an unfinished last line.
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out + key + " = " + value + "\n";
}
