// The list screen: drawn whole on the canvas of page 1 whenever something
// changes, the choice in focus in inverse colours as the menu's buttons are,
// and the wrapping of its lines.
#include "menu/list_screen.h"

#include <algorithm>

#include "menu/menu_canvas.h"
#include "menu/text_field.h"
#include "shell/base/platform.h"

namespace {

constexpr Color WHITE = 0xFFFFFFFF;
constexpr Color BLACK = 0xFF000000;
constexpr int COLUMNS = 40;
constexpr int TITLE_ROW = 2;
constexpr int FIRST_LINE_ROW = 4;
constexpr int FIRST_ITEM_ROW = 12;
constexpr int HINT_ROW = 25;
constexpr char HINT[] = "Tab/Up/Down: choose Enter: go Esc: back";
static_assert(sizeof HINT - 1 <= COLUMNS);

// Columns count from 1, so text at column 4 has room for 40 - 4 + 1 = 37 characters; the rest is
// cut off.
void printAt(int row, int column, const std::string& text) {
    locateCursor(row, column);
    printLine(text.substr(0, static_cast<size_t>(COLUMNS - column + 1)));
}

// A 10-character text starts at 1 + 30 / 2 = 16. Text that fills or exceeds the row starts at
// column 1, and printAt trims it.
int centred(const std::string& text) {
    const int n = static_cast<int>(text.size());
    return n >= COLUMNS ? 1 : 1 + (COLUMNS - n) / 2;
}

}  // namespace

std::vector<std::string> wrappedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string rest = text;
    const auto width = static_cast<size_t>(LIST_LINE_CHARACTERS);
    while (rest.size() > width) {
        size_t cut = rest.rfind(' ', width);
        if (cut == std::string::npos || cut == 0) cut = width;
        lines.push_back(rest.substr(0, cut));
        rest = rest.substr(cut + (rest[cut] == ' ' ? 1 : 0));
    }
    if (!rest.empty()) lines.push_back(rest);
    return lines;
}

void showListScreen(const ListScreen& screen, Image* scratch) {
    setPages(1, 0);
    setColors(WHITE, BLACK);
    clearScreen();
    printAt(TITLE_ROW, centred(screen.title), screen.title);
    int row = FIRST_LINE_ROW;
    for (const std::string& line : screen.lines) {
        if (row >= FIRST_ITEM_ROW - 1) break;
        printAt(row++, 2, line);
    }
    row = screen.firstItemRow > 0 ? screen.firstItemRow : std::max(row + 1, FIRST_ITEM_ROW);
    // The choices end half a row clear of the status line at the foot (a
    // row's foot is at 8 x row); a tap picks a choice by its whole row, the
    // canvas's width.
    TapTarget targets[MOST_TAP_TARGETS];
    int32_t count = 0;
    for (int i = 0; i < static_cast<int>(screen.items.size()) && 8 * row + 4 <= MENU_STATUS_Y; ++i, ++row) {
        if (count < MOST_TAP_TARGETS)
            targets[count++] = {0, static_cast<int16_t>(16 * (row - 1)), 640, static_cast<int16_t>(16 * row), false};
        if (i == screen.focus)
            setColors(BLACK, WHITE);
        else
            setColors(WHITE, BLACK);
        printAt(row, 4, screen.items[static_cast<size_t>(i)]);
    }
    setColors(WHITE, BLACK);
    ++row;
    for (const std::string& note : screen.notes) {
        if (row >= HINT_ROW - 2) break;
        printAt(row++, 2, note);
    }
    drawMenuStatusLine(screen.footer);
    printAt(HINT_ROW, centred(HINT), HINT);
    showMenuCanvas(scratch);
    platformSetTapTargets(targets, count);
}

