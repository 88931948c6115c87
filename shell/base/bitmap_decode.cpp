// Reading .bmp files into images: the file is read whole (with a size cap),
// its header vetted, then decoded by stb_image and copied in, clipped.
#include <stb_image.h>

#include <cstddef>
#include <cstdio>
#include <vector>

#include "shell/base/graphics.h"

namespace {

constexpr long MAX_FILE_BYTES = 64L << 20;
// A header claiming more than this in either direction is not one of ours,
// and decoding it could ask for gigabytes.
constexpr int MAX_BITMAP_SIDE = 16384;

bool readFile(const std::string& fileName, std::vector<uint8_t>& data) {
    FILE* file = std::fopen(fileName.c_str(), "rb");
    if (file == nullptr) return false;
    uint8_t buffer[65536];
    bool ok = true;
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        if (data.size() + n > static_cast<size_t>(MAX_FILE_BYTES)) {
            ok = false;
            break;
        }
        data.insert(data.end(), buffer, buffer + n);
    }
    if (std::ferror(file)) ok = false;
    std::fclose(file);
    return ok;
}

uint32_t little16(const std::vector<uint8_t>& d, size_t at) {
    return d[at] | (uint32_t{d[at + 1]} << 8);
}

uint32_t little32(const std::vector<uint8_t>& d, size_t at) {
    return little16(d, at) | (little16(d, at + 2) << 16);
}

// The decoder pads a short file with black; a bitmap whose rows do not all
// fit in the file is refused instead.
bool pixelRowsFit(const std::vector<uint8_t>& d) {
    if (d.size() < 18) return false;
    const uint32_t headerSize = little32(d, 14);
    int64_t width, height, bitsPerPixel, compression;
    if (headerSize == 12) {
        if (d.size() < 26) return false;
        width = little16(d, 18);
        height = little16(d, 20);
        bitsPerPixel = little16(d, 24);
        compression = 0;
    } else if (headerSize >= 40 && headerSize <= 124) {
        if (d.size() < 34) return false;
        width = static_cast<int32_t>(little32(d, 18));
        height = static_cast<int32_t>(little32(d, 22));
        bitsPerPixel = little16(d, 28);
        compression = little32(d, 30);
    } else {
        return false;
    }
    // Uncompressed and bit-field layouts only; stb_image reads no run-length data.
    if (compression != 0 && compression != 3 && compression != 6) return false;
    if (height < 0) height = -height;
    if (width <= 0 || height <= 0 || width > MAX_BITMAP_SIDE || height > MAX_BITMAP_SIDE)
        return false;
    const int64_t offset = little32(d, 10);
    const int64_t rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
    return offset >= 14 + int64_t{headerSize} &&
           offset + rowBytes * height <= static_cast<int64_t>(d.size());
}

}  // namespace

bool loadBitmapInto(const std::string& fileName, Image* image) {
    if (image == nullptr) return false;
    std::vector<uint8_t> data;
    if (!readFile(fileName, data)) return false;
    // stb decodes many formats; only Windows bitmaps are accepted here.
    if (data.size() < 26 || data[0] != 'B' || data[1] != 'M') return false;
    if (!pixelRowsFit(data)) return false;
    const int length = static_cast<int>(data.size());
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(data.data(), length, &width, &height, &channels)) return false;
    // stb reports a top-down bitmap's height as negative here.
    const int64_t rows = height < 0 ? -int64_t{height} : int64_t{height};
    if (width <= 0 || rows == 0 || width > MAX_BITMAP_SIDE || rows > MAX_BITMAP_SIDE)
        return false;
    stbi_uc* rgba = stbi_load_from_memory(data.data(), length, &width, &height, &channels, 4);
    if (rgba == nullptr) return false;
    if (height <= 0 || height > MAX_BITMAP_SIDE || width <= 0 || width > MAX_BITMAP_SIDE) {
        stbi_image_free(rgba);
        return false;
    }
    const int w = width < image->width ? width : image->width;
    const int h = height < image->height ? height : image->height;
    for (int y = 0; y < h; ++y) {
        const stbi_uc* src = rgba + static_cast<size_t>(y) * width * 4;
        uint32_t* dst = reinterpret_cast<uint32_t*>(image->pixels +
            static_cast<std::ptrdiff_t>(image->pitch) * y);
        for (int x = 0; x < w; ++x, src += 4)
            dst[x] = (Color{src[3]} << 24) | (Color{src[0]} << 16) | (Color{src[1]} << 8) | src[2];
    }
    stbi_image_free(rgba);
    return true;
}
