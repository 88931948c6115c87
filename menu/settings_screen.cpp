// The Settings screen: a table of its rows (what each shows, how Left, Right
// and Enter change it), the screen's own key loop (a list screen's, with a
// row's number changed by Up and Down while it is taken), and the entry of
// a server's name on a screen of its own.
#include "menu/settings_screen.h"

#include <algorithm>

#include "shell/base/platform.h"
#include "sound/blip_sound.h"

namespace {

constexpr int FIRST_ROW = 4;
constexpr int16_t SERVER_FIELD_WIDTH = 36;
constexpr char USAGE[] = "Enter, Left or Right changes a setting; it is saved at once.";

enum class Kind { TOGGLE, NUMBER, SERVER, BACK };

struct Row {
    Kind kind;
    const char* key;  // the setting's key in the file
    // The row as shown.
    std::string (*show)(const Settings& s);
    // A step of a number or a toggle, in the direction given (+1 or -1).
    void (*step)(Settings& s, int direction);
    const char* prompt;  // SERVER: what the entry screen asks, under its title
    const char* title;   // SERVER
};

std::string blocks(int filled, int total) {
    return std::string(static_cast<size_t>(filled), '\xfe') + std::string(static_cast<size_t>(total - filled), '\xfa');
}

std::string serverShown(const char* label, const std::string& value) {
    const std::string shown = value.empty() ? "none" : value;
    const std::string line = std::string(label) + shown;
    const auto most = static_cast<size_t>(LIST_ITEM_CHARACTERS);
    return line.size() <= most ? line : line.substr(0, most - 2) + "..";
}

const Row ROWS[] = {
    {Kind::TOGGLE, "fullscreen",
     [](const Settings& s) { return std::string("Screen: ") + (s.fullScreen ? "full screen" : "a window"); },
     [](Settings& s, int) { s.fullScreen = !s.fullScreen; }, nullptr, nullptr},
    {Kind::NUMBER, "window_scale",
     [](const Settings& s) {
         if (s.windowScale == 0) return std::string("Window size: largest that fits");
         const int height = s.classicShape ? 480 : 400;
         return "Window size: " + std::to_string(s.windowScale) + "x, " + std::to_string(640 * s.windowScale) +
                " x " + std::to_string(height * s.windowScale);
     },
     [](Settings& s, int d) { s.windowScale = std::clamp(s.windowScale + d, 0, 8); }, nullptr, nullptr},
    {Kind::TOGGLE, "picture_shape",
     [](const Settings& s) { return std::string("Picture shape: ") + (s.classicShape ? "4:3" : "square"); },
     [](Settings& s, int) { s.classicShape = !s.classicShape; }, nullptr, nullptr},
    {Kind::NUMBER, "volume",
     [](const Settings& s) {
         const std::string n = std::to_string(s.volume);
         return "Volume: " + std::string(4 - n.size(), ' ') + n + " " + blocks(s.volume / 10, 10);
     },
     [](Settings& s, int d) { s.volume = std::clamp(nextMultiple(s.volume, 10, d), 0, 100); },
     nullptr, nullptr},
    {Kind::TOGGLE, "mute", [](const Settings& s) { return std::string("Sound: ") + (s.mute ? "muted" : "on"); },
     [](Settings& s, int) { s.mute = !s.mute; }, nullptr, nullptr},
    {Kind::SERVER, "online_server",
     [](const Settings& s) { return serverShown("Online server: ", s.onlineServer); }, nullptr,
     "The rendezvous server for join codes, HOST or HOST:PORT; nothing for none.", "Online server"},
    {Kind::SERVER, "board_server",
     [](const Settings& s) { return serverShown("Board server: ", s.boardServer); }, nullptr,
     "The server of the boards of laps, an http:// or https:// URL; nothing for none.", "Board server"},
    {Kind::BACK, nullptr, [](const Settings&) { return std::string("Back"); }, nullptr, nullptr, nullptr},
};
constexpr int ROW_COUNT = sizeof ROWS / sizeof ROWS[0];

struct SettingsScreen {
    Settings settings;
    const SettingsScreenHooks* hooks = nullptr;
    ListScreen list;
    bool adjusting = false;  // a number row takes Up and Down
    std::string said;        // what the last change brought, "" for nothing
};

void build(SettingsScreen& s) {
    s.list.items = settingsScreenItems(s.settings);
    if (s.adjusting) s.list.items[static_cast<size_t>(s.list.focus)] += ADJUSTING_MARK;
    s.list.notes = wrappedLines(s.adjusting ? ADJUSTING_NOTE : USAGE);
    // A server's name too long for its row is shown whole below.
    const Row& row = ROWS[s.list.focus];
    const std::string value = row.kind == Kind::SERVER ? settingValueText(s.settings, row.key) : "";
    if (s.list.items[static_cast<size_t>(s.list.focus)].find(value) == std::string::npos)
        for (const std::string& line : wrappedLines(std::string(row.title) + ": " + value)) s.list.notes.push_back(line);
    if (!s.said.empty())
        for (const std::string& line : wrappedLines(s.said)) s.list.notes.push_back(line);
}

// Applies and keeps the changed settings; the volume is heard at once.
void change(SettingsScreen& s, const Settings& changed) {
    const bool heard = changed.volume != s.settings.volume || (s.settings.mute && !changed.mute);
    s.settings = changed;
    const std::string problem = s.hooks->change != nullptr ? s.hooks->change(s.hooks->context, changed) : "";
    s.said = problem.empty() ? "" : "Not saved: " + problem + ". The change holds until the game ends.";
    if (heard && !changed.mute) playBlipSound();
}

void stepRow(SettingsScreen& s, const Row& row, int direction) {
    if (row.step == nullptr) return;
    Settings changed = s.settings;
    row.step(changed, direction);
    if (settingValueText(changed, row.key) != settingValueText(s.settings, row.key)) change(s, changed);
}

// A server's name typed on a screen of its own; a value the setting does
// not take is said and changes nothing.
bool enterServer(SettingsScreen& s, const Row& row, Image* scratch) {
    ListScreen entry;
    entry.title = row.title;
    entry.lines = wrappedLines(row.prompt);
    entry.footer = "Enter: take it   Esc: keep it";
    std::string text = settingValueText(s.settings, row.key);
    if (text.size() > static_cast<size_t>(SERVER_FIELD_WIDTH)) text.clear();
    bool closed = false;
    if (!enterLine(entry, SERVER_FIELD_WIDTH, acceptsServerKey, text, s.hooks->idle, scratch, closed)) return !closed;
    Settings changed = s.settings;
    std::string expected;
    if (!setSettingFromText(changed, row.key, text, expected))
        s.said = std::string(1, '\'').append(text).append("' is not ").append(expected).append(": kept as it was.");
    else if (settingValueText(changed, row.key) != settingValueText(s.settings, row.key))
        change(s, changed);
    return true;
}

// One key; false to leave the screen.
bool takeKey(SettingsScreen& s, const std::string& key, Image* scratch, bool& closed) {
    const Row& row = ROWS[s.list.focus];
    if (s.adjusting) {
        if (adjustingStep(key) != 0) stepRow(s, row, adjustingStep(key));
        else if (key == KEY_ENTER || key == KEY_ESCAPE) s.adjusting = false;
        return true;
    }
    if (key == KEY_ESCAPE) return false;
    if (key == KEY_TAB || key == KEY_DOWN) {
        s.list.focus = (s.list.focus + 1) % ROW_COUNT;
    } else if (key == KEY_UP) {
        s.list.focus = (s.list.focus + ROW_COUNT - 1) % ROW_COUNT;
    } else if (key == KEY_LEFT || key == KEY_RIGHT) {
        stepRow(s, row, key == KEY_RIGHT ? 1 : -1);
    } else if (key == KEY_ENTER) {
        switch (row.kind) {
            case Kind::TOGGLE: stepRow(s, row, 1); break;
            case Kind::NUMBER: s.adjusting = true; break;
            case Kind::SERVER: closed = !enterServer(s, row, scratch); return !closed;
            case Kind::BACK: return false;
        }
    }
    return true;
}

}  // namespace

std::vector<std::string> settingsScreenItems(const Settings& settings) {
    std::vector<std::string> items;
    for (const Row& row : ROWS) items.push_back(row.show(settings));
    return items;
}

bool runSettingsScreen(const Settings& settings, const SettingsScreenHooks& hooks, Image* scratch) {
    SettingsScreen s;
    s.settings = settings;
    s.hooks = &hooks;
    s.list.title = "Settings";
    s.list.firstItemRow = FIRST_ROW;
    bool closed = false;
    for (;;) {
        build(s);
        showListScreen(s.list, scratch);
        const std::string key = waitForScreenKey(hooks.idle);
        if (key.empty()) {
            closed = true;
            break;
        }
        if (hooks.current != nullptr) s.settings = hooks.current(hooks.context);
        if (!takeKey(s, s.adjusting ? key : tapAsEnter(s.list, key), scratch, closed)) break;
    }
    // The blip must not hold up the engine sound of a race that starts next.
    PlaySoundA(nullptr, nullptr, SND_SYNC);
    return !closed;
}
