// The Controls screen and the two behind it: the keys and the dead zone,
// the list of pads plugged in, and one pad's inputs. A key or a pad's input
// is taken by listening for the next press (the platform keeps them), and
// judged before anything changes.
#include "menu/controls_screen.h"

#include <algorithm>
#include <cctype>

#include "config/key_names.h"
#include "shell/base/platform.h"

namespace {

constexpr int FIRST_ROW = 4;
// A pad's input is listened for this long before the old one is kept.
constexpr double PAD_LISTEN_SECONDS = 10.0;
constexpr double PADS_REFRESH_SECONDS = 0.5;
constexpr int SCAN_ALT = 56;
constexpr int SCAN_ENTER = 28;
constexpr const char* CONTROL_NAMES[4] = {"throttle", "brake", "left", "right"};
constexpr int KEY_ROWS = 8;
enum MainRow { DEAD_ZONE_ROW = KEY_ROWS, PADS_ROW, DEFAULTS_ROW, BACK_ROW, MAIN_ROWS };

struct ControlsScreen {
    Settings settings;
    const ControlsScreenHooks* hooks = nullptr;
    Image* scratch = nullptr;
    ListScreen list;
    bool adjusting = false;  // the dead zone takes Up and Down
    std::string said;        // what the last choice brought
    bool closed = false;
};

std::string controlLabel(int player, int control) {
    return "Player " + std::to_string(player + 1) + " " + CONTROL_NAMES[control];
}

void addWrapped(std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : wrappedLines(text)) lines.push_back(line);
}

// Shows the screen with what it says now and takes every press made so
// far, so that only presses after this count.
void showAndListen(ControlsScreen& s) {
    showListScreen(s.list, s.scratch);
    KeyPress key;
    while (platformTakeKeyPress(key)) {
    }
    PadPress pad;
    while (platformTakePadPress(pad)) {
    }
    while (!readTypedKey().empty()) {
    }
}

void keep(ControlsScreen& s, const Settings& changed, const std::string& done) {
    s.settings = changed;
    const SettingsScreenHooks& hooks = s.hooks->settings;
    const std::string problem = hooks.change != nullptr ? hooks.change(hooks.context, changed) : "";
    s.said = problem.empty() ? done : done + " Not saved: " + problem + "; it holds until the game ends.";
}

// ---- a driving key ----

// The next key pressed, Alt on its own taken once it is let go without
// another key; `altEnter` when Enter came with Alt. 0 when a pad's Back
// (Escape typed without a key pressed) gave up, -1 when the window closed.
int nextKeyPressed(ControlsScreen& s, bool& altEnter) {
    bool altDown = false;
    altEnter = false;
    for (;;) {
        bool escapeTyped = false;
        for (std::string typed = readTypedKey(); !typed.empty(); typed = readTypedKey())
            escapeTyped = escapeTyped || typed == KEY_ESCAPE;
        KeyPress press;
        while (platformTakeKeyPress(press)) {
            if (press.scancode != SCAN_ALT) {
                altEnter = press.scancode == SCAN_ENTER && (press.withAlt || altDown);
                return press.scancode;
            }
            altDown = true;
        }
        if (altDown && !isKeyHeld(SCAN_ALT)) return SCAN_ALT;
        if (escapeTyped) return 0;
        if (quitRequested()) return -1;
        const ScreenIdle& idle = s.hooks->settings.idle;
        if (idle.idle != nullptr) idle.idle(idle.context);
        idleWait();
    }
}

