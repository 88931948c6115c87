// SDL's mapping strings read, changed and written, and raw pad input mapped
// through one the way SDL's game-controller layer maps it.
#include "shell/base/pad_mapping.h"

#include <algorithm>
#include <cctype>

const char* const PAD_TARGET_NAMES[PAD_TARGET_COUNT] = {
    "a",       "b",       "x",      "y",      "back",        "guide",        "start",
    "leftstick", "rightstick", "leftshoulder", "rightshoulder", "dpup", "dpdown", "dpleft",
    "dpright", "leftx",   "lefty",  "rightx", "righty",      "lefttrigger",  "righttrigger",
};

namespace {

constexpr size_t MOST_NAME_BYTES = 100;
constexpr size_t MOST_FIELDS = 64;
constexpr size_t MOST_FIELD_BYTES = 64;

// 'text', built by appending: g++ 12 at -O3 warns (-Wrestrict) about the
// string that "'" + text makes, which cannot overlap.
std::string quoted(const std::string& text) { return std::string(1, '\'').append(text).append(1, '\''); }

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A small decimal number: one to three digits, at most `most`.
bool readIndex(const std::string& text, size_t& at, int most, int& out) {
    const size_t start = at;
    int n = 0;
    while (at < text.size() && isDigit(text[at]) && at - start < 3) n = 10 * n + (text[at++] - '0');
    if (at == start || n > most) return false;
    out = n;
    return true;
}

bool parseSource(const std::string& text, PadSource& out) {
    PadSource s;
    size_t at = 0;
    int n = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        s.half = text[0] == '+' ? 1 : -1;
        ++at;
    }
    if (at >= text.size()) return false;
    const char kind = text[at++];
    if (kind == 'b' && s.half == 0) {
        if (!readIndex(text, at, PAD_RAW_BUTTONS - 1, n)) return false;
        s.kind = PadSource::BUTTON;
    } else if (kind == 'h' && s.half == 0) {
        int mask = 0;
        if (!readIndex(text, at, PAD_RAW_HATS - 1, n) || at >= text.size() || text[at++] != '.' ||
            !readIndex(text, at, 15, mask) || mask == 0)
            return false;
        s.kind = PadSource::HAT;
        s.hatMask = static_cast<uint8_t>(mask);
    } else if (kind == 'a') {
        if (!readIndex(text, at, PAD_RAW_AXES - 1, n)) return false;
        s.kind = PadSource::AXIS;
        if (at < text.size() && text[at] == '~') {
            s.inverted = true;
            ++at;
        }
    } else {
        return false;
    }
    if (at != text.size()) return false;
    s.index = static_cast<uint8_t>(n);
    out = s;
    return true;
}

int targetIndex(const std::string& name) {
    for (int i = 0; i < PAD_TARGET_COUNT; ++i)
        if (name == PAD_TARGET_NAMES[i]) return i;
    return -1;
}

// A field the game passes on untouched: a plain key, then a value of
// printable characters.
bool isOtherField(const std::string& key, const std::string& value) {
    if (key.empty()) return false;
    for (size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || ((c == '+' || c == '-') && i == 0)))
            return false;
    }
    for (char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    return true;
}

