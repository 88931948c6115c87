// A screen of the menu's kind for what lies beyond the start menu: a title,
// a few lines of text, and a list of choices, on the menu's canvas in the
// 8 x 8 font, chosen with Tab, the arrows and Enter, left with Escape.
#pragma once
#include <string>
#include <vector>

#include "shell/base/graphics.h"

struct ListScreen {
    std::string title;
    std::vector<std::string> lines;  // what the screen says, above the choices
    std::vector<std::string> items;  // the choices
    int focus = 0;
    std::string footer;  // a line at the foot (a status), "" for none
    // While the screen waits for a key: may change the screen (lines,
    // items, footer) and returns true when it did, so it is drawn again.
    void* context = nullptr;
    bool (*refresh)(void* context, ListScreen& screen) = nullptr;
};

constexpr int LIST_BACK = -1;    // Escape
constexpr int LIST_CLOSED = -2;  // the window was closed

// The index of the choice taken with Enter, LIST_BACK or LIST_CLOSED.
// `scratch` (320 x 200) holds the canvas while it is shown enlarged.
int runListScreen(ListScreen& screen, Image* scratch);
// Draws the screen as it stands onto the canvas and shows it.
void showListScreen(const ListScreen& screen, Image* scratch);
