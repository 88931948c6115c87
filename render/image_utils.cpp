// Bitmap loading sized from the file's header, and what the player is told
// of a picture that does not load; the whole-factor enlarged blit onto the
// work page (a direct pixel path, plus the box-by-box form it must reproduce
// exactly).
#include "render/image_utils.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include "shell/base/data_files.h"

namespace {

bool sayMissingBitmaps = false;

int32_t littleEndian32(const unsigned char* b) {
    const uint32_t u = uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) |
                       (uint32_t{b[3]} << 24);
    return static_cast<int32_t>(u);
}

// The part of the screen an enlarged image covers, and the source cells that
// touch it. Computed in 64 bits: factor x size can exceed 32 bits.
struct ZoomArea {
    int64_t left, right, top, bottom;
    int64_t firstColumn, lastColumn, firstRow, lastRow;
};

bool zoomArea(int32_t x, int32_t y, const Image* image, int32_t factor, ZoomArea& area) {
    const int64_t w = int64_t{factor} * image->width;
    const int64_t h = int64_t{factor} * image->height;
    if (x > SCREEN_WIDTH - 1) return false;
    if (y > SCREEN_HEIGHT - 1) return false;
    if (x + w < 0) return false;
    if (y + h < 0) return false;
    area.left = std::max<int64_t>(x, 0);
    area.right = std::min<int64_t>(x + w - 1, SCREEN_WIDTH - 1);
    area.top = std::max<int64_t>(y, 0);
    area.bottom = std::min<int64_t>(y + h - 1, SCREEN_HEIGHT - 1);
    area.firstColumn = (area.left - x) / factor;
    area.lastColumn = (area.right - x) / factor;
    area.firstRow = (area.top - y) / factor;
    area.lastRow = (area.bottom - y) / factor;
    return area.left <= area.right && area.top <= area.bottom;
}

const uint32_t* sourceRow(const Image* image, int64_t row) {
    return reinterpret_cast<const uint32_t*>(image->pixels + image->pitch * row);
}

std::string joined(const std::vector<std::string>& places) {
    std::string text;
    for (const std::string& place : places) text += (text.empty() ? "" : ", ") + place;
    return text;
}

// A magenta ground or a car without a body needs a reason the player can
// act on: which file, and where it should be. Once per file: the car's
// picture is looked for at every race.
void sayNotLoaded(const std::string& fileName, const std::string& path, bool opened) {
    static std::set<std::string> said;
    if (!sayMissingBitmaps || !said.insert(fileName).second) return;
    const DataFileSearch search = explainDataFileSearch(fileName, dataFolders());
    std::string what;
    if (opened)
        what = (path.empty() || path.front() == '/' || search.places.empty() ? path : search.places[0] + "/" + path) +
               " is not a bitmap the game can read";
    else if (!search.unreadablePath.empty())
        what = fileName + " cannot be read: " + search.unreadablePath + ": " + search.unreadableWhy;
    else
        what = fileName + " not found";
    const std::string where = search.places.empty() ? "" : " (looked in " + joined(search.places) + ")";
    std::fprintf(stderr, "ravolta: picture %s%s; the game goes on without it\n", what.c_str(),
                 where.c_str());
}

}  // namespace


void setSayMissingBitmaps(bool say) { sayMissingBitmaps = say; }

Image* loadBmpImage(const std::string& fileName, int32_t& width, int32_t& height) {
    // Resolved once, so that the size and the pixels come from the same file.
    const std::string path = findDataFile(fileName);
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        sayNotLoaded(fileName, path, false);
        return nullptr;
    }
    unsigned char header[26];
    const size_t got = std::fread(header, 1, sizeof header, file);
    const bool readFailed = std::ferror(file) != 0;  // a folder opens, but does not read
    std::fclose(file);
    // A file too short to hold a field leaves that field as the caller set it
    // and cannot be a bitmap.
    if (got >= 22) width = littleEndian32(header + 18);
    if (got < 26) {
        sayNotLoaded(fileName, path, !readFailed);
        return nullptr;
    }
    height = littleEndian32(header + 22);

    const int64_t rows = height < 0 ? -int64_t{height} : int64_t{height};
    Image* image = rows > INT32_MAX ? nullptr : createImage(width, static_cast<int32_t>(rows));
    if (image != nullptr && !loadBitmapInto(path, image)) {
        destroyImage(image);
        image = nullptr;
    }
    if (image == nullptr) sayNotLoaded(fileName, path, true);
    return image;
}