std::vector<std::string> splitFields(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        if (comma == std::string::npos) {
            fields.push_back(text.substr(start));
            return fields;
        }
        fields.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

// An axis in the input range a source reads, as SDL keeps it: from its
// resting end to its pushed one.
struct AxisRange {
    int32_t from, to;
};
AxisRange inputRange(const PadSource& s) {
    AxisRange r = s.half > 0 ? AxisRange{0, 32767} : s.half < 0 ? AxisRange{0, -32768} : AxisRange{-32768, 32767};
    if (s.inverted) std::swap(r.from, r.to);
    return r;
}

bool readsPressed(const PadSource& s, const RawPadState& raw) {
    switch (s.kind) {
        case PadSource::BUTTON: return raw.buttons[s.index];
        case PadSource::HAT: return (raw.hats[s.index] & s.hatMask) != 0;
        case PadSource::AXIS: {
            const AxisRange r = inputRange(s);
            const int32_t threshold = r.from + (r.to - r.from) / 2;
            const int32_t v = raw.axes[s.index];
            return r.to > r.from ? v >= threshold : v <= threshold;
        }
        case PadSource::NONE: break;
    }
    return false;
}

int32_t readsAxis(const PadSource& s, const RawPadState& raw, bool trigger) {
    const int32_t low = trigger ? 0 : -32768, high = 32767;
    if (s.kind != PadSource::AXIS) return readsPressed(s, raw) ? high : 0;
    const AxisRange r = inputRange(s);
    const int32_t v = std::clamp<int32_t>(raw.axes[s.index], std::min(r.from, r.to), std::max(r.from, r.to));
    return low + static_cast<int32_t>(static_cast<int64_t>(v - r.from) * (high - low) / (r.to - r.from));
}

}  // namespace

bool operator==(const PadSource& a, const PadSource& b) {
    return a.kind == b.kind && a.index == b.index && a.hatMask == b.hatMask && a.half == b.half &&
           a.inverted == b.inverted;
}

bool sameInput(const PadSource& a, const PadSource& b) {
    if (a.kind != b.kind || a.kind == PadSource::NONE || a.index != b.index) return false;
    if (a.kind == PadSource::HAT) return (a.hatMask & b.hatMask) != 0;
    if (a.kind == PadSource::AXIS) return a.half == 0 || b.half == 0 || a.half == b.half;
    return true;
}

bool parsePadMapping(const std::string& text, PadMapping& out, std::string& problem) {
    if (text.size() > PAD_MAPPING_MOST_BYTES) {
        problem = "longer than " + std::to_string(PAD_MAPPING_MOST_BYTES) + " bytes";
        return false;
    }
    std::vector<std::string> fields = splitFields(text);
    if (fields.size() > 2 && fields.back().empty()) fields.pop_back();  // the closing comma
    if (fields.size() < 2) {
        problem = "expected 'GUID,NAME,...'";
        return false;
    }
    if (fields.size() > MOST_FIELDS) {
        problem = "more than " + std::to_string(MOST_FIELDS) + " fields";
        return false;
    }
    PadMapping m;
    m.guid = fields[0];
    if (m.guid.size() != 32 || !std::all_of(m.guid.begin(), m.guid.end(), isHex)) {
        problem = quoted(m.guid.substr(0, 40)) + " is not a pad's GUID (32 hexadecimal digits)";
        return false;
    }
    for (char& c : m.guid) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    m.name = fields[1];
    if (m.name.size() > MOST_NAME_BYTES || padNameForMapping(m.name) != m.name) {
        problem = "a pad's name is printable and at most " + std::to_string(MOST_NAME_BYTES) + " bytes";
        return false;
    }
    for (size_t i = 2; i < fields.size(); ++i) {
        const std::string& field = fields[i];
        const size_t colon = field.find(':');
        if (field.size() > MOST_FIELD_BYTES || colon == std::string::npos) {
            problem = quoted(field.substr(0, MOST_FIELD_BYTES)) + " is not 'input:source'";
            return false;
        }
        const std::string key = field.substr(0, colon), value = field.substr(colon + 1);
        const int target = targetIndex(key);
        if (target < 0) {
            if (!isOtherField(key, value)) {
                problem = quoted(field) + " is not 'input:source'";
                return false;
            }
            m.others.push_back(field);
            continue;
        }
        if (m.targets[target].kind != PadSource::NONE) {
            problem = quoted(key) + " is given twice";
            return false;
        }
        if (!parseSource(value, m.targets[target])) {
            problem = quoted(value) + " is not a button, axis or hat (like b3, a2, +a2, a2~, h0.4)";
            return false;
        }
    }
    out = std::move(m);
    return true;
}

