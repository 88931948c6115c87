// Helpers shared by the test programs.
#include "support/test_support.h"

#include <stb_image_write.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

// Repacks the picture into tight RGBA rows, so the image's pitch may exceed 4 * width. Returns
// false for a null image or a failed write.
bool writePng(const std::string& path, const Image* image) {
    if (image == nullptr) return false;
    std::vector<uint8_t> rgba(static_cast<size_t>(image->width) * image->height * 4);
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const Color c = *reinterpret_cast<const Color*>(image->pixels + y * image->pitch + 4 * x);
            uint8_t* p = &rgba[(static_cast<size_t>(y) * image->width + x) * 4];
            // Red sits in bits 16 to 23, so 0x00FF8040 is written as the bytes FF 80 40 FF.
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
            // Takes the low three bytes, lowest first; pixels that differ only in the top byte
            // hash alike.
            for (int k = 0; k < 3; ++k) {
                h ^= (c >> (8 * k)) & 0xFF;
                h *= 1099511628211ull;
            }
        }
    return h;
}

namespace {
// Entry i pairs with HOME_FOLDERS[i], saved[i] and wasSet[i], so the order must match.
constexpr const char* HOME_VARIABLES[4] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_PICTURES_DIR"};
constexpr const char* HOME_FOLDERS[4] = {"", "/config", "/data", "/pictures"};
}  // namespace

std::string readFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFileText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TemporaryHome::TemporaryHome() {
    // The process id keeps test programs running at once apart, the counter several homes within
    // one program.
    static std::atomic<int> count{0};
    root = (std::filesystem::temp_directory_path() /
            ("ravolta-home-" + std::to_string(::getpid()) + "-" + std::to_string(count++)))
               .string();
    // An earlier process with the same id may have left this folder behind.
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    for (int i = 0; i < 4; ++i) {
        if (const char* value = std::getenv(HOME_VARIABLES[i])) {
            saved[i] = value;
            // Tells a variable that was set but empty from one that was not set, which the
            // destructor must unset again.
            wasSet[i] = true;
        }
        setenv(HOME_VARIABLES[i], (root + HOME_FOLDERS[i]).c_str(), 1);
    }
}

TemporaryHome::~TemporaryHome() {
    for (int i = 0; i < 4; ++i) {
        if (wasSet[i])
            setenv(HOME_VARIABLES[i], saved[i].c_str(), 1);
        else
            unsetenv(HOME_VARIABLES[i]);
    }
    // With an error code a failed removal does not throw, which in a destructor would end the
    // program.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}
