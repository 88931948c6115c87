// The one-line text entry field: its record, drawing, editing and the two key
// filters that decide which typed keys the menu hands to a field.
#include "menu/text_field.h"

#include <cstring>

#include "shell/base/graphics.h"
#include "shell/base/platform.h"

namespace {

// Keeps a line of text in a buffer of fixed width with a cursor in it, and draws it as a box of
// 8-pixel cells. A typed key goes through one of the two filters first and then to editTextField,
// which changes text, cursor or insert mode but draws nothing, so the field must be drawn again
// afterwards. The cursor stays between 0 and width - 1, and the byte after the last position stays
// 0.
constexpr Color WHITE = 0xFFFFFFFF;
constexpr Color BLACK = 0xFF000000;

bool isSingle(const std::string& key) { return key.size() == 1; }

// The key must not be empty, so callers test isSingle first. The cast keeps bytes above 127 from
// comparing as negative numbers.
unsigned char code(const std::string& key) { return static_cast<unsigned char>(key[0]); }

bool isEditingKey(const std::string& key) {
    return key == KEY_BACKSPACE || key == KEY_RIGHT || key == KEY_LEFT || key == KEY_INSERT ||
           key == KEY_DELETE;
}

}  // namespace

TextField* createTextField(int16_t x, int16_t y, int16_t width) {
    // A field always has at least one position, so the cursor has somewhere to be.
    if (width < 1) width = 1;
    auto* field = new TextField;
    field->fieldX = x;
    field->fieldY = y;
    field->cursor = 0;
    field->width = width;
    field->insertMode = 1;
    field->text = new char[static_cast<size_t>(width) + 1];
    // Spaces rather than zeros: whoever reads the text as a C string stops at the first 0, and
    // would miss a character typed after moving the cursor right.
    std::memset(field->text, ' ', static_cast<size_t>(width));
    field->text[width] = 0;
    return field;
}

void destroyTextField(TextField* field) {
    if (field == nullptr) return;
    delete[] field->text;
    delete field;
}

// A nonzero plain gives black text on white; 0, which the menu passes for the field in focus,
// gives white on black.
void drawTextField(const TextField* field, uint8_t plain) {
    const float x = field->fieldX;
    const float y = field->fieldY;
    const float right = static_cast<float>(field->fieldX + 8 * field->width);

    drawLine(nullptr, x, y, right, y, WHITE, SHAPE_LINE);
    drawLine(nullptr, x, y, x, y + 10, WHITE, SHAPE_LINE);
    drawLine(nullptr, right, y, right, y + 10, WHITE, SHAPE_LINE);
    drawLine(nullptr, x, y + 10, right, y + 10, WHITE, SHAPE_LINE);

    setForeground(plain ? WHITE : BLACK);
    // Rows 1 to 9, one pixel in from each side, erase the old text and leave the frame whole.
    for (int row = 1; row <= 9; ++row)
        drawLine(nullptr, x + 1, y + row, right - 1, y + row, foregroundColor(), SHAPE_LINE);

    setForeground(plain ? BLACK : WHITE);
    const std::string cursorGlyph(
        1, field->insertMode == 1 ? INSERT_CURSOR_CHAR : static_cast<char>(OVERWRITE_CURSOR_CHAR));
    for (int i = 0; i < field->width; ++i) {
        const float cellX = static_cast<float>(field->fieldX + 8 * i);
        if (i == field->cursor) drawText(nullptr, cellX, y + 1, cursorGlyph, foregroundColor());
        if (field->text[i] != 0)
            drawText(nullptr, cellX, y + 1, std::string(1, field->text[i]), foregroundColor());
    }
}

void editTextField(TextField* field, const std::string& key) {
    char* text = field->text;
    const int width = field->width;
    const int cursor = field->cursor;

    if (key == KEY_RIGHT) {
        if (cursor + 1 < width) field->cursor = static_cast<int16_t>(cursor + 1);
    } else if (key == KEY_LEFT) {
        if (cursor - 1 >= 0) field->cursor = static_cast<int16_t>(cursor - 1);
    } else if (key == KEY_BACKSPACE) {
        if (cursor >= 1) {
            // Closes the gap from the left: "abcd" with the cursor at 2 becomes "acd" with a 0 in
            // the last position and the cursor at 1.
            for (int i = cursor - 1; i <= width - 2; ++i) text[i] = text[i + 1];
            text[width - 1] = 0;
            field->cursor = static_cast<int16_t>(cursor - 1);
        }
    } else if (key == KEY_DELETE) {
        // The last position takes the terminating 0 and becomes empty.
        for (int i = cursor; i <= width - 1; ++i) text[i] = text[i + 1];
    } else if (key == KEY_INSERT) {
        field->insertMode = field->insertMode == 0 ? 1 : 0;
    } else if (isSingle(key) && code(key) >= 32 && code(key) <= 191) {
        // Shifting starts at the right end so that no character is overwritten before it is
        // copied. The last one drops out: x typed at position 1 of a full "abcd" gives "axbc".
        if (field->insertMode == 1)
            for (int i = width - 1; i >= cursor + 1; --i) text[i] = text[i - 1];
        text[cursor] = key[0];
        // At the last position the cursor stays, and further characters replace the one there.
        if (cursor + 1 < width) field->cursor = static_cast<int16_t>(cursor + 1);
    }
}

bool acceptsLapsKey(const std::string& key) {
    if (isEditingKey(key)) return true;
    return isSingle(key) && code(key) >= '0' && code(key) <= '9';
}

bool acceptsNameKey(const std::string& key) {
    if (isEditingKey(key)) return true;
    if (!isSingle(key)) return false;
    const unsigned char c = code(key);
    // The two high ranges pass the filter but are above what a field stores.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ' ||
           (c >= 193 && c <= 218) || (c >= 225 && c <= 250);
}
