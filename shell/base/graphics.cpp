// The software raster service: the two static 640 x 400 pages, images, lines
// and boxes with style masks, pixels, the three blit modes, region grabs,
// 8 x 8 text and the text console. Bitmap decoding lives in bitmap_decode.cpp,
// the glyphs in font8x8.cpp.
#include "shell/base/graphics.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "shell/base/pixel_rows.h"
#include "shell/base/platform.h"

namespace {

constexpr int32_t PAGE_PITCH = SCREEN_WIDTH * 4;
// Largest pixel block createImage hands out.
constexpr int64_t MAX_IMAGE_BYTES = int64_t{256} << 20;

alignas(16) uint32_t pageStore[PAGE_COUNT][SCREEN_WIDTH * SCREEN_HEIGHT];

Image makePage(int index) {
    return Image{SCREEN_WIDTH, SCREEN_HEIGHT, 4, PAGE_PITCH,
                 reinterpret_cast<uint8_t*>(pageStore[index])};
}

Image pages[PAGE_COUNT] = {makePage(0), makePage(1)};

bool pagesInitialised = false;
int32_t workPage = 0;
int32_t visiblePage = 1;
// Whether the visible page may have changed other than by showWorkPage since
// it was last presented (drawn on as the work page, handed out, or another
// page made visible): its next present then says every row changed.
bool visibleTouched = true;
uint8_t changedRows[SCREEN_HEIGHT];

Color consoleForeground = 0xFFFFFFFF;
Color consoleBackground = 0xFF000000;
int32_t cursorRow = 1;
int32_t cursorColumn = 1;

// The pages start black; static storage is zero, so fill once on first use.
void ensurePages() {
    if (pagesInitialised) return;
    pagesInitialised = true;
    for (auto& page : pageStore) std::fill(std::begin(page), std::end(page), 0xFF000000u);
}

Image* resolve(Image* target) {
    ensurePages();
    if (target == nullptr && workPage == visiblePage) visibleTouched = true;
    return target != nullptr ? target : &pages[workPage];
}

const Image* resolve(const Image* target) {
    ensurePages();
    return target != nullptr ? target : &pages[workPage];
}

inline uint32_t* rowOf(const Image* image, int64_t y) {
    return reinterpret_cast<uint32_t*>(image->pixels + image->pitch * y);
}

inline bool inside(const Image* image, int64_t x, int64_t y) {
    return x >= 0 && y >= 0 && x < image->width && y < image->height;
}

inline bool styleBit(uint16_t style, int64_t index) {
    return (style >> (15 - (index & 15))) & 1;
}

void fillSpan(const Image* image, int64_t y, int64_t x0, int64_t x1, Color colour) {
    uint32_t* row = rowOf(image, y);
    std::fill(row + x0, row + x1 + 1, colour);
}

// A horizontal run of the outline or of a line: pixels x = xStart, xStart +
// step, ... for count pixels at row y, the first with style index
// firstIndex.
void drawRun(const Image* image, int64_t xStart, int64_t y, int64_t step, int64_t count,
             int64_t firstIndex, Color colour, uint16_t style, bool horizontal) {
    if (count <= 0) return;
    // Pixels along the run are at position p = start + step * k, k = 0..count-1,
    // in x for horizontal runs, in y for vertical ones (y is then the column).
    const int64_t limit = horizontal ? image->width : image->height;
    const int64_t across = horizontal ? image->height : image->width;
    if (y < 0 || y >= across) return;
    int64_t kLow, kHigh;
    if (step > 0) {
        kLow = std::max<int64_t>(0, -xStart);
        kHigh = std::min<int64_t>(count - 1, limit - 1 - xStart);
    } else {
        kLow = std::max<int64_t>(0, xStart - (limit - 1));
        kHigh = std::min<int64_t>(count - 1, xStart);
    }
    if (kLow > kHigh) return;
    if (horizontal && style == STYLE_SOLID) {
        const int64_t a = xStart + step * kLow, b = xStart + step * kHigh;
        fillSpan(image, y, std::min(a, b), std::max(a, b), colour);
        return;
    }
    for (int64_t k = kLow; k <= kHigh; ++k) {
        if (!styleBit(style, firstIndex + k)) continue;
        const int64_t p = xStart + step * k;
        if (horizontal)
            rowOf(image, y)[p] = colour;
        else
            rowOf(image, p)[y] = colour;
    }
}

int64_t floorDiv(int64_t a, int64_t b) {  // b > 0
    int64_t q = a / b;
    if ((a % b) != 0 && a < 0) --q;
    return q;
}

int64_t ceilDiv(int64_t a, int64_t b) {  // b > 0
    return -floorDiv(-a, b);
}

// Bresenham along the major axis; the minor offset after i steps is
// i * dMinor / dMajor rounded half up, so every pixel's place (and style bit)
// follows from i alone and the clipped range can be found arithmetically.
void drawStraightLine(const Image* image, int64_t x1, int64_t y1, int64_t x2, int64_t y2,
                      Color colour, uint16_t style) {
    const int64_t dx = x2 > x1 ? x2 - x1 : x1 - x2;
    const int64_t dy = y2 > y1 ? y2 - y1 : y1 - y2;
    const int64_t sx = x2 >= x1 ? 1 : -1;
    const int64_t sy = y2 >= y1 ? 1 : -1;
    if (dy == 0) {
        drawRun(image, x1, y1, sx, dx + 1, 0, colour, style, true);
        return;
    }
    if (dx == 0) {
        drawRun(image, y1, x1, sy, dy + 1, 0, colour, style, false);
        return;
    }
    const bool xMajor = dx >= dy;
    const int64_t major = xMajor ? dx : dy, minor = xMajor ? dy : dx;
    const int64_t m1 = xMajor ? x1 : y1, n1 = xMajor ? y1 : x1;
    const int64_t sm = xMajor ? sx : sy, sn = xMajor ? sy : sx;
    const int64_t majorLimit = xMajor ? image->width : image->height;
    const int64_t minorLimit = xMajor ? image->height : image->width;

    // Steps whose major coordinate lies inside the image.
    int64_t iLow = 0, iHigh = major;
    if (sm > 0) {
        iLow = std::max(iLow, -m1);
        iHigh = std::min(iHigh, majorLimit - 1 - m1);
    } else {
        iLow = std::max(iLow, m1 - (majorLimit - 1));
        iHigh = std::min(iHigh, m1);
    }
    // Minor offset k(i) = floor((2 i minor + major) / (2 major)), non-decreasing;
    // the image accepts offsets kMin..kMax.
    int64_t kMin, kMax;
    if (sn > 0) {
        kMin = -n1;
        kMax = minorLimit - 1 - n1;
    } else {
        kMin = n1 - (minorLimit - 1);
        kMax = n1;
    }
    // k(i) >= kMin  <=>  i >= (2 major kMin - major) / (2 minor)
    iLow = std::max(iLow, ceilDiv(2 * major * kMin - major, 2 * minor));
    // k(i) <= kMax  <=>  2 i minor + major < 2 major (kMax + 1)
    iHigh = std::min(iHigh, ceilDiv(2 * major * (kMax + 1) - major, 2 * minor) - 1);
    if (iLow > iHigh) return;

    const int64_t twoMajor = 2 * major, twoMinor = 2 * minor;
    const int64_t num = twoMinor * iLow + major;
    int64_t k = num / twoMajor;
    int64_t rest = num % twoMajor;
    for (int64_t i = iLow; i <= iHigh; ++i) {
        if (styleBit(style, i)) {
            const int64_t m = m1 + sm * i, n = n1 + sn * k;
            if (xMajor)
                rowOf(image, n)[m] = colour;
            else
                rowOf(image, m)[n] = colour;
        }
        rest += twoMinor;
        if (rest >= twoMajor) {
            rest -= twoMajor;
            ++k;
        }
    }
}

void drawOutline(const Image* image, int64_t left, int64_t top, int64_t right, int64_t bottom,
                 Color colour, uint16_t style) {
    const int64_t w = right - left + 1, h = bottom - top + 1;
    int64_t index = 0;
    drawRun(image, left, top, 1, w, index, colour, style, true);
    index += w;
    if (h == 1) return;
    drawRun(image, top + 1, right, 1, h - 1, index, colour, style, false);
    index += h - 1;
    if (w == 1) return;
    drawRun(image, right - 1, bottom, -1, w - 1, index, colour, style, true);
    index += w - 1;
    drawRun(image, bottom - 1, left, -1, h - 2, index, colour, style, false);
}

void fillBox(const Image* image, int64_t left, int64_t top, int64_t right, int64_t bottom,
             Color colour) {
    left = std::max<int64_t>(left, 0);
    top = std::max<int64_t>(top, 0);
    right = std::min<int64_t>(right, image->width - 1);
    bottom = std::min<int64_t>(bottom, image->height - 1);
    if (left > right || top > bottom) return;
    for (int64_t y = top; y <= bottom; ++y) fillSpan(image, y, left, right, colour);
}

void drawGlyphs(Image* image, int64_t x, int64_t y, const std::string& text, Color ink,
                bool opaque, Color paper) {
    for (size_t i = 0; i < text.size(); ++i) {
        const int64_t cellX = x + 8 * static_cast<int64_t>(i);
        if (cellX >= image->width) break;
        if (cellX + 8 <= 0 || y + 8 <= 0 || y >= image->height) continue;
        const uint8_t* glyph = fontGlyph(static_cast<unsigned char>(text[i]));
        for (int gy = 0; gy < 8; ++gy) {
            const int64_t py = y + gy;
            if (py < 0 || py >= image->height) continue;
            uint32_t* row = rowOf(image, py);
            for (int gx = 0; gx < 8; ++gx) {
                const int64_t px = cellX + gx;
                if (px < 0 || px >= image->width) continue;
                if ((glyph[gy] >> (7 - gx)) & 1)
                    row[px] = ink;
                else if (opaque)
                    row[px] = paper;
            }
        }
    }
}

void present(int32_t index, const uint8_t* rows) {
    platformPresent(pages[index].pixels, pages[index].pitch, rows);
}

// Every row of the visible page to the window.
void showVisiblePage() {
    visibleTouched = workPage == visiblePage;
    present(visiblePage, nullptr);
}

// The work page onto the visible page, row by row, each row compared as it
// is copied: rows that were already equal are noted unchanged, so the window
// is sent only what changed.
void copyWorkPage() {
    for (int32_t y = 0; y < SCREEN_HEIGHT; ++y)
        changedRows[y] = copyRowNotingChange(rowOf(&pages[visiblePage], y), rowOf(&pages[workPage], y), SCREEN_WIDTH);
}

}  // namespace

