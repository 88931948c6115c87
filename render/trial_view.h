// What a time trial adds to the single view: the ghost car, drawn see-through
// where a rival would stand, and the lap notes under the heads-up display
// (the best lap raced, the last lap's time, the latest split), in its font
// and ink with the differences coloured.
#pragma once
#include <string>

#include "shell/base/graphics.h"
#include "sim/race.h"

// The raced lap, the last lap, the latest split, and the board's news
// (empty without a board, so that nothing else changes).
constexpr int TRIAL_NOTE_LINES = 4;
constexpr Color TRIAL_INK = 0xFF000000;     // the heads-up display's
constexpr Color TRIAL_SLOWER = 0xFFD00000;  // a difference that loses time
constexpr Color TRIAL_FASTER = 0xFF00A000;  // one that gains it
// How much of the ghost shows over what lies behind it (the blend's alpha).
constexpr int32_t GHOST_ALPHA = 140;

// One line of notes: text in the display's ink, then a difference in its colour.
struct TrialNote {
    std::string text;
    std::string difference;
    Color differenceColour = TRIAL_INK;
};

struct TrialView {
    const CarState* ghost = nullptr;  // none while no ghost is on the circuit
    Image* ghostSprite = nullptr;     // its sprite, with its own tyre marks
    Image* ghostLayer = nullptr;      // 320 x 200 scratch the ghost is drawn on before the blend
    TrialNote notes[TRIAL_NOTE_LINES];
};

// Where a rival seen from `car` would be drawn, the ghost's sprite blended
// over the view; nothing when it is out of sight.
void drawGhostCar(const RaceSettings& settings, const CarState& car, const TrialView& trial, Image* view);
// The notes, one line every ten rows below the fuel gauge.
void drawTrialNotes(const TrialView& trial, Image* view);
