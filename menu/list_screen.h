// A screen of the menu's kind for what lies beyond the start menu: a title,
// a few lines of text, and a list of choices, on the menu's canvas in the
// 8 x 8 font, chosen with Tab, the arrows and Enter, left with Escape.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "shell/base/graphics.h"

struct ListScreen {
    std::string title;
    std::vector<std::string> lines;  // what the screen says, above the choices
    std::vector<std::string> items;  // the choices
    int focus = 0;
    std::string footer;  // a line at the foot (a status), "" for none
    // The text row of the first choice; 0 for the usual place, under the
    // lines. A long list starts higher and has its notes below it.
    int firstItemRow = 0;
    std::vector<std::string> notes;  // what the screen says below the choices
    // While the screen waits for a key: may change the screen (lines,
    // items, footer) and returns true when it did, so it is drawn again.
    void* context = nullptr;
    bool (*refresh)(void* context, ListScreen& screen) = nullptr;
    // A key the list itself does not take (all but Tab, Up, Down, Enter and
    // Escape): true when it changed the screen.
    bool (*otherKey)(void* context, ListScreen& screen, const std::string& key) = nullptr;
};

// How many characters a line of the screen holds (its lines and notes), and
// how many a choice shows (a longer one is cut).
constexpr int LIST_LINE_CHARACTERS = 38;
constexpr int LIST_ITEM_CHARACTERS = 37;
// Words wrapped into lines of the screen's width.
std::vector<std::string> wrappedLines(const std::string& text);

constexpr int LIST_BACK = -1;    // Escape
constexpr int LIST_CLOSED = -2;  // the window was closed

// The index of the choice taken with Enter, LIST_BACK or LIST_CLOSED.
// `scratch` (320 x 200) holds the canvas while it is shown enlarged.
int runListScreen(ListScreen& screen, Image* scratch);
// Draws the screen as it stands onto the canvas and shows it.
void showListScreen(const ListScreen& screen, Image* scratch);

// What a screen keeps going while it waits for a key (the program's
// services: F12, the connection); none for nothing.
struct ScreenIdle {
    void* context = nullptr;
    void (*idle)(void* context) = nullptr;
};
// The next typed key, `idle` kept going meanwhile; "" once the window is closed.
std::string waitForScreenKey(const ScreenIdle& idle);

// A line typed into a field of `width` characters under the screen's title
// and lines (at the canvas's row `fieldY` when given), starting from
// `text`: Enter takes it (possibly empty), Escape leaves it as it was. Keys
// go in when `accepts` takes them. False when not taken; `closed` when the
// window was closed meanwhile.
bool enterLine(const ListScreen& screen, int16_t width, bool (*accepts)(const std::string& key),
               std::string& text, const ScreenIdle& idle, Image* scratch, bool& closed, int16_t fieldY = -1);
// The keys of a server's name or address: anything printable but a space.
bool acceptsServerKey(const std::string& key);

// A key for a screen that reads its own keys: a tap on one of its choices
// puts the focus there and is Enter; any other key is itself.
std::string tapAsEnter(ListScreen& screen, const std::string& key);

// A screen's number changed in place: Enter takes the row, then Up or
// Right (+1) and Down, Tab or Left (-1) step it, as keys and a pad type
// them, and Enter or Escape are done. The row shows the mark meanwhile.
constexpr char ADJUSTING_MARK[] = " \x12";
constexpr char ADJUSTING_NOTE[] = "Up and Down change it; Enter: done.";
int adjustingStep(const std::string& key);
// The next multiple of `step` above `value` (direction +1) or below it (-1).
int32_t nextMultiple(int32_t value, int32_t step, int direction);