void chooseKey(ControlsScreen& s, int player, int control) {
    const std::string old = keyNameForScancode(controlKey(s.settings, player, control));
    s.list.notes.clear();
    addWrapped(s.list.notes, "Press the new key for " + controlLabel(player, control) + " (now " + old + ").");
    showAndListen(s);
    bool altEnter = false;
    const int scancode = nextKeyPressed(s, altEnter);
    // The key pressed typed too (Enter, Tab...): that is not for the screen.
    while (!readTypedKey().empty()) {
    }
    if (scancode < 0) {
        s.closed = true;
        return;
    }
    const std::string stays = ": " + old + " stays.";
    if (scancode == 0) {
        s.said = "Nothing pressed" + stays;
        return;
    }
    if (altEnter) {
        s.said = "Alt+Enter switches full screen" + stays;
        return;
    }
    const std::string refusal = controlKeyRefusal(s.settings, player, control, scancode);
    if (!refusal.empty()) {
        s.said = refusal + stays;
        return;
    }
    Settings changed = s.settings;
    controlKey(changed, player, control) = scancode;
    keep(s, changed, controlLabel(player, control) + " is " + keyNameForScancode(scancode) + ".");
}

// ---- one pad ----

struct PadRow {
    const char* label;
    const char* what;  // the row in a sentence
    int target;
};
const PadRow PAD_ROWS[] = {
    {"Throttle, Enter", "the throttle", PAD_A},
    {"Brake", "the brake", PAD_B},
    {"Steer left", "steering left", PAD_DPAD_LEFT},
    {"Steer right", "steering right", PAD_DPAD_RIGHT},
    {"Steering stick", "the steering stick", padAxisTarget(PAD_LEFT_X)},
    {"Pause, Enter", "the pause", PAD_START},
    {"End race, Escape", "ending a race", PAD_BACK},
    {"Menu up", "menu up", PAD_DPAD_UP},
    {"Menu down, Tab", "menu down", PAD_DPAD_DOWN},
};
constexpr int PAD_ROW_COUNT = sizeof PAD_ROWS / sizeof PAD_ROWS[0];
constexpr int STICK_ROW = 4;

bool findPad(int32_t id, PadInfo& out) {
    for (const PadInfo& pad : platformPads())
        if (pad.id == id) return out = pad, true;
    return false;
}

// The model's mapping as the platform has it (none: a new one); false for
// one that cannot be read here, which is then left alone rather than lost.
bool currentMapping(const PadInfo& pad, PadMapping& mapping) {
    const std::string text = platformPadMapping(pad.guid);
    std::string problem;
    mapping = emptyPadMapping(pad.guid, pad.name);
    return text.empty() || parsePadMapping(text, mapping, problem);
}

std::string whomItDrives(const PadInfo& pad) {
    if (!pad.mapped) return "not set up";
    return pad.player > 0 ? "player " + std::to_string(pad.player) : "waits for a player";
}

struct PadScreen {
    ControlsScreen* controls = nullptr;
    PadInfo pad;
    bool hasOwn = false;  // the platform had a mapping of its own for the model
};

void buildPad(PadScreen& p) {
    ListScreen& list = p.controls->list;
    list.title = p.pad.name.substr(0, 38);
    PadMapping mapping;
    const bool readable = currentMapping(p.pad, mapping);
    list.items = padScreenItems(mapping, p.hasOwn);
    list.notes.clear();
    addWrapped(list.notes, p.pad.mapped ? "This pad drives " + whomItDrives(p.pad) + "."
                                        : "Not set up yet: give it its buttons here.");
    addWrapped(list.notes, readable ? "Enter: press the pad's button for it."
                                    : "Its mapping is not one the game can read, so it stays as it is.");
    if (!p.controls->said.empty()) addWrapped(list.notes, p.controls->said);
}

// The next raw press of this pad; false when nothing came in time, the
// keyboard's Escape gave up, or the window closed.
bool nextPadPress(PadScreen& p, PadSource& source) {
    const double start = timerSeconds();
    for (;;) {
        PadPress press;
        while (platformTakePadPress(press))
            if (press.padId == p.pad.id) return source = press.source, true;
        KeyPress key;
        while (platformTakeKeyPress(key))
            if (key.scancode == SCAN_ESCAPE) return false;
        while (!readTypedKey().empty()) {
        }
        if (quitRequested()) return p.controls->closed = true, false;
        if (timerSeconds() - start > PAD_LISTEN_SECONDS) return false;
        const ScreenIdle& idle = p.controls->hooks->settings.idle;
        if (idle.idle != nullptr) idle.idle(idle.context);
        idleWait();
    }
}