int runListScreen(ListScreen& screen, Image* scratch) {
    const int count = static_cast<int>(screen.items.size());
    if (screen.focus < 0 || screen.focus >= count) screen.focus = 0;
    showListScreen(screen, scratch);
    for (;;) {
        const std::string key = readTypedKey();
        if (key.empty()) {
            if (quitRequested()) return LIST_CLOSED;
            if (screen.refresh != nullptr && screen.refresh(screen.context, screen)) {
                if (screen.focus >= static_cast<int>(screen.items.size())) screen.focus = 0;
                showListScreen(screen, scratch);
            }
            idleWait();
            continue;
        }
        const int n = static_cast<int>(screen.items.size());
        if (key == KEY_ESCAPE) return LIST_BACK;
        const int32_t tapped = tappedTarget(key);
        if (tapped >= 0 && tapped < n) return screen.focus = tapped;
        if (key == KEY_ENTER && n > 0) return screen.focus;
        if (n == 0) continue;
        if (key == KEY_TAB || key == KEY_DOWN)
            screen.focus = (screen.focus + 1) % n;
        else if (key == KEY_UP)
            screen.focus = (screen.focus + n - 1) % n;
        else if (screen.otherKey == nullptr || !screen.otherKey(screen.context, screen, key))
            continue;
        if (screen.focus >= static_cast<int>(screen.items.size())) screen.focus = 0;
        showListScreen(screen, scratch);
    }
}

std::string waitForScreenKey(const ScreenIdle& idle) {
    for (;;) {
        std::string key = readTypedKey();
        if (!key.empty()) return key;
        if (quitRequested()) return "";
        if (idle.idle != nullptr) idle.idle(idle.context);
        idleWait();
    }
}

bool acceptsServerKey(const std::string& key) {
    if (key == KEY_BACKSPACE || key == KEY_RIGHT || key == KEY_LEFT || key == KEY_INSERT || key == KEY_DELETE)
        return true;
    return key.size() == 1 && static_cast<unsigned char>(key[0]) > ' ' && static_cast<unsigned char>(key[0]) < 0x7F;
}

bool enterLine(const ListScreen& screen, int16_t width, bool (*accepts)(const std::string& key),
               std::string& text, const ScreenIdle& idle, Image* scratch, bool& closed, int16_t fieldY) {
    // Under the lines, where the choices would be.
    const auto below = static_cast<int16_t>(8 * (FIRST_LINE_ROW + screen.lines.size()) + 8);
    TextField* field = createTextField(16, fieldY >= 0 ? fieldY : below, width);
    for (size_t i = 0; i < text.size() && i < static_cast<size_t>(width); ++i) editTextField(field, text.substr(i, 1));
    field->cursor = static_cast<int16_t>(std::min<size_t>(text.size(), static_cast<size_t>(width - 1)));
    bool taken = false;
    closed = false;
    for (bool redraw = true;;) {
        if (redraw) {
            showListScreen(screen, scratch);
            drawTextField(field, 0);
            showMenuCanvas(scratch);
        }
        const std::string key = waitForScreenKey(idle);
        if (key.empty()) {
            closed = true;
            break;
        }
        if (key == KEY_ESCAPE) break;
        if (key == KEY_ENTER) {
            const std::string typed(field->text);
            const size_t end = typed.find_last_not_of(' ');
            text = end == std::string::npos ? std::string() : typed.substr(0, end + 1);
            taken = true;
            break;
        }
        redraw = accepts(key);
        if (redraw) editTextField(field, key);
    }
    destroyTextField(field);
    return taken;
}

int adjustingStep(const std::string& key) {
    if (key == KEY_UP || key == KEY_RIGHT) return 1;
    if (key == KEY_DOWN || key == KEY_TAB || key == KEY_LEFT) return -1;
    return 0;
}

int32_t nextMultiple(int32_t value, int32_t step, int direction) {
    return direction > 0 ? (value / step + 1) * step : (value + step - 1) / step * step - step;
}

std::string tapAsEnter(ListScreen& screen, const std::string& key) {
    const int32_t tapped = tappedTarget(key);
    if (tapped < 0 || tapped >= static_cast<int32_t>(screen.items.size())) return key;
    screen.focus = tapped;
    return KEY_ENTER;
}
