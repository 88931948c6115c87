// Reading .bmp files into images: the file is read whole (with a size cap),
// its header vetted, then decoded by stb_image and copied in, clipped.
#include <stb_image.h>

#include <cstddef>
#include <cstdio>
#include <vector>

#include "shell/graphics.h"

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

}  // namespace

bool loadBitmapInto(const std::string& fileName, Image* image) {
    if (image == nullptr) return false;
    std::vector<uint8_t> data;
    if (!readFile(fileName, data)) return false;
    // stb decodes many formats; only Windows bitmaps are accepted here.
    if (data.size() < 26 || data[0] != 'B' || data[1] != 'M') return false;
    const int length = static_cast<int>(data.size());
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(data.data(), length, &width, &height, &channels)) return false;
    if (width <= 0 || height <= 0 || width > MAX_BITMAP_SIDE || height > MAX_BITMAP_SIDE)
        return false;
    stbi_uc* rgba = stbi_load_from_memory(data.data(), length, &width, &height, &channels, 4);
    if (rgba == nullptr) return false;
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