// Each screen pixel is written once, from the source cell that covers it.
void zoomBlit(int32_t x, int32_t y, const Image* image, int32_t factor) {
    if (factor < 2) {
        blitImage(nullptr, static_cast<float>(x), static_cast<float>(y), image, BLIT_OPAQUE);
        return;
    }
    if (image == nullptr) return;
    uint8_t* screen = workPagePixels();
    // Enlarging the work page onto itself depends on the order the boxes are
    // drawn in; leave that to the box-by-box form.
    if (image->pixels == screen) {
        zoomBlitReference(x, y, image, factor);
        return;
    }
    ZoomArea area;
    if (!zoomArea(x, y, image, factor, area)) return;
    const int64_t pitch = shownPage()->pitch;  // the pages' own, whatever the display
    const size_t rowBytes = static_cast<size_t>(area.right - area.left + 1) * 4;
    int64_t builtRow = -1;
    uint32_t* built = nullptr;
    for (int64_t sy = area.top; sy <= area.bottom; ++sy) {
        uint32_t* out = reinterpret_cast<uint32_t*>(screen + pitch * sy);
        const int64_t row = (sy - y) / factor;
        if (row == builtRow) {
            std::memcpy(out + area.left, built + area.left, rowBytes);
            continue;
        }
        const uint32_t* src = sourceRow(image, row);
        // Only the first and last cells can be cut by the screen's edges.
        for (const int64_t column : {area.firstColumn, area.lastColumn}) {
            const int64_t cellLeft = x + int64_t{factor} * column;
            const int64_t from = std::max(cellLeft, area.left);
            const int64_t to = std::min(cellLeft + factor - 1, area.right);
            std::fill(out + from, out + to + 1, src[column]);
        }
        if (area.lastColumn - area.firstColumn >= 2) {
            uint32_t* cell = out + (x + int64_t{factor} * (area.firstColumn + 1));
            const uint32_t* colour = src + area.firstColumn + 1;
            const int64_t cells = area.lastColumn - area.firstColumn - 1;
            if (factor == 2) {
                for (int64_t i = 0; i < cells; ++i) cell[2 * i] = cell[2 * i + 1] = colour[i];
            } else {
                for (int64_t i = 0; i < cells; ++i, cell += factor) std::fill_n(cell, factor, colour[i]);
            }
        }
        builtRow = row;
        built = out;
    }
}

void zoomBlitReference(int32_t x, int32_t y, const Image* image, int32_t factor) {
    if (factor < 2) {
        blitImage(nullptr, static_cast<float>(x), static_cast<float>(y), image, BLIT_OPAQUE);
        return;
    }
    if (image == nullptr) return;
    ZoomArea area;
    if (!zoomArea(x, y, image, factor, area)) return;
    const ImageInfo info = imageInfo(image);
    for (int64_t row = area.firstRow; row <= area.lastRow; ++row) {
        for (int64_t column = area.firstColumn; column <= area.lastColumn; ++column) {
            const Color colour = readPixel(info.pixels + info.pitch * row, 4, info.pitch,
                                           static_cast<int32_t>(column), 0);
            const int64_t bx = x + int64_t{factor} * column;
            const int64_t by = y + int64_t{factor} * row;
            drawLine(nullptr, static_cast<float>(bx), static_cast<float>(by),
                     static_cast<float>(bx + factor - 1), static_cast<float>(by + factor - 1),
                     colour, SHAPE_FILLED_BOX, STYLE_SOLID);
        }
    }
}
