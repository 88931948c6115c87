// Text entry field: editing, the two key filters and the drawn box.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "menu/text_field.h"
#include "shell/base/graphics.h"
#include "shell/base/platform.h"

namespace {

// Exercises the text entry field without the rest of the menu. Fields are built directly in a
// known state, keys go through editTextField, and the stored positions, cursor and mode are
// compared with the expected ones. The two key filters are checked on their own, without a field.
// The drawing tests paint a field on a page of known colour and compare it pixel by pixel with a
// picture rebuilt from the font and the field's own state. Tests that create a field also destroy
// it.
constexpr Color WHITE = 0xFFFFFFFF;
constexpr Color BLACK = 0xFF000000;

// Makes a one-byte key from a character code. Codes above 127 may turn negative as a char but keep
// their byte, so key1(191) holds the byte 0xBF.
std::string key1(int code) { return std::string(1, static_cast<char>(code)); }

// The field's positions as bytes, 0s included, without the terminator.
std::string positions(const TextField* field) { return std::string(field->text, field->width); }

// Builds a field in the middle of an edit by writing its members directly. The content must not be
// longer than width, as the copy has no check of its own; shorter content would leave the created
// spaces behind it.
TextField* fieldWith(int16_t width, const std::string& content, int16_t cursor, int16_t insertMode) {
    TextField* field = createTextField(0, 0, width);
    // Copying by size rather than as a C string carries 0 bytes inside the content across.
    std::memcpy(field->text, content.data(), content.size());
    field->cursor = cursor;
    field->insertMode = insertMode;
    return field;
}

TEST(TextField, CreatedAsSpacesWithCursorAtStartInInsertMode) {
    TextField* field = createTextField(168, 144, 15);
    EXPECT_EQ(field->fieldX, 168);
    EXPECT_EQ(field->fieldY, 144);
    EXPECT_EQ(field->width, 15);
    EXPECT_EQ(field->cursor, 0);
    EXPECT_EQ(field->insertMode, 1);
    EXPECT_EQ(positions(field), std::string(15, ' '));
    // The terminator sits one past the last position, so the buffer holds at least width + 1
    // characters.
    EXPECT_EQ(field->text[15], 0);
    destroyTextField(field);
    // Destroying a null field has no result to compare; the test only has to get through the call.
    destroyTextField(nullptr);
}

// One editing run: the state before, the keys in order, and the state after. The before and after
// texts are as long as width, since positions() returns exactly that many bytes.
struct EditCase {
    const char* what;
    int16_t width;
    std::string before;
    int16_t cursor;
    int16_t insertMode;
    std::vector<std::string> keys;
    std::string after;
    int16_t cursorAfter;
};

const std::string SP13(13, ' '), SP12(12, ' '), SP11(11, ' ');
// Built by count, because a "\0" literal converted to a string would come out empty.
const std::string NUL(1, '\0');

// Inserting x at 1 in "ABC" moves B and C right, drops the last space and leaves the cursor at 2.
// Backspace at 2 in "ABCD" removes B, pulls the rest left and puts a 0, not a space, in the last
// position. The cursor stops at width - 1, so with width 2 a "5" typed at 1 is overwritten by the
// "6" after it.
const EditCase EDIT_CASES[] = {
    {"A then B into a fresh field", 15, std::string(15, ' '), 0, 1, {"A", "B"}, "AB" + SP13, 2},
    {"insert x at 1", 15, "ABC" + SP12, 1, 1, {"x"}, "AxBC" + SP11, 2},
    {"overwrite x at 1", 15, "ABC" + SP12, 1, 0, {"x"}, "AxC" + SP12, 2},
    {"backspace at 2", 15, "ABCD" + SP11, 2, 1, {KEY_BACKSPACE}, "ACD" + SP11 + NUL, 1},
    {"delete at 0", 15, "ABCD" + SP11, 0, 1, {KEY_DELETE}, "BCD" + SP11 + NUL, 0},
    {"backspace at 0", 4, "ABCD", 0, 1, {KEY_BACKSPACE}, "ABCD", 0},
    {"left at 0", 4, "ABCD", 0, 1, {KEY_LEFT}, "ABCD", 0},
    {"right on the last position", 4, "ABCD", 3, 1, {KEY_RIGHT}, "ABCD", 3},
    {"right then left", 4, "ABCD", 1, 1, {KEY_RIGHT, KEY_RIGHT, KEY_LEFT}, "ABCD", 2},
    {"typing into the last position, then again", 2, "  ", 1, 0, {"5", "6"}, " 6", 1},
    {"insert on the last position shifts nothing", 3, "abc", 2, 1, {"x"}, "abx", 2},
    {"delete on the last position empties it", 3, "abc", 2, 1, {KEY_DELETE}, "ab" + NUL, 2},
    {"typing fills the emptied position", 3, "ab" + NUL, 2, 0, {"c"}, "abc", 2},
    {"insert toggles to overwrite", 4, "ABCD", 1, 1, {KEY_INSERT, "x"}, "AxCD", 2},
    {"codes 32 and 191 are stored", 3, "...", 0, 0, {" ", key1(191)}, std::string(" ") + key1(191) + ".", 2},
    {"codes above 191 and below 32 are not", 3, "...", 0, 1,
     {key1(192), key1(209), key1(220), key1(255), KEY_TAB, KEY_ENTER, KEY_ESCAPE, key1(31)}, "...", 0},
    {"other 2-character keys", 3, "...", 1, 1, {KEY_UP, KEY_DOWN, "\xffG", "ab"}, "...", 1},
    {"empty key", 3, "...", 1, 1, {""}, "...", 1},
};

TEST(TextField, EditsApplyEachKeyToPositionsAndCursor) {
    for (const EditCase& c : EDIT_CASES) {
        // Names the row in failure messages, since all rows share the same checks.
        SCOPED_TRACE(c.what);
        TextField* field = fieldWith(c.width, c.before, c.cursor, c.insertMode);
        for (const std::string& key : c.keys) editTextField(field, key);
        EXPECT_EQ(positions(field), c.after);
        EXPECT_EQ(field->cursor, c.cursorAfter);
        // Shifting in either direction must not disturb the terminator behind the last position.
        EXPECT_EQ(field->text[field->width], 0);
        destroyTextField(field);
    }
}

TEST(TextField, InsertKeyTogglesTheMode) {
    TextField* field = createTextField(0, 0, 2);
    editTextField(field, KEY_INSERT);
    EXPECT_EQ(field->insertMode, 0);
    editTextField(field, KEY_INSERT);
    EXPECT_EQ(field->insertMode, 1);
    destroyTextField(field);
}

TEST(TextField, DeletingTheLastPositionShortensTheZeroTerminatedText) {
    TextField* field = fieldWith(15, std::string(15, 'A'), 14, 1);
    editTextField(field, KEY_DELETE);
    // The field is full of letters, so the 0 that delete writes at position 14 is the first one
    // strlen meets: 15 becomes 14.
    EXPECT_EQ(std::strlen(field->text), 14u);
    destroyTextField(field);
}

TEST(TextField, KeyFilters) {
    const std::vector<std::string> editing = {KEY_BACKSPACE, KEY_RIGHT, KEY_LEFT, KEY_INSERT,
                                              KEY_DELETE};
    for (const std::string& key : editing) {
        EXPECT_TRUE(acceptsLapsKey(key));
        EXPECT_TRUE(acceptsNameKey(key));
    }
    for (char c = '0'; c <= '9'; ++c) {
        EXPECT_TRUE(acceptsLapsKey(std::string(1, c))) << c;
        EXPECT_FALSE(acceptsNameKey(std::string(1, c))) << c;
    }
    for (const char* letters : {"abcdefghijklmnopqrstuvwxyz", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"})
        for (const char* p = letters; *p; ++p) {
            EXPECT_TRUE(acceptsNameKey(std::string(1, *p))) << *p;
            EXPECT_FALSE(acceptsLapsKey(std::string(1, *p))) << *p;
        }
    EXPECT_TRUE(acceptsNameKey(" "));
    EXPECT_FALSE(acceptsLapsKey(" "));

    // Many of these sit just outside an accepted range: "@" and "[" around A to Z, "`" and "{"
    // around a to z, "/" and ":" around the digits, and 192, 219, 224 and 251 around the high
    // ranges below. "12" and "ab" consist of characters that pass singly, so length must count
    // too.
    const std::vector<std::string> neither = {KEY_TAB, KEY_ENTER, KEY_UP, KEY_DOWN, KEY_ESCAPE,
                                              "", "12", "ab", "_", "@", "[", "`", "{", "/", ":",
                                              key1(192), key1(219), key1(224), key1(251), key1(255)};
    for (const std::string& key : neither) {
        EXPECT_FALSE(acceptsLapsKey(key)) << int(static_cast<unsigned char>(key.empty() ? 0 : key[0]));
        EXPECT_FALSE(acceptsNameKey(key)) << int(static_cast<unsigned char>(key.empty() ? 0 : key[0]));
    }
    // The high ranges pass the name filter (and then stop at the field).
    for (int c : {193, 209, 218, 225, 241, 250}) {
        EXPECT_TRUE(acceptsNameKey(key1(c))) << c;
        EXPECT_FALSE(acceptsLapsKey(key1(c))) << c;
    }
}

// ---- drawing ----

Color workPixel(int x, int y) { return getPixel(nullptr, static_cast<float>(x), static_cast<float>(y)); }

// Bit 7 of a glyph row is its leftmost pixel, so a row byte of 0x80 sets column 0 only.
// Coordinates off the 8 by 8 glyph give false, which lets the caller ask about border and padding
// rows without testing first.
bool glyphBit(uint8_t code, int col, int row) {
    if (col < 0 || col > 7 || row < 0 || row > 7) return false;
    return (fontGlyph(code)[row] >> (7 - col)) & 1;
}

// The expected colour of every pixel of a drawn field, built from the font.
void expectFieldDrawn(const TextField* field, Color interior, Color ink, Color outside) {
    const int X = field->fieldX, Y = field->fieldY, W = field->width;
    const uint8_t cursorCode =
        field->insertMode == 1 ? static_cast<uint8_t>(INSERT_CURSOR_CHAR) : OVERWRITE_CURSOR_CHAR;
    int mismatches = 0;
    // The box covers 8 * W + 1 by 11 pixels; the scan goes one pixel further on every side to
    // catch drawing that spills over.
    for (int y = Y - 1; y <= Y + 11; ++y)
        for (int x = X - 1; x <= X + 8 * W + 1; ++x) {
            Color want = outside;
            const bool inBox = x >= X && x <= X + 8 * W && y >= Y && y <= Y + 10;
            if (inBox) want = (x == X || x == X + 8 * W || y == Y || y == Y + 10) ? WHITE : interior;
            // With X = 20 and W = 5, x = 19 also gives cell 0 because -1 / 8 rounds towards zero,
            // hence the x >= X test below. The right border at x = 60 gives cell 5 and is kept out
            // by cell < W.
            const int cell = (x - X) / 8;
            if (x >= X && cell < W) {
                // Glyph rows start one below the top border. Column 0 of the first cell lies on
                // the left border, where ink wins over the border colour.
                const int col = x - (X + 8 * cell), row = y - (Y + 1);
                const auto ch = static_cast<uint8_t>(field->text[cell]);
                // Cursor and character are laid over each other, so a pixel set in either is ink.
                // A 0 position shows no glyph of its own.
                if ((cell == field->cursor && glyphBit(cursorCode, col, row)) ||
                    (ch != 0 && glyphBit(ch, col, row)))
                    want = ink;
            }
            // Counts every wrong pixel but reports only the first five, so a misplaced box does
            // not flood the output.
            if (workPixel(x, y) != want && ++mismatches <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << std::hex << workPixel(x, y)
                              << ", expected " << want;
        }
    EXPECT_EQ(mismatches, 0);
}

class TextFieldDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        setPages(1, 0);
        // Neither colour is black or white, so untouched page pixels cannot pass for border,
        // interior or ink.
        setColors(0xFF102030, 0xFF405060);
        clearScreen();  // the page becomes the background colour 0xFF405060
    }
    static constexpr Color PAGE = 0xFF405060;
};

TEST_F(TextFieldDrawing, PlainFieldIsBlackOnWhiteAndLeavesForegroundAtInk) {
    // The cursor lies on the y, so both glyphs share a cell; the 0 at position 2 must look blank,
    // and the underscore at the end is ordinary text.
    TextField* field = fieldWith(5, std::string("Ab") + NUL + "y_", 3, 1);
    field->fieldX = 20;
    field->fieldY = 30;
    drawTextField(field, 1);
    expectFieldDrawn(field, WHITE, BLACK, PAGE);
    EXPECT_EQ(foregroundColor(), BLACK);
    EXPECT_EQ(backgroundColor(), PAGE);
    destroyTextField(field);
}

TEST_F(TextFieldDrawing, FocusedFieldIsWhiteOnBlack) {
    TextField* field = fieldWith(2, "42", 1, 1);
    field->fieldX = 168;
    field->fieldY = 128;
    drawTextField(field, 0);
    expectFieldDrawn(field, BLACK, WHITE, PAGE);
    EXPECT_EQ(foregroundColor(), WHITE);
    EXPECT_EQ(backgroundColor(), PAGE);
    destroyTextField(field);
}

TEST_F(TextFieldDrawing, CursorGlyphFollowsTheMode) {
    TextField* field = fieldWith(3, "   ", 1, 1);
    field->fieldX = 40;
    field->fieldY = 40;
    drawTextField(field, 1);
    expectFieldDrawn(field, WHITE, BLACK, PAGE);
    // The second drawing goes over the first without clearing the page, so the old cursor glyph
    // must be painted out as well.
    editTextField(field, KEY_INSERT);
    drawTextField(field, 1);
    expectFieldDrawn(field, WHITE, BLACK, PAGE);
    // The two glyphs differ, so the second drawing really changed the cell.
    bool differs = false;
    for (int r = 0; r < 8; ++r) differs |= fontGlyph('_')[r] != fontGlyph(OVERWRITE_CURSOR_CHAR)[r];
    EXPECT_TRUE(differs);
    destroyTextField(field);
}

}  // namespace
