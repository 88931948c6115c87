// Writes .bmp files of every layout a reader meets in the wild: 1-, 4- and
// 8-bit paletted, 16-bit 5-5-5, 24- and 32-bit, bit-field masks, run-length
// 8-bit, the 12-byte core header and the 108/124-byte headers, bottom-up or
// top-down. Shared by the fuzzers' seed generator and the bad-file tests.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "shell/base/graphics.h"

namespace bmpkinds {

// Turns a list of colours into the bytes of a complete .bmp file, and makes the sample picture to
// feed it. The pixel data is built first in its own buffer, because the headers record its size;
// headers, palette and data are then joined in file order. Palette indices and palette entries
// come from two matching grey functions sharing one level count, so both must change together.
// Small file helpers move the bytes to and from disk.
enum Compression : uint32_t { RGB = 0, RLE8 = 1, BITFIELDS = 3 };

struct Layout {
    int bits = 24;               // 1, 4, 8, 16, 24 or 32
    bool topDown = false;        // negative height in the header
    Compression compression = RGB;
    uint32_t headerSize = 40;    // 12 (core), 40, 108 or 124
};

inline void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

inline void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// Overwrites four bytes in place, low byte first, and never grows the buffer, so at + 4 must not
// exceed its size.
inline void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Grey levels for a paletted file: each colour becomes the level of its
// brightness, so any picture fits 2, 16 or 256 entries.
inline uint32_t levelOf(Color c, uint32_t levels) {
    // The weights add up to 10, so brightness stays within 0 to 255 and the level below stays
    // under levels: white with 16 levels gives 255 * 16 / 256 = 15.
    const uint32_t lum = (((c >> 16) & 0xFF) * 3 + ((c >> 8) & 0xFF) * 6 + (c & 0xFF)) / 10;
    return lum * levels / 256;
}

inline uint32_t greyOfLevel(uint32_t level, uint32_t levels) {
    // Spreads the levels over the full range, so with 16 levels, level 5 becomes 85 and level 15
    // becomes 255. The test for one level avoids dividing by zero.
    const uint32_t g = levels == 1 ? 0 : level * 255 / (levels - 1);
    return g << 16 | g << 8 | g;
}

// pixels: width x height colours, top row first.
inline std::vector<uint8_t> encode(int32_t width, int32_t height, const std::vector<Color>& pixels,
                                   const Layout& layout) {
    const bool paletted = layout.bits <= 8;
    // Zero levels for unpaletted files drops the palette from the offset, the colour count and the
    // palette loop alike.
    const uint32_t levels = paletted ? 1u << layout.bits : 0;
    // Only the 40-byte header is followed by separate masks; the longer headers hold them inside
    // their own size.
    const bool masks = layout.compression == BITFIELDS && layout.headerSize == 40;
    const uint32_t paletteEntry = layout.headerSize == 12 ? 3 : 4;
    // Must equal the bytes written ahead of the pixel data: a 4-bit file with a 40-byte header
    // gives 14 + 40 + 16 * 4 = 118.
    const uint32_t dataOffset =
        14 + layout.headerSize + (masks ? 12 : 0) + levels * paletteEntry;

    std::vector<uint8_t> data;
    for (int32_t r = 0; r < height; ++r) {
        const int32_t y = layout.topDown ? r : height - 1 - r;  // file order
        const Color* row = pixels.data() + static_cast<size_t>(y) * width;
        if (layout.compression == RLE8) {
            // One encoded run per pixel, then end of line; the pictures are small.
            for (int32_t x = 0; x < width; ++x) {
                data.push_back(1);
                data.push_back(static_cast<uint8_t>(levelOf(row[x], levels)));
            }
            // A zero count marks an escape; the byte after it is 0 for end of line or 1 for end of
            // bitmap.
            data.push_back(0);
            data.push_back(r + 1 == height ? 1 : 0);  // end of bitmap after the last row
            continue;
        }
        const size_t start = data.size();
        uint32_t acc = 0;
        int accBits = 0;
        for (int32_t x = 0; x < width; ++x) {
            const Color c = row[x];
            switch (layout.bits) {
                case 1:
                case 4:
                case 8:
                    // The leftmost pixel ends up in the highest bits. Since 1, 4 and 8 all divide
                    // 8, the count lands exactly on 8 and no pixel straddles two bytes.
                    acc = acc << layout.bits | levelOf(c, levels);
                    accBits += layout.bits;
                    if (accBits == 8) {
                        data.push_back(static_cast<uint8_t>(acc));
                        acc = 0;
                        accBits = 0;
                    }
                    break;
                case 16:
                    // Keeps the top five bits of each channel: 0xFF8040 gives 31, 16 and 8, packed
                    // as 0x7E08.
                    put16(data, ((c >> 19) & 0x1F) << 10 | ((c >> 11) & 0x1F) << 5 | ((c >> 3) & 0x1F));
                    break;
                case 24:
                    data.push_back(static_cast<uint8_t>(c));
                    data.push_back(static_cast<uint8_t>(c >> 8));
                    data.push_back(static_cast<uint8_t>(c >> 16));
                    break;
                default:
                    put32(data, c);
                    break;
            }
        }
        // Moves a partly filled last byte up to the high bits: three 1-bit pixels 1, 0, 1 leave
        // acc at 5, stored as 0xA0.
        if (accBits > 0) data.push_back(static_cast<uint8_t>(acc << (8 - accBits)));
        while ((data.size() - start) % 4 != 0) data.push_back(0);
    }

    std::vector<uint8_t> b;
    b.push_back('B');
    b.push_back('M');
    put32(b, dataOffset + static_cast<uint32_t>(data.size()));
    put32(b, 0);
    put32(b, dataOffset);
    put32(b, layout.headerSize);
    if (layout.headerSize == 12) {
        put16(b, static_cast<uint32_t>(width));
        put16(b, static_cast<uint32_t>(height));  // the core header has no top-down form
        put16(b, 1);
        put16(b, static_cast<uint32_t>(layout.bits));
    } else {
        put32(b, static_cast<uint32_t>(width));
        put32(b, static_cast<uint32_t>(layout.topDown ? -height : height));
        put16(b, 1);
        put16(b, static_cast<uint32_t>(layout.bits));
        put32(b, layout.compression);
        put32(b, static_cast<uint32_t>(data.size()));
        put32(b, 2835);
        put32(b, 2835);
        put32(b, levels);
        put32(b, 0);
        const bool wide = layout.bits == 32;
        // These masks must agree with how the pixel loop packs 16- and 32-bit colours, or a reader
        // using them would swap or lose channels.
        const uint32_t red = wide ? 0x00FF0000 : 0x7C00, green = wide ? 0x0000FF00 : 0x03E0,
                       blue = wide ? 0x000000FF : 0x001F, alpha = wide ? 0xFF000000 : 0;
        if (masks) {
            put32(b, red);
            put32(b, green);
            put32(b, blue);
        } else if (layout.headerSize > 40) {
            put32(b, red);
            put32(b, green);
            put32(b, blue);
            put32(b, alpha);
            put32(b, 0x73524742);  // "sRGB"
            while (b.size() < 14 + layout.headerSize) b.push_back(0);
        }
    }
    for (uint32_t i = 0; i < levels; ++i) {
        const uint32_t grey = greyOfLevel(i, levels);
        b.push_back(static_cast<uint8_t>(grey));
        b.push_back(static_cast<uint8_t>(grey >> 8));
        b.push_back(static_cast<uint8_t>(grey >> 16));
        if (paletteEntry == 4) b.push_back(0);
    }
    // The buffer now holds exactly dataOffset bytes, so the pixels start where the header says.
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// A small picture with every kind of pixel the game's files hold: magenta
// background, black, white and shades.
inline std::vector<Color> testPicture(int32_t width, int32_t height) {
    std::vector<Color> p(static_cast<size_t>(width) * height, MASK_COLOR);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            Color& c = p[static_cast<size_t>(y) * width + x];
            // The order of the tests decides overlaps, black before white before shades. At (2, 2)
            // the first two fail and the shade is 0xFF4A6A40; at (1, 0) all three fail and the
            // background stays.
            if ((x + y) % 5 == 0) c = 0xFF000000;
            else if ((x * y) % 7 == 1) c = 0xFFFFFFFF;
            else if (x > 1 && y > 1) c = 0xFF000000 | (x * 37 & 0xFF) << 16 | (y * 53 & 0xFF) << 8 | 0x40;
        }
    return p;
}

inline bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing comes first in the expression so the file is closed even after a short write, and
    // buffered data that fails to reach the disk still counts as failure.
    return std::fclose(f) == 0 && ok;
}

// An empty result means either an empty file or one that could not be opened; a read error returns
// the bytes gathered so far.
inline std::vector<uint8_t> readFile(const std::string& path) {
    std::vector<uint8_t> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return bytes;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

}  // namespace bmpkinds
