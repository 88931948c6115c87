// The JSON line of a race frame, from the race's field list.
#include "record/frame_json.h"

#include <cmath>
#include <cstdio>
#include <type_traits>

namespace {

void appendFloat(std::string& out, float v) {
    char buf[32];
    if (!std::isfinite(v))
        std::snprintf(buf, sizeof buf, "null");
    else
        std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
    out += buf;
}

void appendDouble(std::string& out, double v) {
    char buf[40];
    if (!std::isfinite(v))
        std::snprintf(buf, sizeof buf, "null");
    else
        std::snprintf(buf, sizeof buf, "%.17g", v);
    out += buf;
}

// Names are single bytes of code page 437: every byte outside printable ASCII
// is written as the code point of that byte value.
void appendString(std::string& out, const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

template <typename T>
void appendNumber(std::string& out, const T& v) {
    if constexpr (std::is_same_v<T, float>)
        appendFloat(out, v);
    else if constexpr (std::is_same_v<T, double>)
        appendDouble(out, v);
    else
        out += std::to_string(v);
}

// The race's fields through its list; each car's object ends with its
// driver's name.
struct JsonFields {
    std::string& out;
    const RaceNames& names;
    int car = -1;
    bool first = false;  // nothing written yet in the object open now
    void key(const char* name) {
        if (!first) out += ',';
        first = false;
        out += '"';
        out += name;
        out += "\":";
    }
    template <typename T, size_t N>
    void operator()(const char* name, const T (&values)[N]) {
        key(name);
        out += '[';
        for (size_t i = 0; i < N; ++i) {
            if (i > 0) out += ',';
            appendNumber(out, values[i]);
        }
        out += ']';
    }
    template <typename T>
    void operator()(const char* name, const T& v) {
        key(name);
        appendNumber(out, v);
    }
    void enter(const char* name) {
        key(name);
        out += '{';
        first = true;
        ++car;
    }
    void leave() {
        out += ",\"name\":";
        appendString(out, names.cars[car]);
        out += '}';
    }
};

}  // namespace

std::string raceFrameJson(const FrameFigures& f, const Race& race, const RaceNames& names) {
    std::string out = "{\"frame\":" + std::to_string(f.frame) + ",\"time\":";
    appendDouble(out, f.time);
    out += ",\"audioClock\":";
    appendDouble(out, f.audioClock);
    out += ",\"soundFrames\":" + std::to_string(f.soundFrames);
    out += ",\"rivalSoundPan\":";
    appendDouble(out, f.rivalSoundPan);
    out += ",\"rivalSoundVolume\":";
    appendDouble(out, f.rivalSoundVolume);
    JsonFields fields{out, names};
    forEachRaceField(race, fields);
    out += '}';
    return out;
}
