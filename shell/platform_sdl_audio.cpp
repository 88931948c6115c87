// The SDL backend's audio output: the looping sound player behind PlaySoundA
// (a WAV image in the game's memory, re-read on every pass), the device that
// opens with the window, and the device lock around the game's writes. The
// callback shares only the player record and the sound memory with the game,
// both under the lock.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "shell/platform.h"
#include "shell/platform_sdl.h"
#include "shell/platform_sdl_audio.h"

namespace {


// 512 frames per callback (11.6 ms): the engine sound counts on playback
// taking its 4096-frame ring in blocks of this size.
constexpr int AUDIO_BLOCK_FRAMES = 512;

SDL_AudioDeviceID audioDevice = 0;
bool audioTried = false;
LoopingSound player;  // shared with the callback, only under the device lock
int32_t nextStartFrame = 0;
int audioLockDepth = 0;
SDL_AudioDeviceID lockedDevice = 0;
std::atomic<int32_t> outputGain{100};  // percent, 0 when muted; read by the callback

uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t readLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void SDLCALL audioCallback(void*, Uint8* stream, int length) {
    fillFromLoopingSound(player, stream, length / 4);
    applyVolume(stream, length / 4, outputGain.load(std::memory_order_relaxed));
}

}  // namespace

bool openAudio() {
    if (audioDevice != 0) return true;
    if (audioTried) return false;
    audioTried = true;
    ensureSdl();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "ravolta: no sound: %s\n", SDL_GetError());
        return false;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = 44100;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 2;
    wanted.samples = AUDIO_BLOCK_FRAMES;
    wanted.callback = audioCallback;
    // No changes allowed: SDL converts if the hardware wants something else,
    // so the callback always deals in the WAV image's own frames.
    audioDevice = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (audioDevice == 0) {
        std::fprintf(stderr, "ravolta: no sound: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    SDL_PauseAudioDevice(audioDevice, 0);
    return true;
}


// ---- the player (platform_sdl_audio.h) ----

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
    out.frames = data;
    out.frameCount = dataSize / 4;
    return true;
}

bool startLoopingSound(LoopingSound& sound, const void* image, uint32_t flags,
                       int32_t startFrame) {
    if (image == nullptr) {
        sound.playing = false;
        return true;
    }
    if ((flags & SND_NOSTOP) != 0 && sound.playing) return false;
    WaveData wave;
    if (!parseWaveImage(image, wave)) return false;
    sound.wave = wave;
    sound.position = startFrame > 0 ? static_cast<uint32_t>(startFrame) % wave.frameCount : 0;
    sound.loop = (flags & SND_LOOP) != 0;
    sound.playing = true;
    return true;
}

void fillFromLoopingSound(LoopingSound& sound, uint8_t* out, int32_t frameCount) {
    if (frameCount <= 0) return;
    int32_t done = 0;
    while (done < frameCount && sound.playing && sound.wave.frameCount > 0) {
        if (sound.position >= sound.wave.frameCount) sound.position = 0;
        const uint32_t run = std::min(static_cast<uint32_t>(frameCount - done),
                                      sound.wave.frameCount - sound.position);
        std::memcpy(out + 4 * static_cast<size_t>(done),
                    sound.wave.frames + 4 * size_t{sound.position}, 4 * size_t{run});
        done += static_cast<int32_t>(run);
        sound.position += run;
        if (sound.position == sound.wave.frameCount) {
            sound.position = 0;
            if (!sound.loop) sound.playing = false;
        }
    }
    std::memset(out + 4 * static_cast<size_t>(done), 0, 4 * static_cast<size_t>(frameCount - done));
}

LoopingSound sdlPlayingSound() {
    if (audioDevice == 0) return LoopingSound{};
    SDL_LockAudioDevice(audioDevice);
    const LoopingSound copy = player;
    SDL_UnlockAudioDevice(audioDevice);
    return copy;
}

bool PlaySoundA(const void* image, const void*, uint32_t flags) {
    if (image == nullptr) {
        if (audioDevice != 0) {
            SDL_LockAudioDevice(audioDevice);
            startLoopingSound(player, nullptr, flags, 0);
            SDL_UnlockAudioDevice(audioDevice);
        }
        return true;
    }
    // Only in-memory images: there is no sound file to play.
    if ((flags & SND_MEMORY) == 0 || !openAudio()) return false;
    SDL_LockAudioDevice(audioDevice);
    const bool started = startLoopingSound(player, image, flags, nextStartFrame);
    SDL_UnlockAudioDevice(audioDevice);
    if (started) nextStartFrame = 0;
    return started;
}

void applyVolume(uint8_t* frames, int32_t frameCount, int32_t percent) {
    if (percent >= 100 || frameCount <= 0) return;
    const int32_t gain = std::max(percent, 0);
    for (size_t i = 0; i < 2 * static_cast<size_t>(frameCount); ++i) {
        uint8_t* p = frames + 2 * i;  // little-endian, as the device was opened
        const auto sample = static_cast<int16_t>(p[0] | p[1] << 8);
        const int32_t scaled = std::clamp(sample * gain / 100, -32768, 32767);
        p[0] = static_cast<uint8_t>(scaled & 0xFF);
        p[1] = static_cast<uint8_t>((scaled >> 8) & 0xFF);
    }
}

void platformSetVolume(int32_t percent, bool muted) {
    outputGain.store(muted ? 0 : std::clamp(percent, 0, 100), std::memory_order_relaxed);
}

void setPlaybackStartFrame(int32_t frame) { nextStartFrame = frame < 0 ? 0 : frame; }

// The callback's own position: it has already taken the block before it, so
// the frame heard now is up to a block (and the device's buffer) earlier.
int32_t playbackFrame() {
    if (audioDevice == 0) return -1;
    SDL_LockAudioDevice(audioDevice);
    const int32_t frame = player.playing && player.wave.frameCount > 0
                              ? static_cast<int32_t>(player.position % player.wave.frameCount)
                              : -1;
    SDL_UnlockAudioDevice(audioDevice);
    return frame;
}

// SDL's device lock is recursive, and PlaySoundA may open the device while
// the game holds this lock: each unlock releases the device its lock took.
void lockAudio() {
    if (audioLockDepth++ == 0) lockedDevice = audioDevice;
    if (lockedDevice != 0) SDL_LockAudioDevice(lockedDevice);
}

void unlockAudio() {
    if (audioLockDepth == 0) return;
    if (lockedDevice != 0) SDL_UnlockAudioDevice(lockedDevice);
    if (--audioLockDepth == 0) lockedDevice = 0;
}
