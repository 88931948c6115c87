// The replay runner's script language and its JSON output, without a game run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "shell/game.h"
#include "shell/base/platform.h"
#include "tools/replay/replay_runner.h"

namespace {

// A press carries both the scancode and the typed text, a release only the scancode. Letter names
// ignore case: "P" and "p" both give SCAN_P and type a lower-case "p".
TEST(ReplayScript, KeysGiveTheirScancodeAndTypedEntry) {
    struct Case {
        const char* key;
        int scancode;
        std::string typed;
    };
    const Case cases[] = {
        {"Escape", SCAN_ESCAPE, "\x1b"}, {"P", SCAN_P, "p"},        {"p", SCAN_P, "p"},
        {"Up", SCAN_UP, KEY_UP},         {"Down", SCAN_DOWN, KEY_DOWN},
        {"Left", SCAN_LEFT, KEY_LEFT},   {"Right", SCAN_RIGHT, KEY_RIGHT},
        {"W", SCAN_W, "w"},              {"s", SCAN_S, "s"},        {"A", SCAN_A, "a"},
        {"D", SCAN_D, "d"},              {"Q", 16, "q"},            {"m", 50, "m"},
        {"1", 2, "1"},                   {"0", 11, "0"},
    };
    for (const Case& c : cases) {
        std::vector<ReplayEvent> events;
        std::string error;
        // The second line has no newline at its end, so the parser must also accept a last line
        // that simply stops.
        ASSERT_TRUE(parseReplayScript(std::string("1.5 down ") + c.key + "\n2 up " + c.key,
                                      events, error))
            << c.key << ": " << error;
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[0].action, ReplayAction::Down);
        EXPECT_DOUBLE_EQ(events[0].time, 1.5);
        EXPECT_EQ(events[0].scancode, c.scancode) << c.key;
        // Comparing the whole vector also proves that one press queues exactly one entry.
        EXPECT_EQ(events[0].entries, std::vector<std::string>{c.typed}) << c.key;
        EXPECT_EQ(events[1].action, ReplayAction::Up);
        EXPECT_EQ(events[1].scancode, c.scancode);
        EXPECT_TRUE(events[1].entries.empty()) << "releasing types nothing";
    }
}

TEST(ReplayScript, TypeQueuesOneEntryPerCharacterAndNamedKeys) {
    std::vector<ReplayEvent> events;
    std::string error;
    // Two blanks follow "type": the first separates the argument, the second is typed, hence the
    // leading " " expected below. Blanks before the # are dropped, so a blank at the end of a text
    // has to be written {Space}. The comment line and the empty line yield no event.
    ASSERT_TRUE(parseReplayScript(
        "# menu\n\n0 type  Ab{Tab}{Enter}{Backspace}{Escape}{Left}{Right}{Up}{Down}"
        "{Insert}{Delete}{Space}7   # trailing blanks and the comment go\n",
        events, error))
        << error;
    ASSERT_EQ(events.size(), 1u);
    const std::vector<std::string> expected = {
        " ",        "A",        "b",      "\t",    "\r",     "\b",       "\x1b",
        KEY_LEFT,   KEY_RIGHT,  KEY_UP,   KEY_DOWN, KEY_INSERT, KEY_DELETE, " ",
        "7"};
    EXPECT_EQ(events[0].entries, expected);
}

TEST(ReplayScript, OtherActionsAndComments) {
    std::vector<ReplayEvent> events;
    std::string error;
    ASSERT_TRUE(parseReplayScript("  0.25 workload 0.1 # slow\n1 shot menu-1\n1 focus out\n1 focus in\n1 quit\n",
                                  events, error))
        << error;
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].action, ReplayAction::Workload);
    EXPECT_DOUBLE_EQ(events[0].seconds, 0.1);
    EXPECT_EQ(events[1].action, ReplayAction::Shot);
    EXPECT_EQ(events[1].name, "menu-1");
    EXPECT_EQ(events[2].action, ReplayAction::Focus);
    EXPECT_FALSE(events[2].focused);
    EXPECT_TRUE(events[3].focused);
    EXPECT_EQ(events[4].action, ReplayAction::Quit);
}

TEST(ReplayScript, FaultsNameTheLineAndExitWithTwo) {
    struct Case {
        const char* script;
        const char* message;
    };
    const Case cases[] = {
        {"1 down Up\n0.5 up Up\n", "line 2: time goes back"},
        {"1 jump Up\n", "line 1: unknown action 'jump'"},
        {"1 down Shift\n", "line 1: unknown key 'Shift'"},
        {"1 down\n", "line 1: unknown key ''"},
        {"1 type {Home}\n", "line 1: unknown key {Home}"},
        {"1 type {Tab\n", "line 1: '{' without '}'"},
        {"1 type\n", "line 1: type without text"},
        {"x down Up\n", "line 1: bad time 'x'"},
        {"-1 quit\n", "line 1: bad time '-1'"},
        {"1 quit now\n", "line 1: quit takes no argument"},
        {"1 down Up Down\n", "line 1: unexpected 'Down'"},
        {"1 workload fast\n", "line 1: bad workload 'fast'"},
        {"1 focus away\n", "line 1: focus takes out or in, not 'away'"},
        {"1 shot ../x\n", "line 1: bad shot name '../x' (letters, digits, _ - . only)"},
    };
    for (const Case& c : cases) {
        std::vector<ReplayEvent> events;
        std::string error;
        EXPECT_FALSE(parseReplayScript(c.script, events, error)) << c.script;
        EXPECT_EQ(error, c.message) << c.script;
        // The whole run refuses it before the game starts.
        const ReplayOutcome outcome = runReplay(c.script, "/nonexistent-never-created");
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.error, c.message);
        EXPECT_TRUE(outcome.frames.empty());
    }
}

