// Fuzz target: arbitrary file contents through the header-sized loader and
// through the decoder into an image of a preset size. Either may refuse the
// file; neither may touch memory outside the images or leave one behind, and
// an image that loads has the size its header claims.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "render/image_utils.h"
#include "shell/base/graphics.h"

namespace {

const std::string& inputPath() {
    static const std::string path =
        (std::filesystem::temp_directory_path() /
         ("ravolta_fuzz_bitmap_" + std::to_string(getpid()) + ".bmp"))
            .string();
    return path;
}

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_bitmap: %s\n", what);
    std::abort();
}

// Reads every pixel, so an image smaller than its own record says is caught.
uint32_t touchAll(const Image* image) {
    uint32_t sum = 0;
    for (int32_t y = 0; y < image->height; ++y)
        for (int32_t x = 0; x < image->width; ++x)
            sum += readPixel(image->pixels, image->bytesPerPixel, image->pitch, x, y);
    return sum;
}

int32_t headerField(const uint8_t* data, size_t at) {
    return static_cast<int32_t>(uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 |
                                uint32_t{data[at + 2]} << 16 | uint32_t{data[at + 3]} << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(inputPath().c_str(), "wb");
    if (f == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);

    // As the shell loads the pit building. The loader makes the image before
    // the decoder looks at the file, so a header claiming a picture of up to
    // 256 MB costs that much filling even when the file is then refused; past
    // a few megapixels that path teaches the fuzzer nothing new and would
    // slow it to a crawl, so such claims go to the fixed-size decoding only.
    const int64_t claimedPixels =
        size >= 26 ? int64_t{headerField(data, 18)} * headerField(data, 22) : 0;
    const bool huge = claimedPixels > (int64_t{1} << 22) || claimedPixels < -(int64_t{1} << 22);
    int32_t width = 37, height = 59;
    Image* image = huge ? nullptr : loadBmpImage(inputPath(), width, height);
    if (!huge && size >= 22) check(width == headerField(data, 18), "width not taken from the header");
    if (!huge && size >= 26) check(height == headerField(data, 22), "height not taken from the header");
    if (image != nullptr) {
        check(size >= 26, "an image from a file too short for its header");
        check(image->width == width, "image width differs from the header");
        check(int64_t{image->height} == (height < 0 ? -int64_t{height} : int64_t{height}),
              "image height differs from the header");
        check(image->bytesPerPixel == 4 && image->pitch == (image->width * 4 + 15) / 16 * 16,
              "image layout");
        volatile uint32_t sink = touchAll(image);
        (void)sink;
    }
    destroyImage(image);

    // As the car's set-up copies it: into a fixed 50 x 20 picture, clipped.
    Image* fixed = createImage(50, 20);
    check(fixed != nullptr, "createImage(50, 20)");
    loadBitmapInto(inputPath(), fixed);
    check(fixed->width == 50 && fixed->height == 20, "the target image was resized");
    volatile uint32_t sink = touchAll(fixed);
    (void)sink;
    destroyImage(fixed);
    return 0;
}
