// Writes small .bmp files for the loader tests: 8-bit paletted, 24-bit and
// 32-bit, bottom-up (positive height) or top-down (negative height).
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/base/graphics.h"

namespace bmpfile {

// Turns a list of colours into the bytes of an uncompressed bitmap and stores them in the
// temporary folder for a loader to open. encode() only ever appends, through put16() and put32(),
// which emit the low byte first, so the order of its calls is the file's layout. writeFile() saves
// the result and returns the path to load.
inline void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}

inline void put32(std::vector<uint8_t>& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// pixels: top row first, width x |height| colours (0xAARRGGBB; alpha is
// written only in 32-bit files).
inline std::vector<uint8_t> encode(int32_t width, int32_t height, int bitsPerPixel,
                                   const std::vector<Color>& pixels) {
    const int32_t rows = height < 0 ? -height : height;
    std::vector<Color> palette;
    // Colours are listed in order of first appearance and compared with their alpha. An 8-bit file
    // can take at most 256 different ones, as the index written per pixel is one byte.
    if (bitsPerPixel == 8)
        for (Color c : pixels) {
            bool known = false;
            for (Color p : palette) known = known || p == c;
            if (!known) palette.push_back(c);
        }
    // Rows are rounded up to whole 4-byte units: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 =
    // 3 units, so 12 bytes.
    const uint32_t rowBytes = (static_cast<uint32_t>(width) * bitsPerPixel + 31) / 32 * 4;
    const uint32_t dataOffset = 14 + 40 + 4 * static_cast<uint32_t>(palette.size());
    std::vector<uint8_t> b;
    b.push_back('B');
    b.push_back('M');
    put32(b, dataOffset + rowBytes * rows);
    put32(b, 0);
    put32(b, dataOffset);
    put32(b, 40);
    put32(b, static_cast<uint32_t>(width));
    // A negative height is stored as two's complement, -2 as 0xFFFFFFFE, which marks the file
    // top-down.
    put32(b, static_cast<uint32_t>(height));
    put16(b, 1);
    put16(b, bitsPerPixel);
    put32(b, 0);  // no compression
    put32(b, rowBytes * rows);
    put32(b, 2835);
    put32(b, 2835);
    put32(b, static_cast<uint32_t>(palette.size()));
    put32(b, 0);
    for (Color p : palette) put32(b, p & 0x00FFFFFF);
    for (int32_t r = 0; r < rows; ++r) {
        // With height 2 the first row written is y = 1; with -2 it is y = 0.
        const int32_t y = height < 0 ? r : rows - 1 - r;  // file order
        const size_t start = b.size();
        for (int32_t x = 0; x < width; ++x) {
            const Color c = pixels[static_cast<size_t>(y) * width + x];
            if (bitsPerPixel == 8) {
                // The search ends because the palette was built from these same pixels.
                uint8_t index = 0;
                while (palette[index] != c) ++index;
                b.push_back(index);
            } else {
                b.push_back(c & 0xFF);
                b.push_back((c >> 8) & 0xFF);
                b.push_back((c >> 16) & 0xFF);
                if (bitsPerPixel == 32) b.push_back(c >> 24);
            }
        }
        while (b.size() - start < rowBytes) b.push_back(0);
    }
    return b;
}

inline std::string tempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("ravolta_gfx_test_" + name)).string();
}

inline std::string writeFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = tempPath(name);
    FILE* f = std::fopen(path.c_str(), "wb");
    // The path is returned even if the file could not be opened; empty input leaves an empty file.
    if (f != nullptr) {
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

}  // namespace bmpfile
