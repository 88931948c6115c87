// The browser backend's audio output: PlaySoundA's looping player over a
// RIFF/WAVE image in the game's memory. The page runs the player: it takes
// the samples in 512-frame blocks straight from that memory at the moment
// each block is due, as a desktop device's callback does, so samples
// written meanwhile are heard on the next pass, and hands them to Web Audio.
// The page has one thread, and it takes blocks only while the game waits:
// the game's writes need no lock.
#include <algorithm>

#include "shell/base/platform.h"
#include "shell/base/platform_web_parts.h"
#include "shell/base/wave_image.h"

namespace {

int32_t nextStartFrame = 0;

}  // namespace

bool PlaySoundA(const void* image, const void*, uint32_t flags) {
    if (image == nullptr) {
        rw_audio_stop();
        return true;
    }
    // Only in-memory images: there is no sound file to play.
    if ((flags & SND_MEMORY) == 0) return false;
    if ((flags & SND_NOSTOP) != 0 && playbackFrame() >= 0) return false;
    WaveData wave;
    if (!parseWaveImage(image, wave)) return false;
    const int32_t start = static_cast<int32_t>(static_cast<uint32_t>(nextStartFrame) % wave.frameCount);
    rw_audio_start(wave.frames, static_cast<int32_t>(wave.frameCount), start, (flags & SND_LOOP) != 0 ? 1 : 0);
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
