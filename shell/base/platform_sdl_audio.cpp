// The SDL backend's audio output: the looping sound player behind PlaySoundA
// (a WAV image in the game's memory, re-read on every pass), the device that
// opens with the window and closes while nothing sounds, and the device lock
// around the game's writes. The callback shares only the player record and
// the sound memory with the game, both under the lock. A device that goes
// away (a sound server restarting, a headset unplugged, output that cannot
// be written) is opened again while the game plays on, its sound where it
// would have been had it never stopped.
#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "shell/base/platform.h"
#include "shell/base/platform_sdl.h"
#include "shell/base/platform_sdl_audio.h"

namespace {


// 512 frames per callback (11.6 ms): the engine sound counts on playback
// taking its 4096-frame ring in blocks of this size.
constexpr int AUDIO_BLOCK_FRAMES = 512;
constexpr double FRAMES_PER_SECOND = 44100.0;

SDL_AudioDeviceID audioDevice = 0;
bool audioTried = false;
LoopingSound player;  // shared with the callback, only under the device lock
int32_t nextStartFrame = 0;
int audioLockDepth = 0;
SDL_AudioDeviceID lockedDevice = 0;
std::atomic<int32_t> outputGain{100};  // percent, 0 when muted; read by the callback

// Where and when on the timer the sound last started. While no device plays
// it, it is taken to run on from there at the nominal rate, and a device
// opened again takes it up at that place: the distance the engine sound set
// between its writing and the playback holds across the gap.
double startedAt = 0.0;
uint32_t startedFrame = 0;

// A device lost is looked for again every half second, at once when a race
// starts its sound. One that is lost again soon after opening (a full disk,
// a server that comes and goes) is not worth a message each time, and every
// close costs the frame some milliseconds: it is tried less and less often.
constexpr double REOPEN_EVERY = 0.5;
constexpr double REOPEN_EVERY_AT_MOST = 8.0;
constexpr double DEVICE_WORKED_AFTER = 2.0;

struct DeviceLoss {
    bool lost = false;
    bool reported = false;
    double openedAt = 0.0;
    double retryAt = 0.0;
    double every = REOPEN_EVERY;
};
DeviceLoss loss;

// A device asks for a block every 11.6 ms whether anything sounds or not,
// and its thread, the driver and the sound server cost a waiting menu more
// than the game's own thread does. After a second of silence it is closed.
// The next sound opens one again and lets it take a few blocks of silence
// before the sound starts: by then it asks for blocks at its steady pace,
// as the device kept open from the window's opening would, so the sound is
// taken block for block as before, only later by the opening's time.
constexpr double CLOSE_AFTER_SILENCE = 1.0;
constexpr uint64_t STEADY_AFTER_BLOCKS = 3;
constexpr uint32_t STEADY_WAIT_AT_MOST_MS = 150;
bool closedForSilence = false;
double silentSince = -1.0;
std::atomic<uint64_t> blocksTaken{0};

void SDLCALL audioCallback(void*, Uint8* stream, int length) {
    fillFromLoopingSound(player, stream, length / 4);
    applyVolume(stream, length / 4, outputGain.load(std::memory_order_relaxed));
    blocksTaken.fetch_add(1, std::memory_order_relaxed);
}

SDL_AudioDeviceID openDefaultDevice() {
    SDL_AudioSpec wanted{};
    wanted.freq = 44100;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 2;
    wanted.samples = AUDIO_BLOCK_FRAMES;
    wanted.callback = audioCallback;
    // No changes allowed: SDL converts if the hardware wants something else,
    // so the callback always deals in the WAV image's own frames.
    return SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
}

void startDevice(SDL_AudioDeviceID device) {
    audioDevice = device;
    loss.lost = false;
    loss.openedAt = timerSeconds();
    silentSince = -1.0;
    SDL_PauseAudioDevice(audioDevice, 0);
}

void noteDeviceLost() {
    loss.lost = true;
    const double now = timerSeconds();
    if (!loss.reported || now - loss.openedAt >= DEVICE_WORKED_AFTER) {
        std::fprintf(stderr, "ravolta: lost the sound output; the game goes on and opens it again\n");
        loss.reported = true;
        loss.every = REOPEN_EVERY;
    } else {
        loss.every = std::min(2.0 * loss.every, REOPEN_EVERY_AT_MOST);
    }
    loss.retryAt = now + loss.every;
}

// The player brought to now while no device takes its frames.
void runPlayerOnWithoutDevice() {
    if (!loss.lost || !player.playing || player.wave.frameCount == 0) return;
    const double elapsed = std::max(0.0, timerSeconds() - startedAt);
    const auto frames = static_cast<uint64_t>(std::floor(elapsed * FRAMES_PER_SECOND));
    const uint64_t count = player.wave.frameCount;
    if (!player.loop && frames >= count - startedFrame) {
        player.position = 0;
        player.playing = false;
        return;
    }
    player.position = static_cast<uint32_t>((startedFrame + frames) % count);
}

// ALSA prints its own complaint on standard error at every open that fails:
// a device looked for every half second would fill the terminal. Its
// library is loaded already when SDL plays through it; it is only looked up.
using AlsaErrorHandler = void (*)(const char*, int, const char*, int, const char*, ...);
void alsaSaysNothing(const char*, int, const char*, int, const char*, ...) {}

void setAlsaErrorHandler(AlsaErrorHandler handler) {
    const char* driver = SDL_GetCurrentAudioDriver();
    if (driver == nullptr || std::strcmp(driver, "alsa") != 0) return;
    void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_NOLOAD);
    if (alsa == nullptr) return;
    using SetHandler = int (*)(AlsaErrorHandler);
    if (const auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
        set(handler);
    dlclose(alsa);
}

// A new device is opened paused: the player is set before it takes a frame.
bool reopenAudio() {
    runPlayerOnWithoutDevice();
    setAlsaErrorHandler(alsaSaysNothing);
    const SDL_AudioDeviceID device = openDefaultDevice();
    setAlsaErrorHandler(nullptr);
    if (device == 0) {
        loss.retryAt = timerSeconds() + loss.every;
        return false;
    }
    startDevice(device);
    return true;
}

// A device for a sound about to start after the silence closed the last
// one. One that will not open is a lost one: the sound runs on by the timer
// and the device is looked for again.
bool reopenAfterSilence() {
    closedForSilence = false;
    const SDL_AudioDeviceID device = openDefaultDevice();
    if (device == 0) {
        noteDeviceLost();
        return false;
    }
    const uint64_t before = blocksTaken.load(std::memory_order_relaxed);
    startDevice(device);
    const uint32_t since = SDL_GetTicks();
    while (blocksTaken.load(std::memory_order_relaxed) - before < STEADY_AFTER_BLOCKS &&
           SDL_GetTicks() - since < STEADY_WAIT_AT_MOST_MS)
        SDL_Delay(1);
    return true;
}

}  // namespace

