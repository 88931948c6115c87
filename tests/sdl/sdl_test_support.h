// Helpers of the SDL backend's tests: SDL's dummy drivers, pushed key and
// text events, the game's window, WAV images and checks run in a fresh copy
// of the test program (where SDL starts from nothing under other drivers).
#pragma once
#define SDL_MAIN_HANDLED
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/base/platform.h"

// CTest sets these; a direct run of the program gets them here.
inline void useDummyDrivers() {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
}

inline SDL_Window* gameWindow() {
    for (Uint32 id = 1; id < 64; ++id) {
        SDL_Window* window = SDL_GetWindowFromID(id);
        if (window != nullptr && std::strcmp(SDL_GetWindowTitle(window), "Ravolta") == 0)
            return window;
    }
    return nullptr;
}

inline void pushKey(SDL_Scancode key, bool down, bool repeat = false, Uint16 mod = KMOD_NONE) {
    SDL_Event event{};
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.scancode = key;
    event.key.keysym.sym = SDL_GetKeyFromScancode(key);
    event.key.keysym.mod = mod;
    if (SDL_Window* window = gameWindow()) event.key.windowID = SDL_GetWindowID(window);
    SDL_PushEvent(&event);
}

inline void pushText(const char* utf8) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    std::strncpy(event.text.text, utf8, sizeof event.text.text - 1);
    SDL_PushEvent(&event);
}

inline void pushWindowEvent(Uint8 what) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.event = what;
    if (SDL_Window* window = gameWindow()) event.window.windowID = SDL_GetWindowID(window);
    SDL_PushEvent(&event);
}

// A key press as a keyboard makes it: key-down, its text (if any), key-up.
inline void typeKey(SDL_Scancode key, const char* text = nullptr) {
    pushKey(key, true);
    if (text != nullptr) pushText(text);
    pushKey(key, false);
}

inline std::vector<std::string> drainTypedKeys() {
    std::vector<std::string> keys;
    for (std::string key = readTypedKey(); !key.empty(); key = readTypedKey()) keys.push_back(key);
    return keys;
}

// Whatever a test left: every key let go (none held over a lost focus), the
// focus on the window, nothing typed.
inline void freshKeyboard() {
    for (int key = 0; key < SDL_NUM_SCANCODES; ++key) pushKey(static_cast<SDL_Scancode>(key), false);
    pushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    drainTypedKeys();
    drainTypedKeys();
}

inline double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// A RIFF/WAVE image: a 44-byte PCM header, then frameCount frames whose
// left sample is k + 1 and right sample -(k + 1) for frame k.
struct WaveFormat {
    uint16_t formatCode = 1;
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint16_t bits = 16;
};

inline void putLe16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
inline void putLe32(std::vector<uint8_t>& out, uint32_t value) {
    putLe16(out, value & 0xFFFF);
    putLe16(out, value >> 16);
}
inline void putTag(std::vector<uint8_t>& out, const char* tag) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(tag[i]));
}

inline void putFmtChunk(std::vector<uint8_t>& out, const WaveFormat& f) {
    const uint16_t blockAlign = static_cast<uint16_t>(f.bits / 8 * f.channels);
    putTag(out, "fmt ");
    putLe32(out, 16);
    putLe16(out, f.formatCode);
    putLe16(out, f.channels);
    putLe32(out, f.rate);
    putLe32(out, f.rate * blockAlign);
    putLe16(out, blockAlign);
    putLe16(out, f.bits);
}

inline void putDataChunk(std::vector<uint8_t>& out, uint32_t frameCount) {
    putTag(out, "data");
    putLe32(out, 4 * frameCount);
    for (uint32_t k = 0; k < frameCount; ++k) {
        putLe16(out, static_cast<uint16_t>(static_cast<int16_t>(k + 1)));
        putLe16(out, static_cast<uint16_t>(static_cast<int16_t>(-static_cast<int32_t>(k + 1))));
    }
}

inline void finishRiff(std::vector<uint8_t>& out) {
    const uint32_t size = static_cast<uint32_t>(out.size() - 8);
    std::memcpy(out.data() + 4, &size, 4);  // little-endian host
}

inline std::vector<uint8_t> makeWave(uint32_t frameCount, const WaveFormat& format = {}) {
    std::vector<uint8_t> out;
    putTag(out, "RIFF");
    putLe32(out, 0);
    putTag(out, "WAVE");
    putFmtChunk(out, format);
    putDataChunk(out, frameCount);
    finishRiff(out);
    return out;
}

inline int16_t sampleAt(const std::vector<uint8_t>& bytes, size_t index) {
    int16_t s = 0;
    std::memcpy(&s, bytes.data() + 2 * index, 2);
    return s;
}

// Checks inside a fresh process report on its standard error and end it.
#define CHILD_CHECK(condition)                                                       \
    do {                                                                             \
        if (!(condition)) {                                                          \
            std::fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            std::exit(1);                                                            \
        }                                                                            \
    } while (0)

// Runs body in a re-executed copy of this test program, so SDL there starts
// from nothing (other drivers, no window yet, no quit request).
inline void runInFreshProcess(void (*body)()) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
