// Helpers shared by the test programs.
#include "support/test_support.h"

#include <stb_image_write.h>

#include <vector>

bool writePng(const std::string& path, const Image* image) {
    if (image == nullptr) return false;
    std::vector<uint8_t> rgba(static_cast<size_t>(image->width) * image->height * 4);
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const Color c = *reinterpret_cast<const Color*>(image->pixels + y * image->pitch + 4 * x);
            uint8_t* p = &rgba[(static_cast<size_t>(y) * image->width + x) * 4];
            p[0] = (c >> 16) & 0xFF;
            p[1] = (c >> 8) & 0xFF;
            p[2] = c & 0xFF;
            p[3] = 0xFF;
        }
    return stbi_write_png(path.c_str(), image->width, image->height, 4, rgba.data(),
                          image->width * 4) != 0;
}

std::string assetPath(const std::string& name) {
    return std::string(RAVOLTA_SOURCE_DIR) + "/assets/" + name;
}

uint64_t imageHash(const Image* image) {
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const Color c = *reinterpret_cast<const Color*>(image->pixels + y * image->pitch + 4 * x);
            for (int k = 0; k < 3; ++k) {
                h ^= (c >> (8 * k)) & 0xFF;
                h *= 1099511628211ull;
            }
        }
    return h;
}