std::string padSourceText(const PadSource& s) {
    const std::string n = std::to_string(s.index);
    switch (s.kind) {
        case PadSource::BUTTON: return "b" + n;
        case PadSource::HAT: return "h" + n + "." + std::to_string(s.hatMask);
        case PadSource::AXIS:
            return std::string(s.half > 0 ? "+" : s.half < 0 ? "-" : "") + "a" + n + (s.inverted ? "~" : "");
        case PadSource::NONE: break;
    }
    return "";
}

std::string padMappingText(const PadMapping& m) {
    std::string text = m.guid + "," + m.name + ",";
    for (int i = 0; i < PAD_TARGET_COUNT; ++i)
        if (m.targets[i].kind != PadSource::NONE)
            text += std::string(PAD_TARGET_NAMES[i]) + ":" + padSourceText(m.targets[i]) + ",";
    for (const std::string& other : m.others) text += other + ",";
    return text;
}

std::string padNameForMapping(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (out.size() >= MOST_NAME_BYTES) break;
        const auto u = static_cast<unsigned char>(c);
        out += c == ',' || u < 0x20 || u == 0x7F ? ' ' : c;
    }
    return out;
}

PadMapping emptyPadMapping(const std::string& guid, const std::string& name) {
    PadMapping m;
    m.guid = guid;
    m.name = padNameForMapping(name);
    return m;
}

void setPadTarget(PadMapping& m, int target, const PadSource& source) {
    if (target < 0 || target >= PAD_TARGET_COUNT) return;
    for (int i = 0; i < PAD_TARGET_COUNT; ++i)
        if (i != target && sameInput(m.targets[i], source)) m.targets[i] = PadSource{};
    m.targets[target] = source;
    const std::string name = PAD_TARGET_NAMES[target];
    std::erase_if(m.others, [&](const std::string& field) {
        const size_t colon = field.find(':');
        const std::string key = field.substr(0, colon);
        PadSource other;
        if (key == "+" + name || key == "-" + name) return true;
        return parseSource(field.substr(colon + 1), other) && sameInput(other, source);
    });
}

PadState mapRawPad(const PadMapping& m, const RawPadState& raw) {
    PadState state;
    for (int b = 0; b < PAD_BUTTON_COUNT; ++b)
        if (m.targets[b].kind != PadSource::NONE) state.buttons[b] = readsPressed(m.targets[b], raw);
    for (int a = 0; a < PAD_AXIS_COUNT; ++a) {
        const PadSource& s = m.targets[padAxisTarget(static_cast<PadAxis>(a))];
        if (s.kind != PadSource::NONE)
            state.axes[a] = readsAxis(s, raw, a == PAD_LEFT_TRIGGER || a == PAD_RIGHT_TRIGGER);
    }
    return state;
}

PadMapping standardPadMapping(const std::string& guid, const std::string& name) {
    PadMapping m = emptyPadMapping(guid, name);
    for (int b = 0; b < PAD_BUTTON_COUNT; ++b) m.targets[b] = PadSource{PadSource::BUTTON, static_cast<uint8_t>(b)};
    for (int a = 0; a < PAD_AXIS_COUNT; ++a)
        m.targets[padAxisTarget(static_cast<PadAxis>(a))] = PadSource{PadSource::AXIS, static_cast<uint8_t>(a)};
    return m;
}

bool axisPushed(int16_t rest, int16_t value, PadSource& source, uint8_t axis) {
    constexpr int32_t HALF_RANGE = 32768 / 2;
    const int32_t moved = int32_t{value} - rest;
    if (moved <= HALF_RANGE && moved >= -HALF_RANGE) return false;
    source = PadSource{PadSource::AXIS, axis};
    if (rest > -HALF_RANGE && rest < HALF_RANGE)
        source.half = moved > 0 ? 1 : -1;
    else
        source.inverted = rest > 0;
    return true;
}
