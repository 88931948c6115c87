// Where the game's picture sits in a window and how it is written there
// enlarged: whole multiples where they fit, nearest rows and columns always
// (never a blur), in the window's own pixel format. No SDL here: the video
// backend describes its surface with a PixelLayout.
#pragma once
#include <cstdint>
#include <vector>

// A packed RGB pixel of 2 or 4 bytes: each 8-bit channel loses its low
// `loss` bits and moves to `shift`; `fixedBits` (an alpha mask) are set.
struct PixelLayout {
    int32_t bytes = 4;
    uint32_t redShift = 16, greenShift = 8, blueShift = 0;
    uint32_t redLoss = 0, greenLoss = 0, blueLoss = 0;
    uint32_t fixedBits = 0;
};

// The picture's rectangle in an output of outWidth x outHeight, and for
// each of its rows and columns the picture row and column it shows.
struct Placement {
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t pictureWidth = 0, pictureHeight = 0;
    std::vector<int32_t> firstRow;      // picture row -> first output row (relative); one more at the end
    std::vector<int32_t> columnSource;  // output column (relative) -> picture column
    int32_t columnFactor = 0;           // every column repeated this often, or 0
};

// Whole multiples of the picture (at least 2: a factor of 1 would waste most
// of a screen) where they fit, else as large as fits; centred. The classic
// shape shows the picture 1.2 times as tall, as 640 x 400 was on a 4:3 screen.
Placement placePicture(int32_t outWidth, int32_t outHeight, int32_t pictureWidth,
                       int32_t pictureHeight, bool classicShape);

// Writes picture rows [rowBegin, rowEnd) of `picture` (0xAARRGGBB, alpha
// ignored; rows `picturePitch` bytes apart) into `target`, whose pixel (0, 0)
// is the output's top-left, rows `targetPitch` bytes apart.
void enlargeRows(const Placement& placement, const PixelLayout& layout, const uint8_t* picture,
                 int32_t picturePitch, int32_t rowBegin, int32_t rowEnd, uint8_t* target,
                 int32_t targetPitch);
