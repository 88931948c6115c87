// The start menu between races: circuit thumbnails, the lap count and the two
// names, the three buttons (and "More!", the way to the program's other
// screens, when it has any), and writing the players' choice for the race.
#include "menu/menu.h"

#include <cstdint>
#include <string>

#include "menu/menu_canvas.h"
#include "menu/text_field.h"
#include "render/image_utils.h"
#include "shell/base/graphics.h"
#include "shell/base/platform.h"
#include "sim/circuits.h"

namespace {

// Runs the start menu as a loop around one focus number: 0 to 3 are the circuit thumbnails, 4 to
// 10 the fields and buttons. Each pass draws the thumbnails, fields and status line on page 1,
// shows that canvas enlarged on page 0 and waits for a key, while the idle hook may change the
// status line. The key then acts on the item in focus, moves the focus or edits a field. The frame
// and buttons are not part of a pass, so whatever changes or covers them has to draw them again.
// Hooks get the choice as a copy.
constexpr Color WHITE = 0xFFFFFFFF;
constexpr Color BLACK = 0xFF000000;

constexpr int16_t FOCUS_LAPS = 4;
constexpr int16_t FOCUS_NAME1 = 5;
constexpr int16_t FOCUS_NAME2 = 6;
constexpr int16_t FOCUS_ONE_PLAYER = 7;
constexpr int16_t FOCUS_TWO_PLAYER = 8;
constexpr int16_t FOCUS_EXIT = 9;
constexpr int16_t FOCUS_MORE = 10;

constexpr size_t STATUS_CHARACTERS = 39;

constexpr char CREDIT_LINE_1[] = "*  RAVOLTA - arcade racing for 1 or 2  *";
constexpr char CREDIT_LINE_2[] = "* by the Ravolta crew  Tab/Enter: move *";
// 40 characters of 8 pixels fill the 320-pixel canvas exactly from edge to edge.
static_assert(sizeof CREDIT_LINE_1 - 1 == 40 && sizeof CREDIT_LINE_2 - 1 == 40);

struct Button {
    int16_t focus;
    int32_t row;
    int32_t column;
    const char* label;
};
constexpr Button BUTTONS[] = {
    {FOCUS_ONE_PLAYER, 24, 6, "One player!"},
    {FOCUS_TWO_PLAYER, 24, 18, "Two player!"},
    {FOCUS_EXIT, 24, 30, "Exit!"},
    {FOCUS_MORE, 24, 36, "More!"},
};

// The boxes go down two to a column: k = 3 gives x 160 to 260 and y 66 to 116. Focus turns the box
// solid white, so the cross of a selected circuit changes to black there to stay visible.
void drawThumbnail(int16_t k, bool focused, bool selected) {
    const float x1 = static_cast<float>(60 + 100 * (k / 2));
    const float y1 = static_cast<float>(16 + 50 * (k % 2));
    const float x2 = x1 + 100;
    const float y2 = y1 + 50;
    Color cross = WHITE;
    if (focused) {
        drawLine(nullptr, x1, y1, x2, y2, WHITE, SHAPE_FILLED_BOX);
        cross = BLACK;
    } else {
        drawLine(nullptr, x1, y1, x2, y2, BLACK, SHAPE_FILLED_BOX);
        drawLine(nullptr, x1, y1, x2, y2, WHITE, SHAPE_BOX);
    }
    if (selected) {
        drawLine(nullptr, x1, y1, x2, y2, cross, SHAPE_LINE);
        drawLine(nullptr, x1, y2, x2, y1, cross, SHAPE_LINE);
    }
    drawTrackMap(nullptr, MENU_MAP_START[k].x, MENU_MAP_START[k].y, nullptr, nullptr,
                 CIRCUIT_SEGMENT_COUNTS[k], CIRCUIT_CURVES[k]);
}

// A focus on a thumbnail or field, or -1, matches no button and draws them all plain. It has to
// run after each change of focus, because drawMenuItems leaves the buttons alone.
void drawButtons(int16_t focus, bool withMore) {
    for (const Button& button : BUTTONS) {
        if (button.focus == FOCUS_MORE && !withMore) continue;
        if (focus == button.focus)
            setColors(BLACK, WHITE);
        else
            setColors(WHITE, BLACK);
        locateCursor(button.row, button.column);
        printLine(button.label);
    }
}

// What a tap picks, numbered as the focus is: the thumbnails, each field
// with its label, the buttons; a little larger than drawn, for a finger.
// In the screen's pixels, twice the canvas's.
void publishTapTargets(const MenuFields& fields, bool withMore) {
    constexpr int16_t LABEL_LEFT[] = {48, 24, 24};  // "How many laps?", the two names
    TapTarget targets[FOCUS_MORE + 1];
    int32_t count = 0;
    for (int16_t k = 0; k < CIRCUIT_COUNT; ++k) {
        const int16_t x1 = static_cast<int16_t>(60 + 100 * (k / 2)), y1 = static_cast<int16_t>(16 + 50 * (k % 2));
        targets[count++] = {static_cast<int16_t>(2 * x1), static_cast<int16_t>(2 * y1),
                            static_cast<int16_t>(2 * (x1 + 101)), static_cast<int16_t>(2 * (y1 + 51)), false};
    }
    const TextField* const inOrder[] = {fields.laps, fields.name1, fields.name2};
    for (int i = 0; i < 3; ++i) {
        const TextField& f = *inOrder[i];
        targets[count++] = {static_cast<int16_t>(2 * LABEL_LEFT[i]), static_cast<int16_t>(2 * (f.fieldY - 2)),
                            static_cast<int16_t>(2 * (f.fieldX + 8 * f.width + 1)),
                            static_cast<int16_t>(2 * (f.fieldY + 14)), true};
    }
    for (const Button& button : BUTTONS) {
        if (button.focus == FOCUS_MORE && !withMore) continue;
        const int x = 8 * button.column - 8, y = 8 * button.row - 8;
        const int width = 8 * static_cast<int>(std::char_traits<char>::length(button.label));
        targets[count++] = {static_cast<int16_t>(2 * (x - 3)), static_cast<int16_t>(2 * (y - 4)),
                            static_cast<int16_t>(2 * (x + width + 3)), static_cast<int16_t>(2 * (y + 12)), false};
    }
    platformSetTapTargets(targets, count);
}

// Leading spaces, then decimal digits up to the first other character.
int16_t readLapCount(const char* text) {
    const char* p = text;
    while (*p == ' ') ++p;
    // Stays 0 when no digit follows the spaces, and the menu starts no local race with 0 laps.
    int value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Clamping after each digit keeps the next step at 327679 or less, so a long row of digits
        // can overflow neither value nor the cast below.
        if (value > INT16_MAX) value = INT16_MAX;
    }
    return static_cast<int16_t>(value);
}