ScreenMode queryScreenMode() {
    return ScreenMode{SCREEN_WIDTH, SCREEN_HEIGHT, platformDesktopDepth(), 4, PAGE_PITCH, 60};
}

bool openScreen(int32_t width, int32_t height, int32_t, int32_t, bool fullScreen) {
    ensurePages();
    return platformOpenScreen(width, height, fullScreen);
}

// Drawing straight onto the visible page (work and visible the same) reaches
// the window when that page stops being the work page. The window is
// otherwise refreshed only by showWorkPage.
void setPages(int32_t work, int32_t visible) {
    ensurePages();
    if (work < 0 || work >= PAGE_COUNT || visible < 0 || visible >= PAGE_COUNT) return;
    const bool leftVisibleWork = workPage == visiblePage && work != workPage;
    if (visible != visiblePage || work == visible) visibleTouched = true;
    workPage = work;
    visiblePage = visible;
    if (leftVisibleWork) showVisiblePage();
}

void showWorkPage() {
    ensurePages();
    if (workPage != visiblePage && !visibleTouched) {
        copyWorkPage();
        present(visiblePage, changedRows);
        return;
    }
    if (workPage != visiblePage)
        std::memcpy(pageStore[visiblePage], pageStore[workPage], sizeof pageStore[0]);
    showVisiblePage();
}

