// The browser backend's audio output: PlaySoundA's looping player over a
// RIFF/WAVE image in the game's memory. The page runs the player: it takes
// the samples in 512-frame blocks straight from that memory at the moment
// each block is due, as a desktop device's callback does, so samples
// written meanwhile are heard on the next pass, and hands them to Web Audio.
// The page has one thread, and it takes blocks only while the game waits:
// the game's writes need no lock.
#include <algorithm>
#include <cstring>

#include "shell/base/platform.h"
#include "shell/base/platform_web_parts.h"

namespace {

int32_t nextStartFrame = 0;

uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t readLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The data chunk of an image in the one format the player takes (PCM,
// 16-bit, stereo, 44,100 Hz), every chunk inside the size the header gives.
bool findFrames(const uint8_t* bytes, const uint8_t*& frames, uint32_t& frameCount) {
    if (std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) return false;
    const uint64_t end = 8 + uint64_t{readLe32(bytes + 4)};
    bool formatOk = false, haveFormat = false;
    const uint8_t* data = nullptr;
    uint32_t dataSize = 0;
    for (uint64_t offset = 12; offset + 8 <= end;) {
        const uint8_t* chunk = bytes + offset;
        const uint32_t size = readLe32(chunk + 4);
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
        offset += 8 + uint64_t{size} + (size & 1);
    }
    if (!formatOk || data == nullptr || dataSize / 4 == 0) return false;
    frames = data;
    frameCount = dataSize / 4;
    return true;
}

}  // namespace

bool PlaySoundA(const void* image, const void*, uint32_t flags) {
    if (image == nullptr) {
        rw_audio_stop();
        return true;
    }
    // Only in-memory images: there is no sound file to play.
    if ((flags & SND_MEMORY) == 0) return false;
    if ((flags & SND_NOSTOP) != 0 && playbackFrame() >= 0) return false;
    const uint8_t* frames = nullptr;
    uint32_t frameCount = 0;
    if (!findFrames(static_cast<const uint8_t*>(image), frames, frameCount)) return false;
    const int32_t start = static_cast<int32_t>(static_cast<uint32_t>(nextStartFrame) % frameCount);
    rw_audio_start(frames, static_cast<int32_t>(frameCount), start, (flags & SND_LOOP) != 0 ? 1 : 0);
    nextStartFrame = 0;
    return true;
}

void setPlaybackStartFrame(int32_t frame) { nextStartFrame = frame < 0 ? 0 : frame; }

// The frame after the last block the page took: a block is taken a little
// before it is heard, as a device's callback takes it.
int32_t playbackFrame() { return rw_audio_position(); }

void lockAudio() {}
void unlockAudio() {}

void platformSetVolume(int32_t percent, bool muted) {
    rw_audio_volume(muted ? 0 : std::clamp(percent, 0, 100));
}
