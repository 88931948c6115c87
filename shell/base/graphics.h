// The raster service: off-screen images, the two 640 x 400 pages, lines and
// boxes with a style mask, pixels, blits, text in the 8 x 8 font, the text
// console and bitmap decoding. Pure software over memory; presenting the
// visible page is handed to the platform backend (platform.h).
#pragma once
#include <cstdint>
#include <string>

using Color = uint32_t;  // 0xAARRGGBB; the display ignores alpha

constexpr Color MASK_COLOR = 0xFFFF00FF;
constexpr int SCREEN_WIDTH = 640;
constexpr int SCREEN_HEIGHT = 400;
constexpr int PAGE_COUNT = 2;
constexpr uint16_t STYLE_SOLID = 0xFFFF;

struct Image {
    int32_t width;
    int32_t height;
    int32_t bytesPerPixel;  // always 4
    int32_t pitch;          // 4 x width rounded up to a multiple of 16
    uint8_t* pixels;
};

// What imageInfo reports; all zero for no image.
struct ImageInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;
    int32_t pitch = 0;
    uint8_t* pixels = nullptr;
};

struct ScreenMode {
    int32_t width;
    int32_t height;
    int32_t depth;
    int32_t bytesPerPixel;
    int32_t pitch;
    int32_t refreshRate;
};

enum LineShape { SHAPE_LINE, SHAPE_BOX, SHAPE_FILLED_BOX };
enum BlitMode { BLIT_OPAQUE, BLIT_TRANSPARENT, BLIT_BLEND };

// Screen and pages. The pages always exist (they are static memory), so
// drawing works headless before or without openScreen.
ScreenMode queryScreenMode();
bool openScreen(int32_t width, int32_t height, int32_t depth, int32_t pages, bool fullScreen);
void setPages(int32_t work, int32_t visible);  // presents the visible page if it was the work page
void showWorkPage();                           // copies work onto visible, then presents it
uint8_t* workPagePixels();
const Image* workPageImage();  // the work page as an Image, for what takes it instead of the screen
const Image* screenPage(int32_t index);  // page 0 or 1 as an Image (for tests and the replay runner)
const Image* shownPage();                // the visible page, as the window shows it

// Images: a new image is filled with MASK_COLOR; no image (nullptr) when the
// size is zero, negative or too large. Destroying no image does nothing.
Image* createImage(int32_t width, int32_t height);
void destroyImage(Image* image);
// Images created and not yet destroyed (each owner releases its own: a race
// leaves none behind, the run none at its end).
int32_t imagesAlive();
ImageInfo imageInfo(const Image* image);

// Drawing. A target of nullptr means the work page. Coordinates become
// pixels as trunc(x) for x > 0, else trunc(x - 0.5); everything is clipped.
void drawLine(Image* target, float x1, float y1, float x2, float y2, Color colour,
              LineShape shape, uint16_t style = STYLE_SOLID);
void setPixel(Image* target, float x, float y, Color colour);
Color getPixel(const Image* target, float x, float y);  // 0xFFFFFFFF outside
void blitImage(Image* target, float x, float y, const Image* source, BlitMode mode,
               int32_t alpha = 0);
void grabRegion(float x1, float y1, float x2, float y2, Image* dest);
void drawText(Image* target, float x, float y, const std::string& text, Color colour);

// The text console on the work page: cells of 8 x 8, 1-based rows and columns.
void clearScreen();
void setColors(Color foreground, Color background);
void setForeground(Color foreground);
void setBackground(Color background);
Color foregroundColor();
Color backgroundColor();
void locateCursor(int32_t row, int32_t column);
void printLine(const std::string& text);

// Reads a .bmp file into an existing image (clipped to the image's size).
// 24-bit pixels get alpha 255, so pure magenta becomes MASK_COLOR.
bool loadBitmapInto(const std::string& fileName, Image* image);

// The 8 x 8 code page 437 font: 8 bytes per glyph, top row first, bit 7 leftmost.
const uint8_t* fontGlyph(uint8_t code);

// Pixel conversion shared by everything that takes float coordinates: x
// becomes trunc(x) if x > 0, else trunc(x - 0.5), held within 2^29 of 0 (far
// enough outside any image that geometry past it never matters, near enough
// that every sum and product of them stays inside 64 bits; NaN goes to the
// low end). Inline and without branches: the road and the map turn a few
// thousand positions into pixels every frame.
inline int32_t pixelCoord(float v) {
    constexpr double LIMIT = 536870912.0;
    double t = static_cast<double>(v);
    t = t > 0 ? t : t - 0.5;
    t = t >= -LIMIT ? t : -LIMIT;
    t = t <= LIMIT ? t : LIMIT;
    return static_cast<int32_t>(t);  // truncates, as trunc would
}