uint8_t* workPagePixels() {
    ensurePages();
    if (workPage == visiblePage) visibleTouched = true;
    return pages[workPage].pixels;
}

const Image* workPageImage() {
    ensurePages();
    if (workPage == visiblePage) visibleTouched = true;
    return &pages[workPage];
}

const Image* shownPage() {
    ensurePages();
    return &pages[visiblePage];
}

const Image* screenPage(int32_t index) {
    ensurePages();
    if (index < 0 || index >= PAGE_COUNT) return nullptr;
    if (index == visiblePage) visibleTouched = true;
    return &pages[index];
}

namespace {
int32_t liveImages = 0;
}  // namespace

int32_t imagesAlive() { return liveImages; }

Image* createImage(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return nullptr;
    const int64_t pitch = (int64_t{width} * 4 + 15) / 16 * 16;
    if (pitch > MAX_IMAGE_BYTES || pitch * height > MAX_IMAGE_BYTES) return nullptr;
    const size_t words = static_cast<size_t>(pitch / 4 * height);
    uint32_t* store = new (std::nothrow) uint32_t[words];
    if (store == nullptr) return nullptr;
    Image* image = new (std::nothrow) Image{width, height, 4, static_cast<int32_t>(pitch),
                                            reinterpret_cast<uint8_t*>(store)};
    if (image == nullptr) {
        delete[] store;
        return nullptr;
    }
    std::fill(store, store + words, MASK_COLOR);
    ++liveImages;
    return image;
}

