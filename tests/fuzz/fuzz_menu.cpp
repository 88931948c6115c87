// Fuzz target: the start menu driven by an arbitrary sequence of typed keys
// (one byte a key, or 255 and the next byte for a navigation key). A model of
// the focus cycle and the three fields (edited with the same field code)
// predicts how the menu ends: how many keys it reads, whether a race starts,
// and what it leaves in the race settings and the names. Invariants that need
// no model: a race starts only with a positive lap count and one or two
// players, the focus stays within its ten items, names hold letters and
// spaces only.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "menu/menu.h"
#include "menu/text_field.h"
#include "shell/base/graphics.h"
#include "shell/base/platform.h"
#include "shell/base/platform_scripted.h"
#include "sim/circuits.h"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_menu: %s\n", what);
    std::abort();
}

int16_t lapCountOf(const char* text) {
    const char* p = text;
    while (*p == ' ') ++p;
    int value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + (*p - '0');
    return static_cast<int16_t>(value);
}

struct Expected {
    int result = 0;
    size_t keysRead = 0;
    int16_t playerCount = -1;  // -1: never written
    int16_t lapCount = 0;
    int16_t track = 0;
    std::string name1, name2;
};

Expected model(const std::vector<std::string>& keys) {
    Expected e;
    TextField* laps = createTextField(168, 128, 2);
    TextField* name1 = createTextField(168, 144, 15);
    TextField* name2 = createTextField(168, 160, 15);
    int16_t focus = 0;
    bool ended = false;
    for (const std::string& key : keys) {
        ++e.keysRead;
        check(focus >= 0 && focus <= 9, "focus outside 0..9");
        if (key == KEY_ENTER) {
            if (focus <= 3) {
                e.track = focus;
            } else if (focus == 7 || focus == 8) {
                e.playerCount = static_cast<int16_t>(focus - 6);
                e.lapCount = lapCountOf(laps->text);
                if (e.lapCount > 0) {
                    e.result = 1;
                    ended = true;
                    break;
                }
            } else if (focus == 9) {
                ended = true;
                break;
            }
        }
        if (key == KEY_TAB || key == KEY_ENTER) {
            focus = focus == 9 ? 0 : static_cast<int16_t>(focus + 1);
        } else if (focus == 4) {
            if (acceptsLapsKey(key)) editTextField(laps, key);
        } else if (focus == 5 || focus == 6) {
            if (acceptsNameKey(key)) editTextField(focus == 5 ? name1 : name2, key);
        }
    }
    (void)ended;  // running out of keys closes the window: the program ends
    e.name1 = name1->text;
    e.name2 = name2->text;
    destroyTextField(laps);
    destroyTextField(name1);
    destroyTextField(name2);
    return e;
}

bool nameChars(const std::string& name) {
    if (name.size() > 15) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ')) return false;
    return true;
}

Image* scratch = nullptr;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (scratch == nullptr) scratch = createImage(320, 200);

    std::vector<std::string> keys;
    for (size_t i = 0; i < size; ++i) {
        std::string key(1, static_cast<char>(data[i]));
        if (data[i] == 0xFF && i + 1 < size) key.push_back(static_cast<char>(data[++i]));
        keys.push_back(key);
    }

    scriptedReset();
    for (const std::string& key : keys) scriptedQueueKey(key);
    MenuChoice choice;
    RaceSettings& raceSettings = choice.settings;
    raceSettings.playerCount = -1;
    raceSettings.lapCount = 0;
    choice.names[0] = "stale";
    choice.names[1] = "stale";

    const int result = runMenu(choice, scratch);
    const Expected e = model(keys);

    check(result == 0 || result == 1, "result");
    if (result == 1) {
        check(raceSettings.lapCount > 0, "a race without a positive lap count");
        check(raceSettings.playerCount == 1 || raceSettings.playerCount == 2, "player count");
    }
    check(raceSettings.lapCount >= 0 && raceSettings.lapCount <= 99, "lap count of two digits");
    check(raceSettings.trackIndex >= 0 && raceSettings.trackIndex < CIRCUIT_COUNT, "circuit");
    check(raceSettings.segmentCount == CIRCUIT_SEGMENT_COUNTS[raceSettings.trackIndex] &&
              raceSettings.trackLength == 100 * raceSettings.segmentCount &&
              std::memcmp(raceSettings.curves, CIRCUIT_CURVES[raceSettings.trackIndex], sizeof raceSettings.curves) == 0,
          "circuit settings");
    check(nameChars(choice.names[0]) && nameChars(choice.names[1]), "name characters");

    check(result == e.result, "result differs from the model");
    check(keys.size() - scriptedQueuedKeys() == e.keysRead, "keys read differ from the model");
    check(raceSettings.playerCount == e.playerCount, "player count differs from the model");
    check(raceSettings.lapCount == e.lapCount, "lap count differs from the model");
    check(raceSettings.trackIndex == e.track, "circuit differs from the model");
    check(choice.names[0] == e.name1 && choice.names[1] == e.name2, "names differ from the model");
    return 0;
}