TEST(ReplayJson, FieldsReadBackToTheSameValues) {
    ReplayFrame f;
    f.frame = 12;
    // The sum is 0.30000000000000004 as a double; printed with fewer than 17 significant digits it
    // would read back as 0.3 and fail the exact comparison.
    f.time = 0.1 + 0.2;  // not a short decimal
    f.audioClock = 1.0 / 3.0;
    f.soundFrames = 1764;
    f.race.settings.playerCount = 1;
    f.race.settings.lapCount = 3;
    selectCircuit(f.race.settings, 2);
    f.rivalSoundPan = -0.25;
    f.rivalSoundVolume = 0.7;
    f.race.bestLapTimes[0] = -1.0f;
    f.race.bestLapTimes[1] = 0.1f;
    f.race.cars[0].speed = 7.63f;
    f.race.cars[0].tyreWear[3] = 254.9f;
    f.names.cars[0] = "A\"b\\c\xe9";
    f.race.cars[1].pitState = 2;
    f.race.random.words[3] = 0xFFFFFFFFFFFFFFFFull;
    const std::string json = replayFrameJson(f);

    // Returns a pointer to the value's first character inside json; the 3 skips the key's two
    // quotes and the colon. The strto functions stop by themselves at the comma or bracket after
    // the number. Pass from to reach a key that occurs in both cars.
    auto field = [&](const std::string& key, size_t from = 0) {
        const size_t at = json.find("\"" + key + "\":", from);
        EXPECT_NE(at, std::string::npos) << key;
        return json.c_str() + at + key.size() + 3;
    };
    EXPECT_EQ(std::strtod(field("time"), nullptr), f.time);
    EXPECT_EQ(std::strtod(field("audioClock"), nullptr), f.audioClock);
    EXPECT_EQ(std::strtol(field("soundFrames"), nullptr, 10), 1764);
    // The + 1 steps over the opening bracket to the array's first element.
    EXPECT_EQ(std::strtof(field("bestLapTimes") + 1, nullptr), -1.0f);
    const size_t car1At = json.find("\"car1\"");
    const size_t car2At = json.find("\"car2\"");
    EXPECT_EQ(std::strtof(field("speed", car1At), nullptr), 7.63f);
    // 254.9f has no exact binary form; nine significant digits, 254.899994, are enough to restore
    // any float.
    EXPECT_NE(json.find("\"tyreWear\":[0,0,0,254.899994]", car1At), std::string::npos) << json;
    EXPECT_NE(json.find("\"name\":\"A\\\"b\\\\c\\u00e9\"", car1At), std::string::npos) << json;
    EXPECT_EQ(std::strtol(field("pitState", car2At), nullptr, 10), 2);
    EXPECT_EQ(std::strtol(field("trackIndex"), nullptr, 10), 2);
    EXPECT_NE(json.find("\"random\":[", car2At), std::string::npos) << "after the cars";
    // The comma before and the bracket after pin this to the array's last element, words[3]. The
    // value is 2^64 - 1, which a detour through a double or a signed integer would change.
    EXPECT_NE(json.find(",18446744073709551615]"), std::string::npos) << "64-bit words in full";
    EXPECT_EQ(json.find("sprite"), std::string::npos);
    // With the closing quote in the pattern, rivalSoundPan and rivalSoundVolume do not match.
    EXPECT_EQ(json.find("rival\""), std::string::npos);
    EXPECT_EQ(json.front(), '{');
    EXPECT_EQ(json.back(), '}');
}

TEST(SoundFrames, NearestEvenAndHeldToThirtyTwoBits) {
    EXPECT_EQ(soundFramesFor(0.04), 1764);
    EXPECT_EQ(soundFramesFor(0.1), 4410);
    EXPECT_EQ(soundFramesFor(10.0), 441000);
    // Gaps whose count lands exactly on a half go to the even neighbour.
    for (double half : {2.5, 3.5, 1764.5}) {
        // The division rounds, so s * 44100 may miss the half by a hair and test no tie at all.
        // The loops move s one double at a time, up and then down, until the product is exactly
        // the half.
        double s = half / 44100.0;
        while (s * 44100.0 < half) s = std::nextafter(s, 1.0);
        while (s * 44100.0 > half) s = std::nextafter(s, 0.0);
        ASSERT_EQ(s * 44100.0, half);
        // 2.5 gives 2, 3.5 gives 4 and 1764.5 gives 1764; rounding halves up would fail on the
        // first and last, truncation on the second.
        const int32_t expected = static_cast<int32_t>(half) % 2 == 0
                                     ? static_cast<int32_t>(half)
                                     : static_cast<int32_t>(half) + 1;
        EXPECT_EQ(soundFramesFor(s), expected) << half;
    }
    constexpr int32_t MAX = std::numeric_limits<int32_t>::max();
    EXPECT_EQ(soundFramesFor(48695.0), 2147449500);  // 13.5 hours still fit
    EXPECT_EQ(soundFramesFor(MAX / 44100.0), MAX);
    // 48696 s would need 2147493600 frames, 9953 more than an int32_t holds, so the count stays at
    // the maximum.
    EXPECT_EQ(soundFramesFor(48696.0), MAX);
    EXPECT_EQ(soundFramesFor(1e30), MAX);
    // Converting an out-of-range double to int32_t is undefined in C++, so the limit has to be
    // applied before the conversion.
    EXPECT_EQ(soundFramesFor(std::numeric_limits<double>::infinity()), MAX);
}

}  // namespace