void destroyImage(Image* image) {
    if (image == nullptr) return;
    --liveImages;
    delete[] reinterpret_cast<uint32_t*>(image->pixels);
    delete image;
}

ImageInfo imageInfo(const Image* image) {
    ImageInfo info;
    if (image == nullptr) return info;
    info.width = image->width;
    info.height = image->height;
    info.bytesPerPixel = image->bytesPerPixel;
    info.pitch = image->pitch;
    info.pixels = image->pixels;
    return info;
}

void drawLine(Image* target, float x1, float y1, float x2, float y2, Color colour,
              LineShape shape, uint16_t style) {
    const Image* image = resolve(target);
    const int64_t ax = pixelCoord(x1), ay = pixelCoord(y1);
    const int64_t bx = pixelCoord(x2), by = pixelCoord(y2);
    switch (shape) {
        case SHAPE_LINE:
            drawStraightLine(image, ax, ay, bx, by, colour, style);
            break;
        case SHAPE_BOX:
            drawOutline(image, std::min(ax, bx), std::min(ay, by), std::max(ax, bx),
                        std::max(ay, by), colour, style);
            break;
        case SHAPE_FILLED_BOX:
            fillBox(image, std::min(ax, bx), std::min(ay, by), std::max(ax, bx),
                    std::max(ay, by), colour);
            break;
    }
}

void setPixel(Image* target, float x, float y, Color colour) {
    const Image* image = resolve(target);
    const int64_t px = pixelCoord(x), py = pixelCoord(y);
    if (inside(image, px, py)) rowOf(image, py)[px] = colour;
}

Color getPixel(const Image* target, float x, float y) {
    const Image* image = resolve(target);
    const int64_t px = pixelCoord(x), py = pixelCoord(y);
    return inside(image, px, py) ? rowOf(image, py)[px] : 0xFFFFFFFF;
}

