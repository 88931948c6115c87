// Recordings of the first format still play, giving the same race as the
// game that wrote them: data/format1_race.ravrec is the second race of
// data/format1.script (a best lap, a frame counter and headings left over
// from the first race, the computer car, a pause), recorded by the game of
// that format, and data/format1_race.jsonl is what that game's scripted
// runner dumped for its frames. Every frame is checked against the dump.
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "record_fixture.h"

namespace {

using namespace recordtest;

std::string dataFile(const std::string& name) { return std::string(RAVOLTA_SOURCE_DIR) + "/tests/record/data/" + name; }

// One line of the dump, flattened: "car1.speed" -> "0.0933926627", arrays
// as "bestLapTimes.0", strings with their quotes.
struct Flattener {
    explicit Flattener(const std::string& line) : text(line) {}
    const std::string& text;
    size_t at = 0;
    std::map<std::string, std::string> out;

    void skipBlanks() {
        while (at < text.size() && text[at] == ' ') ++at;
    }
    std::string token() {
        const size_t start = at;
        if (text[at] == '"') {
            for (++at; text[at] != '"'; ++at)
                if (text[at] == '\\') ++at;
            ++at;
        } else {
            while (at < text.size() && text[at] != ',' && text[at] != '}' && text[at] != ']') ++at;
        }
        return text.substr(start, at - start);
    }
    void value(const std::string& path) {
        skipBlanks();
        if (text[at] == '{') {
            ++at;
            while (text[at] != '}') {
                const std::string key = token();
                ++at;  // ':'
                value(path.empty() ? key.substr(1, key.size() - 2) : path + "." + key.substr(1, key.size() - 2));
                if (text[at] == ',') ++at;
            }
            ++at;
        } else if (text[at] == '[') {
            ++at;
            for (int i = 0; text[at] != ']'; ++i) {
                value(path + "." + std::to_string(i));
                if (text[at] == ',') ++at;
            }
            ++at;
        } else {
            out[path] = token();
        }
    }
};

std::map<std::string, std::string> flatten(const std::string& line) {
    Flattener f(line);
    f.value("");
    return f.out;
}

// The race's fields as the old dump named them, compared as the numbers
// they print back to (floats with nine digits, which read back exactly).
struct AgainstDump {
    explicit AgainstDump(const std::map<std::string, std::string>& fields) : dump(fields) {}
    const std::map<std::string, std::string>& dump;
    std::string car;
    std::string fault;
    size_t matched = 0;
    template <typename T>
    void check(const std::string& key, T value) {
        const auto it = dump.find(car + key);
        if (it == dump.end() || !fault.empty()) return;  // a field the old dump did not hold
        ++matched;
        if (static_cast<T>(std::strtod(it->second.c_str(), nullptr)) != value) fault = car + key + ": " + it->second;
    }
    template <typename T, size_t N>
    void operator()(const char* name, const T (&values)[N]) {
        for (size_t i = 0; i < N; ++i) check(std::string(name) + "." + std::to_string(i), values[i]);
    }
    template <typename T>
    void operator()(const char* name, const T& value) {
        check(name, value);
    }
    void enter(const char* name) { car = std::string(name) + "."; }
    void leave() { car.clear(); }
};

TEST(RecordingFormat1, PlaysFrameForFrameAsTheGameThatWroteItRanIt) {
    Recording recording;
    std::string error;
    ASSERT_EQ(loadRecording(dataFile("format1_race.ravrec"), recording, error), RecordingCheck::WHOLE) << error;
    EXPECT_EQ(recording.formatVersion, 1u);
    EXPECT_EQ(recording.names.cars[0], "Cy             ");
    // The computer car, named by player 2's field, set circuit 0's best lap.
    EXPECT_EQ(recording.names.bestLapNames[0], "Bob            ");

    std::ifstream in(dataFile("format1_race.jsonl"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), recording.frames.size());

    const std::vector<FrameSeen> played = playHeadless(recording);
    ASSERT_EQ(played.size(), lines.size());
    for (size_t i = 0; i < played.size(); ++i) {
        const std::map<std::string, std::string> dump = flatten(lines[i]);
        const Race& race = played[i].race;
        ASSERT_EQ(dump.at("frame"), std::to_string(race.frameCounter)) << "frame " << i + 1;
        AgainstDump against(dump);
        forEachRaceField(race, against);
        ASSERT_EQ(against.fault, "") << "frame " << i + 1;
        for (int car = 0; car < 2; ++car)
            ASSERT_EQ(dump.at("car" + std::to_string(car + 1) + ".name"), "\"" + recording.names.cars[car] + "\"");
        // Every field of the old dump but the loop's figures, the frame and
        // the names is a field of the race, and was compared.
        const size_t loopFigures = 5;  // time, audioClock, soundFrames, rivalSoundPan, rivalSoundVolume
        ASSERT_EQ(against.matched, dump.size() - loopFigures - 1 - 2) << "frame " << i + 1;
    }
}

}  // namespace