// The next typed key, or "" once the window has been closed.
std::string waitForKey(const MenuHooks& hooks, std::string& statusLine, Image* scratch) {
    for (;;) {
        std::string key = readTypedKey();
        // A key that is already there is handed out before a request to quit is looked at.
        if (!key.empty()) return key;
        if (quitRequested()) return "";
        if (hooks.idle != nullptr && hooks.idle(hooks.context, statusLine)) {
            drawMenuStatusLine(statusLine);
            showMenuCanvas(scratch);
        }
        idleWait();
    }
}

// Everything of the menu that is drawn once: the credits, the labels and the
// buttons (none in focus).
void drawMenuFrame(bool withMore) {
    // Drawing goes to page 1 while page 0 is on show, so the half-built frame is not seen until
    // showMenuCanvas copies it across.
    setPages(1, 0);
    setColors(WHITE, BLACK);
    clearScreen();
    printLine(CREDIT_LINE_1);
    locateCursor(2, 1);
    printLine(CREDIT_LINE_2);
    drawButtons(-1, withMore);
    locateCursor(17, 7);
    printLine("How many laps?");
    locateCursor(19, 4);
    printLine("Name of player #1");
    locateCursor(21, 4);
    printLine("Name of player #2");
}

// The choice as it stands: the circuit in focus of the thumbnails, the laps
// and the names typed.
MenuChoice choiceAsItStands(const MenuChoice& choice, int16_t selectedTrack, const MenuFields& fields) {
    // The hooks work from a copy, so after CANCEL the caller's circuit and names are still as they
    // were.
    MenuChoice asItStands = choice;
    selectCircuit(asItStands.settings, selectedTrack);
    asItStands.settings.lapCount = readLapCount(fields.laps->text);
    asItStands.names[0] = fields.name1->text;
    asItStands.names[1] = fields.name2->text;
    return asItStands;
}

// "Two player!" goes to the hook, when there is one, with the choice as it
// stands; LOCAL without it.
MenuOutcome askTwoPlayer(const MenuChoice& choice, int16_t selectedTrack, const MenuFields& fields,
                              const MenuHooks& hooks, std::string& statusLine) {
    if (hooks.twoPlayer == nullptr) return MenuOutcome::LOCAL;
    const MenuOutcome outcome = hooks.twoPlayer(hooks.context, choiceAsItStands(choice, selectedTrack, fields));
    // The hook may have changed what the status says. The result is not needed, since the next
    // pass of the menu loop draws the line anyway.
    if (hooks.idle != nullptr) hooks.idle(hooks.context, statusLine);
    return outcome;
}

}  // namespace

void drawMenuItems(int16_t focus, int16_t selectedTrack, const MenuFields& fields) {
    for (int16_t k = 0; k < CIRCUIT_COUNT; ++k) drawThumbnail(k, focus == k, selectedTrack == k);
    drawTextField(fields.laps, focus == FOCUS_LAPS ? 0 : 1);
    drawTextField(fields.name1, focus == FOCUS_NAME1 ? 0 : 1);
    drawTextField(fields.name2, focus == FOCUS_NAME2 ? 0 : 1);
}

