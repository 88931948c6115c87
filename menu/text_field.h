// A one-line fixed-width text entry field in the 8 x 8 font, with insert and
// overwrite, and the key filters for the lap count and the names.
#pragma once
#include <cstdint>
#include <string>

constexpr char INSERT_CURSOR_CHAR = '_';
constexpr unsigned char OVERWRITE_CURSOR_CHAR = 220;

struct TextField {
    int16_t fieldX;
    int16_t fieldY;
    int16_t cursor;
    int16_t width;
    int16_t insertMode;
    char* text;  // width + 1 bytes, the last one 0
};

TextField* createTextField(int16_t x, int16_t y, int16_t width);
void destroyTextField(TextField* field);
void drawTextField(const TextField* field, uint8_t plain);
void editTextField(TextField* field, const std::string& key);
bool acceptsLapsKey(const std::string& key);
bool acceptsNameKey(const std::string& key);