// The mapping made the platform's, and kept in the player's file (or the
// model's line taken out of it, for the platform's own mapping back).
void keepMapping(PadScreen& p, const PadMapping& mapping, const std::string& done, bool own = false) {
    ControlsScreen& s = *p.controls;
    const std::string text = padMappingText(mapping);
    if (!platformSetPadMapping(text)) {
        s.said = "The pad did not take that mapping.";
        return;
    }
    const std::string problem = s.hooks->keepPadMapping != nullptr
                                    ? s.hooks->keepPadMapping(s.hooks->settings.context, p.pad.guid, own ? "" : text)
                                    : "";
    s.said = problem.empty() ? done : done + " Not saved: " + problem + ".";
}

std::string upperFirst(std::string text) {
    if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

void choosePadInput(PadScreen& p, int rowIndex) {
    ControlsScreen& s = *p.controls;
    const PadRow& row = PAD_ROWS[rowIndex];
    PadMapping mapping;
    if (!currentMapping(p.pad, mapping)) return;
    const PadSource before = mapping.targets[row.target];
    const std::string stays = before.kind == PadSource::NONE ? "." : ": " + padSourceName(before) + " stays.";
    s.list.notes.clear();
    addWrapped(s.list.notes, rowIndex == STICK_ROW ? "Push the stick to steer with to the right."
                                                   : std::string("Press the pad's button for ") + row.what + ".");
    addWrapped(s.list.notes, "Escape on the keyboard keeps what it was.");
    showAndListen(s);
    PadSource source;
    const bool pressed = nextPadPress(p, source);
    // A button that means Enter or Tab already typed it: not for the screen.
    while (!readTypedKey().empty()) {
    }
    if (!pressed) {
        if (!s.closed) s.said = "Nothing pressed" + stays;
        return;
    }
    if (rowIndex == STICK_ROW) {
        if (source.kind != PadSource::AXIS) {
            s.said = upperFirst(padSourceName(source)) + " is not a stick" + stays;
            return;
        }
        // Steering reads the whole axis, turned round if it grew to the left.
        source.inverted = source.half < 0;
        source.half = 0;
    }
    for (const PadRow& other : PAD_ROWS) {
        if (other.target == row.target || !sameInput(mapping.targets[other.target], source)) continue;
        s.said = upperFirst(padSourceName(source)) + " is already " + other.what + stays;
        return;
    }
    setPadTarget(mapping, row.target, source);
    keepMapping(p, mapping, upperFirst(padSourceName(source)) + " is " + row.what + " now.");
}

void runPadScreen(ControlsScreen& s, const PadInfo& pad) {
    PadScreen p;
    p.controls = &s;
    p.pad = pad;
    p.hasOwn = !platformOwnPadMapping(pad.guid).empty();
    s.list.focus = 0;
    s.said.clear();
    for (;;) {
        if (!findPad(pad.id, p.pad)) {
            s.said = "The pad was unplugged.";
            return;
        }
        buildPad(p);
        showListScreen(s.list, s.scratch);
        const std::string typed = waitForScreenKey(s.hooks->settings.idle);
        const std::string key = typed.empty() ? typed : tapAsEnter(s.list, typed);
        const int n = static_cast<int>(s.list.items.size());
        if (typed.empty()) {
            s.closed = true;
            return;
        }
        if (key == KEY_ESCAPE) return;
        if (key == KEY_TAB || key == KEY_DOWN) s.list.focus = (s.list.focus + 1) % n;
        if (key == KEY_UP) s.list.focus = (s.list.focus + n - 1) % n;
        if (key != KEY_ENTER) continue;
        if (s.list.focus == n - 1) return;
        if (s.list.focus < PAD_ROW_COUNT) {
            choosePadInput(p, s.list.focus);
        } else {
            PadMapping own;
            std::string problem;
            if (parsePadMapping(platformOwnPadMapping(pad.guid), own, problem))
                keepMapping(p, own, "The pad's own buttons are back.", true);
        }
        if (s.closed) return;
    }
}

// ---- the pads plugged in ----

struct PadsList {
    ControlsScreen* controls = nullptr;
    std::vector<PadInfo> pads;
    double builtAt = -1;
};

void buildPads(PadsList& l) {
    ListScreen& list = l.controls->list;
    l.pads = platformPads();
    l.builtAt = timerSeconds();
    list.title = "Pads";
    list.lines.clear();
    list.items.clear();
    list.notes.clear();
    list.lines.push_back(l.pads.empty() ? "No pad is plugged in." : "The pads plugged in:");
    for (const PadInfo& pad : l.pads) {
        const std::string drives = " (" + whomItDrives(pad) + ")";
        list.items.push_back(pad.name.substr(0, 36 - std::min<size_t>(drives.size(), 30)) + drives);
    }
    list.items.push_back("Back");
    addWrapped(list.notes, "Enter: a pad's buttons and stick. The first pad drives player 1, the second player 2.");
    if (!l.controls->said.empty()) addWrapped(list.notes, l.controls->said);
}

bool refreshPads(void* context, ListScreen&) {
    PadsList& l = *static_cast<PadsList*>(context);
    const ScreenIdle& idle = l.controls->hooks->settings.idle;
    if (idle.idle != nullptr) idle.idle(idle.context);
    if (timerSeconds() - l.builtAt < PADS_REFRESH_SECONDS) return false;
    const std::vector<std::string> items = l.controls->list.items;
    buildPads(l);
    return items != l.controls->list.items;
}

void runPadsList(ControlsScreen& s) {
    PadsList l;
    l.controls = &s;
    s.said.clear();
    s.list.focus = 0;
    for (;;) {
        ListScreen& list = s.list;
        list.firstItemRow = 0;
        list.context = &l;
        list.refresh = refreshPads;
        buildPads(l);
        const int chosen = runListScreen(list, s.scratch);
        list.refresh = nullptr;
        if (chosen == LIST_CLOSED) {
            s.closed = true;
            return;
        }
        if (chosen == LIST_BACK || chosen >= static_cast<int>(l.pads.size())) return;
        list.firstItemRow = FIRST_ROW;
        list.lines.clear();
        runPadScreen(s, l.pads[static_cast<size_t>(chosen)]);
        if (s.closed) return;
        list.focus = chosen;
    }
}

// ---- the keys ----

void buildMain(ControlsScreen& s) {
    ListScreen& list = s.list;
    list.title = "Controls";
    list.lines.clear();
    list.firstItemRow = FIRST_ROW;
    list.items = controlsScreenItems(s.settings, platformPads().size());
    if (s.adjusting) list.items[DEAD_ZONE_ROW] += ADJUSTING_MARK;
    list.notes.clear();
    addWrapped(list.notes, s.adjusting ? ADJUSTING_NOTE
                                       : "Enter: choose a new key. Changes are saved at once.");
    if (!s.said.empty()) addWrapped(list.notes, s.said);
}

void stepDeadZone(ControlsScreen& s, int direction) {
    Settings changed = s.settings;
    const int32_t now = changed.padDeadZone;
    changed.padDeadZone = std::clamp(nextMultiple(now, 5, direction), 0, 90);
    if (changed.padDeadZone != now) keep(s, changed, "");
}

// One key on the main screen; false to leave.
bool takeMainKey(ControlsScreen& s, const std::string& key) {
    if (s.adjusting) {
        if (adjustingStep(key) != 0) stepDeadZone(s, adjustingStep(key));
        else if (key == KEY_ENTER || key == KEY_ESCAPE) s.adjusting = false;
        return true;
    }
    const int focus = s.list.focus;
    if (key == KEY_ESCAPE) return false;
    if (key == KEY_TAB || key == KEY_DOWN) s.list.focus = (focus + 1) % MAIN_ROWS;
    else if (key == KEY_UP) s.list.focus = (focus + MAIN_ROWS - 1) % MAIN_ROWS;
    else if ((key == KEY_LEFT || key == KEY_RIGHT) && focus == DEAD_ZONE_ROW) stepDeadZone(s, key == KEY_RIGHT ? 1 : -1);
    if (key != KEY_ENTER) return true;
    s.said.clear();
    if (focus < KEY_ROWS) {
        chooseKey(s, focus / 4, focus % 4);
    } else if (focus == DEAD_ZONE_ROW) {
        s.adjusting = true;
    } else if (focus == PADS_ROW) {
        runPadsList(s);
        s.list.focus = PADS_ROW;
    } else if (focus == DEFAULTS_ROW) {
        Settings changed = s.settings;
        changed.keys[0] = DEFAULT_DRIVING_KEYS[0];
        changed.keys[1] = DEFAULT_DRIVING_KEYS[1];
        keep(s, changed, "Both players' keys are the defaults again.");
    } else {
        return false;
    }
    return !s.closed;
}

}  // namespace