std::string fittedStatusLine(const std::string& line) {
    if (line.size() <= STATUS_CHARACTERS) return line;
    const size_t room = STATUS_CHARACTERS - 2;
    // The room is 37 characters, so the text and its two dots never pass 39. A last space before
    // index 18 would waste half the line, and the cut then goes to 37.
    size_t cut = line.rfind(' ', room);
    // One long word (a host's name): cut inside it.
    if (cut == std::string::npos || cut < room / 2) cut = room;
    while (cut > 0 && (line[cut - 1] == ' ' || line[cut - 1] == ':' || line[cut - 1] == ',')) --cut;
    return line.substr(0, cut) + "..";
}

void drawMenuStatusLine(const std::string& line) {
    if (line.empty()) return;
    drawLine(nullptr, 0, MENU_STATUS_Y, 319, MENU_STATUS_Y + 7, BLACK, SHAPE_FILLED_BOX);
    drawText(nullptr, 8, MENU_STATUS_Y, fittedStatusLine(line), WHITE);
}

void showMenuCanvas(Image* scratch) {
    grabRegion(0, 0, 319, 199, scratch);
    setPages(0, 0);
    zoomBlit(0, 0, scratch, 2);
    // Callers go on drawing on the canvas after this, so page 1 has to be the drawing page again.
    setPages(1, 0);
}

int runMenu(MenuChoice& choice, Image* scratch, const MenuHooks& hooks) {
    const bool withMore = hooks.more != nullptr;
    const int16_t lastFocus = withMore ? FOCUS_MORE : FOCUS_EXIT;
    MenuFields fields{createTextField(168, 128, 2), createTextField(168, 144, 15),
                      createTextField(168, 160, 15)};
    drawMenuFrame(withMore);

    int16_t focus = 0;
    int16_t selectedTrack = 0;
    int result = 1;
    std::string statusLine;
    if (hooks.idle != nullptr) hooks.idle(hooks.context, statusLine);
    RaceSettings& settings = choice.settings;

    for (;;) {
        drawMenuItems(focus, selectedTrack, fields);
        drawMenuStatusLine(statusLine);
        showMenuCanvas(scratch);
        publishTapTargets(fields, withMore);

        std::string key = waitForKey(hooks, statusLine, scratch);
        if (key.empty()) {
            result = 0;
            break;
        }
        // A tap puts the focus on what it picked; on a field that is all
        // (the keys typed next go to it), elsewhere it acts as Enter there.
        const int32_t tapped = tappedTarget(key);
        if (tapped >= 0 && tapped <= lastFocus) {
            focus = static_cast<int16_t>(tapped);
            drawButtons(focus, withMore);
            if (focus >= FOCUS_LAPS && focus <= FOCUS_NAME2) continue;
            key = KEY_ENTER;
        }

        if (key == KEY_ENTER) {
            if (focus <= 3) {
                selectedTrack = focus;
            } else if (focus == FOCUS_ONE_PLAYER || focus == FOCUS_TWO_PLAYER) {
                settings.playerCount = static_cast<int16_t>(focus - 6);
                settings.lapCount = readLapCount(fields.laps->text);
                const MenuOutcome outcome =
                    focus == FOCUS_TWO_PLAYER ? askTwoPlayer(choice, selectedTrack, fields, hooks, statusLine)
                                              : MenuOutcome::LOCAL;
                if (outcome == MenuOutcome::START || outcome == MenuOutcome::QUIT) {
                    result = outcome == MenuOutcome::START ? 1 : 0;
                    break;
                }
                if (outcome == MenuOutcome::LOCAL && settings.lapCount > 0) break;
            } else if (focus == FOCUS_EXIT) {
                result = 0;
                break;
            } else if (focus == FOCUS_MORE) {
                const MenuOutcome outcome = hooks.more(hooks.context, choiceAsItStands(choice, selectedTrack, fields));
                if (outcome == MenuOutcome::START || outcome == MenuOutcome::QUIT) {
                    result = outcome == MenuOutcome::START ? 1 : 0;
                    break;
                }
                // Back from the other screens: the menu as it was, "More!" in focus.
                drawMenuFrame(withMore);
                if (hooks.idle != nullptr) hooks.idle(hooks.context, statusLine);
                drawButtons(focus, withMore);
                continue;
            }
        }

        if (key == KEY_TAB || key == KEY_ENTER) {
            focus = focus == lastFocus ? 0 : static_cast<int16_t>(focus + 1);
            drawButtons(focus, withMore);
        } else if (focus == FOCUS_LAPS) {
            if (acceptsLapsKey(key)) editTextField(fields.laps, key);
        } else if (focus == FOCUS_NAME1 || focus == FOCUS_NAME2) {
            if (acceptsNameKey(key))
                editTextField(focus == FOCUS_NAME1 ? fields.name1 : fields.name2, key);
        }

        showMenuCanvas(scratch);
    }

    platformSetTapTargets(nullptr, 0);
    selectCircuit(settings, selectedTrack);
    choice.names[0] = std::string(fields.name1->text);
    choice.names[1] = std::string(fields.name2->text);

    destroyTextField(fields.laps);
    destroyTextField(fields.name1);
    destroyTextField(fields.name2);

    setPages(1, 0);
    setColors(WHITE, BLACK);
    return result;
}