bool openAudio() {
    if (audioDevice != 0) return true;
    if (loss.lost) return reopenAudio();
    if (audioTried) return false;
    audioTried = true;
    ensureSdl();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "ravolta: no sound: %s\n", SDL_GetError());
        return false;
    }
    const SDL_AudioDeviceID device = openDefaultDevice();
    if (device == 0) {
        std::fprintf(stderr, "ravolta: no sound: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    startDevice(device);
    return true;
}

void handleAudioDeviceRemoved(const SDL_AudioDeviceEvent& event) {
    if (event.iscapture != 0 || audioDevice == 0 || event.which != audioDevice) return;
    // SDL takes no more frames from a device it has found gone; from here
    // on the player runs by the timer until a device opens again.
    SDL_CloseAudioDevice(audioDevice);
    audioDevice = 0;
    noteDeviceLost();
}

void retryLostAudio() {
    if (loss.lost && timerSeconds() >= loss.retryAt) reopenAudio();
}

void closeSilentAudio() {
    // Not while the game holds the device's lock: it is writing for a sound.
    if (audioDevice == 0 || audioLockDepth > 0) return;
    SDL_LockAudioDevice(audioDevice);
    const bool playing = player.playing;
    SDL_UnlockAudioDevice(audioDevice);
    const double now = timerSeconds();
    if (playing) {
        silentSince = -1.0;
        return;
    }
    if (silentSince < 0.0) silentSince = now;
    if (now - silentSince < CLOSE_AFTER_SILENCE) return;
    SDL_CloseAudioDevice(audioDevice);
    audioDevice = 0;
    closedForSilence = true;
}

bool sdlAudioDeviceOpen() { return audioDevice != 0; }


// ---- the player (platform_sdl_audio.h) ----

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
    if (audioDevice == 0) {
        runPlayerOnWithoutDevice();
        return loss.lost ? player : LoopingSound{};
    }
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
        } else if (loss.lost) {
            startLoopingSound(player, nullptr, flags, 0);
        }
        return true;
    }
    // Only in-memory images: there is no sound file to play. Without its
    // device the sound still starts, and is heard once the device is back.
    if ((flags & SND_MEMORY) == 0) return false;
    const bool device = closedForSilence && !player.playing ? reopenAfterSilence() : openAudio();
    if (!device && !loss.lost) return false;
    if (audioDevice != 0) SDL_LockAudioDevice(audioDevice);
    runPlayerOnWithoutDevice();
    const bool started = startLoopingSound(player, image, flags, nextStartFrame);
    if (started) {
        startedAt = timerSeconds();
        startedFrame = player.position;
    }
    if (audioDevice != 0) SDL_UnlockAudioDevice(audioDevice);
    if (started) nextStartFrame = 0;
    return started;
}

void applyVolume(uint8_t* frames, int32_t frameCount, int32_t percent) {
    if (percent >= 100 || frameCount <= 0) return;
    for (size_t i = 0; i < 2 * static_cast<size_t>(frameCount); ++i) {
        uint8_t* p = frames + 2 * i;  // little-endian, as the device was opened
        const int32_t scaled = sampleAtVolume(static_cast<int16_t>(p[0] | p[1] << 8), percent);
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
    if (audioDevice == 0) {
        runPlayerOnWithoutDevice();
        return loss.lost && player.playing ? static_cast<int32_t>(player.position) : -1;
    }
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
