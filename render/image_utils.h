// Bitmap loading sized from the file's own header, bare pixel access and the
// whole-factor enlarged blit onto the work page.
#pragma once
#include <cstdint>
#include <string>

#include "shell/base/graphics.h"

// width and height are overwritten with the header's values whenever the file
// opens; no image (nullptr) when it does not open or does not load.
Image* loadBmpImage(const std::string& fileName, int32_t& width, int32_t& height);

// When on, a picture that does not load is named on standard error, with
// the folders looked in, once per file name and run. The game turns it on;
// the tests and the replay runner leave it off and stay quiet.
void setSayMissingBitmaps(bool say);

inline Color readPixel(const uint8_t* pixels, int32_t bytesPerPixel, int32_t pitch, int32_t x,
                       int32_t y);
inline void writePixel(uint8_t* pixels, int32_t bytesPerPixel, int32_t pitch, int32_t x,
                       int32_t y, Color colour);

void zoomBlit(int32_t x, int32_t y, const Image* image, int32_t factor);
// The box-by-box form zoomBlit must match pixel for pixel.
void zoomBlitReference(int32_t x, int32_t y, const Image* image, int32_t factor);

#include <cstddef>
#include <cstring>

inline Color readPixel(const uint8_t* pixels, int32_t bytesPerPixel, int32_t pitch, int32_t x,
                       int32_t y) {
    Color c;
    std::memcpy(&c, pixels + static_cast<ptrdiff_t>(bytesPerPixel) * x +
                        static_cast<ptrdiff_t>(pitch) * y, sizeof c);
    return c;
}

inline void writePixel(uint8_t* pixels, int32_t bytesPerPixel, int32_t pitch, int32_t x,
                       int32_t y, Color colour) {
    std::memcpy(pixels + static_cast<ptrdiff_t>(bytesPerPixel) * x +
                    static_cast<ptrdiff_t>(pitch) * y, &colour, sizeof colour);
}
