// The list screen: drawn whole on the canvas of page 1 whenever something
// changes, the choice in focus in inverse colours as the menu's buttons are.
#include "menu/list_screen.h"

#include <algorithm>

#include "menu/menu_canvas.h"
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

void printAt(int row, int column, const std::string& text) {
    locateCursor(row, column);
    printLine(text.substr(0, static_cast<size_t>(COLUMNS - column + 1)));
}

int centred(const std::string& text) {
    const int n = static_cast<int>(text.size());
    return n >= COLUMNS ? 1 : 1 + (COLUMNS - n) / 2;
}

}  // namespace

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
    row = std::max(row + 1, FIRST_ITEM_ROW);
    // A tap picks a choice by its whole row, the canvas's width.
    TapTarget targets[MOST_TAP_TARGETS];
    int32_t count = 0;
    for (int i = 0; i < static_cast<int>(screen.items.size()) && row < HINT_ROW - 2; ++i, ++row) {
        if (count < MOST_TAP_TARGETS)
            targets[count++] = {0, static_cast<int16_t>(16 * (row - 1)), 640, static_cast<int16_t>(16 * row), false};
        if (i == screen.focus)
            setColors(BLACK, WHITE);
        else
            setColors(WHITE, BLACK);
        printAt(row, 4, screen.items[static_cast<size_t>(i)]);
    }
    setColors(WHITE, BLACK);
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
        else
            continue;
        showListScreen(screen, scratch);
    }
}
