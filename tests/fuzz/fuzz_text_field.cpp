// Fuzz target: a text field of any width at any place on the page, edited by
// an arbitrary sequence of typed keys and drawn after each one. After every
// key the field must match a plain model of the editing rules, keep its
// cursor inside the field and its text at width + 1 bytes ending in 0.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "menu/text_field.h"
#include "shell/base/graphics.h"
#include "shell/base/platform.h"

namespace {

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_text_field: %s\n", what);
    std::abort();
}

struct ModelField {
    int width = 1;
    int cursor = 0;
    int insertMode = 1;
    std::vector<char> text;  // width positions and the terminating 0
};

void applyKey(ModelField& m, const std::string& key) {
    const int w = m.width;
    std::vector<char>& t = m.text;
    if (key == KEY_RIGHT) {
        if (m.cursor + 1 < w) ++m.cursor;
    } else if (key == KEY_LEFT) {
        if (m.cursor - 1 >= 0) --m.cursor;
    } else if (key == KEY_BACKSPACE) {
        if (m.cursor >= 1) {
            t.erase(t.begin() + (m.cursor - 1));
            t.insert(t.begin() + (w - 1), 0);
            --m.cursor;
        }
    } else if (key == KEY_DELETE) {
        t.erase(t.begin() + m.cursor);
        t.insert(t.begin() + w, 0);
        t[w - 1] = 0;
    } else if (key == KEY_INSERT) {
        m.insertMode = m.insertMode == 0 ? 1 : 0;
    } else if (key.size() == 1 && static_cast<unsigned char>(key[0]) >= 32 &&
               static_cast<unsigned char>(key[0]) <= 191) {
        if (m.insertMode == 1) {
            t.insert(t.begin() + m.cursor, key[0]);
            t.erase(t.begin() + w);  // the last character is lost
        } else {
            t[m.cursor] = key[0];
        }
        if (m.cursor + 1 < w) ++m.cursor;
    }
}

bool isEditingKey(const std::string& key) {
    return key == KEY_BACKSPACE || key == KEY_RIGHT || key == KEY_LEFT || key == KEY_INSERT ||
           key == KEY_DELETE;
}

int16_t take16(const uint8_t*& data, size_t& size) {
    uint16_t v = 0;
    for (int i = 0; i < 2 && size > 0; ++i, ++data, --size) v = static_cast<uint16_t>(v | *data << (8 * i));
    return static_cast<int16_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Widths 1..64 as the menu uses them, and a few below 1 that must still
    // give a field with one position.
    const int16_t rawWidth = static_cast<int16_t>(take16(data, size) % 68 - 3);
    const int16_t x = take16(data, size);
    const int16_t y = take16(data, size);
    TextField* field = createTextField(x, y, rawWidth);
    check(field != nullptr, "no field");
    const int width = rawWidth < 1 ? 1 : rawWidth;
    check(field->width == width, "width");
    check(field->fieldX == x && field->fieldY == y, "position");

    ModelField model;
    model.width = width;
    model.text.assign(static_cast<size_t>(width), ' ');
    model.text.push_back(0);

    bool plain = false;
    while (size > 0) {
        std::string key(1, static_cast<char>(*data));
        ++data;
        --size;
        if (key[0] == '\xff' && size > 0) {
            key.push_back(static_cast<char>(*data));
            ++data;
            --size;
        }
        // The filters: digits or letters and space, plus the editing keys.
        const unsigned char c = static_cast<unsigned char>(key[0]);
        const bool single = key.size() == 1;
        check(acceptsLapsKey(key) == (isEditingKey(key) || (single && c >= '0' && c <= '9')),
              "acceptsLapsKey");
        const bool nameChar = single && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                         c == ' ' || (c >= 193 && c <= 218) ||
                                         (c >= 225 && c <= 250));
        check(acceptsNameKey(key) == (isEditingKey(key) || nameChar), "acceptsNameKey");

        editTextField(field, key);
        applyKey(model, key);
        check(field->width == width, "width changed");
        check(field->cursor >= 0 && field->cursor < width, "cursor outside the field");
        check(field->insertMode == 0 || field->insertMode == 1, "insert mode");
        check(field->text[width] == 0, "text lost its terminating 0");
        check(field->cursor == model.cursor, "cursor differs from the model");
        check(field->insertMode == model.insertMode, "insert mode differs from the model");
        for (int i = 0; i <= width; ++i) check(field->text[i] == model.text[i], "text differs from the model");

        drawTextField(field, plain ? 1 : 0);
        plain = !plain;
    }
    destroyTextField(field);
    return 0;
}
