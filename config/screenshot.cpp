// Screenshot files: the PNG encoding of a page and a new file for each shot.
#include "config/screenshot.h"

#include <fcntl.h>
#include <stb_image_write.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/paths.h"

namespace {

// Encodes a page as PNG in memory and stores the bytes under a name that no file has yet.
// saveScreenshot encodes first and touches the disk afterwards, so a picture that cannot be
// encoded leaves neither folder nor file behind. The PNG writer delivers its output in pieces to
// this callback, which adds each to the vector passed as context.
void appendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string screenshotFileName(const std::tm& when, int copy) {
    char stamp[40];
    // A four-digit year gives 25 characters, well within the buffer.
    std::strftime(stamp, sizeof stamp, "ravolta-%Y-%m-%d-%H%M%S", &when);
    std::string name = stamp;
    // Appended piece by piece, as g++ 12 at -O3 warns (-Wrestrict) about "-" + std::to_string(copy).
    if (copy > 1) name.append("-").append(std::to_string(copy));
    return name.append(".png");
}

bool encodePng(const Image* image, std::vector<uint8_t>& png) {
    png.clear();
    if (image == nullptr || image->width <= 0 || image->height <= 0) return false;
    // The cast comes first so that the product is computed in size_t and not in 32 bits.
    std::vector<uint8_t> rgb(3 * static_cast<size_t>(image->width) * image->height);
    uint8_t* out = rgb.data();
    for (int32_t y = 0; y < image->height; ++y) {
        // Rows are found by pitch, in bytes, as it may differ from 4 * width.
        const uint8_t* row = image->pixels + static_cast<size_t>(y) * image->pitch;
        for (int32_t x = 0; x < image->width; ++x) {
            uint32_t pixel;
            // Copied out so that the row needs no particular alignment. The shifts then take red,
            // green and blue: 0xFF102030 gives 10 20 30 in hex, and the top byte is dropped.
            std::memcpy(&pixel, row + 4 * x, 4);
            *out++ = static_cast<uint8_t>(pixel >> 16);
            *out++ = static_cast<uint8_t>(pixel >> 8);
            *out++ = static_cast<uint8_t>(pixel);
        }
    }
    return stbi_write_png_to_func(appendBytes, &png, image->width, image->height, 3, rgb.data(),
                                  3 * image->width) != 0;
}

std::string saveScreenshot(const Image* image, const std::string& folder, const std::tm& when,
                           std::string& error) {
    std::vector<uint8_t> png;
    if (!encodePng(image, png)) {
        error = "cannot encode the picture";
        return "";
    }
    if (folder.empty() || !makeFolders(folder, 0755)) {
        error = folder.empty() ? "no folder for screenshots (HOME is not set)"
                               : "cannot make " + folder + ": " + std::strerror(errno);
        return "";
    }
    const std::string base = folder.back() == '/' ? folder : folder + "/";
    for (int copy = 1; copy <= 1000; ++copy) {
        const std::string path = base + screenshotFileName(when, copy);
        // O_EXCL checks for the name and creates it in one step, so two processes cannot both get
        // it; the loser tries the next number.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            return "";
        }
        const bool written = writeAll(fd, png);
        // Kept because close may change errno before the message is built.
        const int savedErrno = errno;
        // A failed close counts too, since some file systems report write errors only there. The
        // incomplete file is then removed.
        if (::close(fd) != 0 || !written) {
            error = "cannot write " + path + ": " + std::strerror(written ? errno : savedErrno);
            ::unlink(path.c_str());
            return "";
        }
        return path;
    }
    error = "too many screenshots for one second in " + folder;
    return "";
}
