// The pieces of one start-menu pass, shared by the menu loop and its
// benchmark: drawing the circuit thumbnails and the three fields onto the
// canvas, and showing the canvas enlarged on the visible page.
#pragma once
#include <cstdint>

#include "menu/text_field.h"

struct MenuFields {
    TextField* laps;
    TextField* name1;
    TextField* name2;
};

// focus: 0..3 thumbnails, 4 laps, 5 and 6 names, 7..9 the buttons.
void drawMenuItems(int16_t focus, int16_t selectedTrack, const MenuFields& fields);
// Copies the 320 x 200 canvas of page 1 into groundLayer and draws it twice
// as large over page 0.
void showMenuCanvas();
