// The pieces of one start-menu pass, shared by the menu loop, its benchmark
// and whoever shows a line on the canvas while the menu waits: the circuit
// thumbnails and the three fields, the line at the canvas's foot, and the
// canvas shown enlarged on the visible page.
#pragma once
#include <cstdint>
#include <string>

#include "menu/text_field.h"
#include "shell/base/graphics.h"

struct MenuFields {
    TextField* laps;
    TextField* name1;
    TextField* name2;
};

// focus: 0..3 thumbnails, 4 laps, 5 and 6 names, 7..9 the buttons.
void drawMenuItems(int16_t focus, int16_t selectedTrack, const MenuFields& fields);
// A line of white on black at the canvas's foot, fitted to its width;
// nothing for an empty line. It stands apart from what is above and below
// it: in the middle of the band between the name fields' boxes and the
// start menu's buttons (row 24), three rows of pixels clear of each (the
// font's last row is a descenders' row), and below a list screen's choices.
constexpr int MENU_STATUS_Y = 174;
void drawMenuStatusLine(const std::string& line);
// The line as it fits there: 39 characters, a longer one cut after its last
// whole word that leaves room for "..".
std::string fittedStatusLine(const std::string& line);
// Copies the 320 x 200 canvas of page 1 into `scratch` and draws it twice
// as large over page 0.
void showMenuCanvas(Image* scratch);