std::vector<std::string> controlsScreenItems(const Settings& settings, size_t padCount) {
    std::vector<std::string> items;
    for (int p = 0; p < 2; ++p)
        for (int c = 0; c < 4; ++c)
            items.push_back(controlLabel(p, c) + ": " + keyNameForScancode(controlKey(settings, p, c)));
    items.push_back("Stick dead zone: " + std::to_string(settings.padDeadZone) + "%");
    items.push_back(padCount == 0 ? std::string("Pads: none plugged in")
                                  : "Pads: " + std::to_string(padCount) + " plugged in");
    items.push_back("Defaults for both players' keys");
    items.push_back("Back");
    return items;
}

std::vector<std::string> padScreenItems(const PadMapping& mapping, bool hasOwn) {
    std::vector<std::string> items;
    for (const PadRow& row : PAD_ROWS)
        items.push_back(std::string(row.label) + ": " + padSourceName(mapping.targets[row.target]));
    if (hasOwn) items.push_back("As the pad came");
    items.push_back("Back");
    return items;
}

std::string padSourceName(const PadSource& source) {
    const std::string n = std::to_string(source.index);
    switch (source.kind) {
        case PadSource::BUTTON: return "button " + n;
        case PadSource::HAT: {
            static const char* const WAYS[] = {"up", "right", "down", "left"};
            std::string ways;
            int count = 0;
            for (int bit = 0; bit < 4; ++bit)
                if ((source.hatMask >> bit & 1) != 0) {
                    ways += (ways.empty() ? "" : "+") + std::string(WAYS[bit]);
                    ++count;
                }
            // More than a diagonal (a mapping written by hand): as SDL writes it.
            return count <= 2 ? "hat " + n + " " + ways : "hat " + n + "." + std::to_string(source.hatMask);
        }
        case PadSource::AXIS:
            return "axis " + n + (source.half > 0 ? "+" : source.half < 0 ? "-" : "") +
                   (source.inverted ? " reversed" : "");
        case PadSource::NONE: break;
    }
    return "nothing";
}

bool runControlsScreen(const Settings& settings, const ControlsScreenHooks& hooks, Image* scratch) {
    ControlsScreen s;
    s.settings = settings;
    s.hooks = &hooks;
    s.scratch = scratch;
    for (;;) {
        buildMain(s);
        showListScreen(s.list, scratch);
        const std::string key = waitForScreenKey(hooks.settings.idle);
        if (key.empty()) return false;
        if (hooks.settings.current != nullptr) s.settings = hooks.settings.current(hooks.settings.context);
        if (!takeMainKey(s, s.adjusting ? key : tapAsEnter(s.list, key))) return !s.closed;
    }
}