// Blend keeps the target's alpha byte: the display ignores it, and the view
// images that are blended over keep whatever marking they carried.
void blitImage(Image* target, float x, float y, const Image* source, BlitMode mode,
               int32_t alpha) {
    if (source == nullptr) return;
    const Image* image = resolve(target);
    const int64_t px = pixelCoord(x), py = pixelCoord(y);
    const int64_t x0 = std::max<int64_t>(px, 0);
    const int64_t y0 = std::max<int64_t>(py, 0);
    const int64_t x1 = std::min<int64_t>(px + source->width, image->width);
    const int64_t y1 = std::min<int64_t>(py + source->height, image->height);
    if (x0 >= x1 || y0 >= y1) return;
    const int64_t w = x1 - x0;

    // Blitting an image onto itself must read the pixels as they were.
    std::vector<uint32_t> copy;
    Image snapshot;
    if (source->pixels == image->pixels) {
        copy.assign(reinterpret_cast<const uint32_t*>(source->pixels),
                    reinterpret_cast<const uint32_t*>(source->pixels) +
                        static_cast<size_t>(source->pitch / 4) * source->height);
        snapshot = *source;
        snapshot.pixels = reinterpret_cast<uint8_t*>(copy.data());
        source = &snapshot;
    }

    const int64_t weight = std::clamp<int64_t>(int64_t{alpha} + 1, 0, 256);
    for (int64_t y = y0; y < y1; ++y) {
        const uint32_t* src = rowOf(source, y - py) + (x0 - px);
        uint32_t* dst = rowOf(image, y) + x0;
        switch (mode) {
            case BLIT_OPAQUE:
                std::memcpy(dst, src, static_cast<size_t>(w) * 4);
                break;
            case BLIT_TRANSPARENT:
                transparentRow(dst, src, w);
                break;
            case BLIT_BLEND:
                blendRow(dst, src, w, static_cast<int32_t>(weight));
                break;
        }
    }
}

void grabRegion(float x1, float y1, float x2, float y2, Image* dest) {
    if (dest == nullptr) return;
    const Image* page = resolve(static_cast<const Image*>(nullptr));
    const int64_t ax = pixelCoord(x1), ay = pixelCoord(y1);
    const int64_t bx = pixelCoord(x2), by = pixelCoord(y2);
    const int64_t left = std::min(ax, bx), top = std::min(ay, by);
    const int64_t right = std::max(ax, bx), bottom = std::max(ay, by);
    // Page pixel (X, Y) lands on dest (X - left, Y - top).
    const int64_t sx0 = std::max<int64_t>(left, 0);
    const int64_t sy0 = std::max<int64_t>(top, 0);
    const int64_t sx1 = std::min({right, int64_t{page->width} - 1, left + dest->width - 1});
    const int64_t sy1 = std::min({bottom, int64_t{page->height} - 1, top + dest->height - 1});
    if (sx0 > sx1 || sy0 > sy1) return;
    for (int64_t y = sy0; y <= sy1; ++y)
        std::memmove(rowOf(dest, y - top) + (sx0 - left), rowOf(page, y) + sx0,
                     static_cast<size_t>(sx1 - sx0 + 1) * 4);
}

void drawText(Image* target, float x, float y, const std::string& text, Color colour) {
    Image* image = resolve(target);
    drawGlyphs(image, pixelCoord(x), pixelCoord(y), text, colour, false, 0);
}

void clearScreen() {
    const Image* page = resolve(static_cast<const Image*>(nullptr));
    fillBox(page, 0, 0, page->width - 1, page->height - 1, consoleBackground);
    cursorRow = 1;
    cursorColumn = 1;
}

void setColors(Color foreground, Color background) {
    consoleForeground = foreground;
    consoleBackground = background;
}

void setForeground(Color foreground) { consoleForeground = foreground; }
void setBackground(Color background) { consoleBackground = background; }
Color foregroundColor() { return consoleForeground; }
Color backgroundColor() { return consoleBackground; }

void locateCursor(int32_t row, int32_t column) {
    cursorRow = row;
    cursorColumn = column;
}

void printLine(const std::string& text) {
    Image* page = resolve(static_cast<Image*>(nullptr));
    drawGlyphs(page, 8 * int64_t{cursorColumn} - 8, 8 * int64_t{cursorRow} - 8, text,
               consoleForeground, true, consoleBackground);
    if (cursorRow < INT32_MAX) ++cursorRow;
    cursorColumn = 1;
}
