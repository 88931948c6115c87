// Reading a RIFF/WAVE image in memory: its chunks walked within the size its
// header gives, its format checked, its frames found; a sample's volume.
#include "shell/base/wave_image.h"

#include <cstring>

namespace {

// Finds the sound inside a raw memory image without copying it. parseWaveImage checks the RIFF and
// WAVE tags, then steps from chunk to chunk with the two little-endian readers until it has both
// fmt and data. The result is filled only once everything has passed, and it points into the
// caller's image, which must outlive it.
uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t readLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

bool parseWaveImage(const void* image, WaveData& out) {
    const auto* bytes = static_cast<const uint8_t*>(image);
    if (bytes == nullptr || std::memcmp(bytes, "RIFF", 4) != 0 ||
        std::memcmp(bytes + 8, "WAVE", 4) != 0)
        return false;
    const uint64_t end = 8 + uint64_t{readLe32(bytes + 4)};
    bool formatOk = false, haveFormat = false;
    const uint8_t* data = nullptr;
    uint32_t dataSize = 0;
    for (uint64_t offset = 12; offset + 8 <= end;) {
        const uint8_t* chunk = bytes + offset;
        const uint32_t size = readLe32(chunk + 4);
        // The sum is 64-bit, so a size near 4 GiB cannot wrap round and pass.
        if (offset + 8 + size > end) return false;
        if (!haveFormat && std::memcmp(chunk, "fmt ", 4) == 0) {
            haveFormat = true;
            formatOk = size >= 16 && readLe16(chunk + 8) == 1 && readLe16(chunk + 10) == 2 &&
                       readLe32(chunk + 12) == 44100 && readLe16(chunk + 20) == 4 &&
                       readLe16(chunk + 22) == 16;
        } else if (data == nullptr && std::memcmp(chunk, "data", 4) == 0) {
            data = chunk + 8;
            dataSize = size;
        }
        if (haveFormat && data != nullptr) break;
        // Chunks are padded to even length: size 5 advances 8 + 5 + 1 = 14 bytes.
        offset += 8 + uint64_t{size} + (size & 1);
    }
    // A trailing partial frame is dropped, so 10 bytes give 2 frames. Zero frames are refused, as
    // PlaySoundA takes a remainder by the count.
    if (!formatOk || data == nullptr || dataSize / 4 == 0) return false;
    out.frames = data;
    out.frameCount = dataSize / 4;
    return true;
}

int16_t sampleAtVolume(int16_t sample, int32_t percent) {
    if (percent >= 100) return sample;
    const int32_t gain = percent < 0 ? 0 : percent;
    const int32_t scaled = sample * gain / 100;
    return static_cast<int16_t>(scaled < -32768 ? -32768 : scaled > 32767 ? 32767 : scaled);
}
