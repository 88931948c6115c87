// The SDL2 platform backend: the window and its scaled picture, keyboard
// state and the typed-key queue, the timer, the pointer, the looping audio
// output behind PlaySoundA, and the waits that pace the game. Everything runs
// on the game's one thread except the audio callback, which shares only the
// player record and the sound memory, both under SDL's audio device lock.
//
// RAVOLTA_WINDOWED=1 in the environment starts the game in a window instead
// of full screen (Alt+Enter switches either way while it runs).
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "shell/platform.h"
#include "shell/platform_sdl_audio.h"
#include "shell/platform_sdl_pad.h"

namespace {

// ---- SDL start and stop ----

bool sdlStarted = false;

void ensureSdl() {
    if (sdlStarted) return;
    sdlStarted = true;
    SDL_SetMainReady();
    SDL_Init(SDL_INIT_EVENTS);
    startPads();
    // The audio thread reads game memory: it must be stopped before static
    // data is torn down, whichever way the program ends.
    std::atexit(SDL_Quit);
}

bool ensureVideo() {
    ensureSdl();
    return SDL_WasInit(SDL_INIT_VIDEO) != 0 || SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

bool envFlag(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

// ---- timer ----

uint64_t timerOrigin() {
    static const uint64_t origin = SDL_GetPerformanceCounter();
    return origin;
}
[[maybe_unused]] const uint64_t timerOriginAtStart = timerOrigin();

// ---- keyboard ----

// PC set-1 code of a key (the extended E0 keys share their base code), or 0.
int set1Code(SDL_Scancode key) {
    static constexpr uint8_t LETTERS[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                            49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    if (key >= SDL_SCANCODE_A && key <= SDL_SCANCODE_Z) return LETTERS[key - SDL_SCANCODE_A];
    if (key >= SDL_SCANCODE_1 && key <= SDL_SCANCODE_0) return 2 + (key - SDL_SCANCODE_1);
    if (key >= SDL_SCANCODE_F1 && key <= SDL_SCANCODE_F10) return 59 + (key - SDL_SCANCODE_F1);
    switch (key) {
        case SDL_SCANCODE_ESCAPE: return 1;
        case SDL_SCANCODE_MINUS: return 12;
        case SDL_SCANCODE_EQUALS: return 13;
        case SDL_SCANCODE_BACKSPACE: return 14;
        case SDL_SCANCODE_TAB: return 15;
        case SDL_SCANCODE_LEFTBRACKET: return 26;
        case SDL_SCANCODE_RIGHTBRACKET: return 27;
        case SDL_SCANCODE_RETURN: return 28;
        case SDL_SCANCODE_KP_ENTER: return 28;
        case SDL_SCANCODE_LCTRL: return 29;
        case SDL_SCANCODE_RCTRL: return 29;
        case SDL_SCANCODE_SEMICOLON: return 39;
        case SDL_SCANCODE_APOSTROPHE: return 40;
        case SDL_SCANCODE_GRAVE: return 41;
        case SDL_SCANCODE_LSHIFT: return 42;
        case SDL_SCANCODE_BACKSLASH: return 43;
        case SDL_SCANCODE_NONUSHASH: return 43;
        case SDL_SCANCODE_COMMA: return 51;
        case SDL_SCANCODE_PERIOD: return 52;
        case SDL_SCANCODE_SLASH: return 53;
        case SDL_SCANCODE_KP_DIVIDE: return 53;
        case SDL_SCANCODE_RSHIFT: return 54;
        case SDL_SCANCODE_KP_MULTIPLY: return 55;
        case SDL_SCANCODE_PRINTSCREEN: return 55;
        case SDL_SCANCODE_LALT: return 56;
        case SDL_SCANCODE_RALT: return 56;
        case SDL_SCANCODE_SPACE: return 57;
        case SDL_SCANCODE_CAPSLOCK: return 58;
        case SDL_SCANCODE_NUMLOCKCLEAR: return 69;
        case SDL_SCANCODE_SCROLLLOCK: return 70;
        case SDL_SCANCODE_KP_7: return 71;
        case SDL_SCANCODE_HOME: return 71;
        case SDL_SCANCODE_KP_8: return 72;
        case SDL_SCANCODE_UP: return 72;
        case SDL_SCANCODE_KP_9: return 73;
        case SDL_SCANCODE_PAGEUP: return 73;
        case SDL_SCANCODE_KP_MINUS: return 74;
        case SDL_SCANCODE_KP_4: return 75;
        case SDL_SCANCODE_LEFT: return 75;
        case SDL_SCANCODE_KP_5: return 76;
        case SDL_SCANCODE_KP_6: return 77;
        case SDL_SCANCODE_RIGHT: return 77;
        case SDL_SCANCODE_KP_PLUS: return 78;
        case SDL_SCANCODE_KP_1: return 79;
        case SDL_SCANCODE_END: return 79;
        case SDL_SCANCODE_KP_2: return 80;
        case SDL_SCANCODE_DOWN: return 80;
        case SDL_SCANCODE_KP_3: return 81;
        case SDL_SCANCODE_PAGEDOWN: return 81;
        case SDL_SCANCODE_KP_0: return 82;
        case SDL_SCANCODE_INSERT: return 82;
        case SDL_SCANCODE_KP_PERIOD: return 83;
        case SDL_SCANCODE_DELETE: return 83;
        case SDL_SCANCODE_NONUSBACKSLASH: return 86;
        case SDL_SCANCODE_F11: return 87;
        case SDL_SCANCODE_F12: return 88;
        case SDL_SCANCODE_LGUI: return 91;
        case SDL_SCANCODE_RGUI: return 92;
        case SDL_SCANCODE_APPLICATION: return 93;
        default: return 0;
    }
}

// Several physical keys share a set-1 code (both Ctrl keys, Up and keypad 8),
// so a code is held while any of its keys is down. A gamepad is one more
// source (platform_sdl_pad.cpp): its buttons call holdCode and queueTypedKey.
bool keyDown[SDL_NUM_SCANCODES] = {};
int heldCount[128] = {};

void holdCode(int code, bool down) {
    if (code <= 0 || code >= 128) return;
    heldCount[code] += down ? 1 : -1;
    if (heldCount[code] < 0) heldCount[code] = 0;
}

void setKeyDown(SDL_Scancode key, bool down) {
    if (key < 0 || key >= SDL_NUM_SCANCODES || keyDown[key] == down) return;
    keyDown[key] = down;
    holdCode(set1Code(key), down);
}

void releaseAllKeys() {
    for (int key = 0; key < SDL_NUM_SCANCODES; ++key)
        setKeyDown(static_cast<SDL_Scancode>(key), false);
}

// Auto-repeat entries are dropped once this many entries wait unread: a race
// takes one entry per frame, slower than a fast repeat, and an unbounded
// backlog of held arrows would delay a "p" by seconds. Real presses are
// always queued.
constexpr size_t REPEAT_BACKLOG_LIMIT = 4;

std::deque<std::string> typedKeys;
bool lastKeyDownRepeated = false;  // a text event belongs to the key-down before it
bool quit = false;

void queueTypedKey(std::string entry, bool repeated) {
    if (repeated && typedKeys.size() >= REPEAT_BACKLOG_LIMIT) return;
    typedKeys.push_back(std::move(entry));
}

// Unicode of code page 437's characters 128..255. Character 255 (no-break
// space) is left out on purpose: alone it would look like the first half of
// a two-character navigation entry.
constexpr uint16_t CP437_UPPER[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x0000};

int cp437FromUnicode(uint32_t codePoint) {
    if (codePoint >= 32 && codePoint <= 126) return static_cast<int>(codePoint);
    if (codePoint == 0) return -1;
    for (int i = 0; i < 128; ++i)
        if (CP437_UPPER[i] == codePoint) return 128 + i;
    return -1;
}

// Decodes one UTF-8 sequence at p; returns its length, or 0 when malformed
// (the caller then skips one byte).
int decodeUtf8(const unsigned char* p, uint32_t& codePoint) {
    int length = 0;
    uint32_t minimum = 0;
    if (p[0] < 0x80) {
        codePoint = p[0];
        return 1;
    } else if ((p[0] & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, codePoint = p[0] & 0x1F;
    } else if ((p[0] & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, codePoint = p[0] & 0x0F;
    } else if ((p[0] & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, codePoint = p[0] & 0x07;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        codePoint = codePoint << 6 | (p[i] & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

void queueText(const char* text, bool repeated) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
        uint32_t codePoint = 0;
        const int length = decodeUtf8(p, codePoint);
        if (length == 0) {
            ++p;
            continue;
        }
        p += length;
        const int c = cp437FromUnicode(codePoint);
        if (c >= 0) queueTypedKey(std::string(1, static_cast<char>(c)), repeated);
    }
}

// The typed entry of a key-down that has no text of its own ("" for keys
// whose characters come as text input, so nothing is queued twice).
std::string entryForKey(const SDL_Keysym& keysym) {
    // Keypad digits navigate when Num Lock is off and type (as text) when on.
    const bool keypadNavigates = (keysym.mod & KMOD_NUM) == 0;
    switch (keysym.scancode) {
        case SDL_SCANCODE_BACKSPACE: return KEY_BACKSPACE;
        case SDL_SCANCODE_TAB: return KEY_TAB;
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_KP_ENTER: return KEY_ENTER;
        case SDL_SCANCODE_ESCAPE: return KEY_ESCAPE;
        case SDL_SCANCODE_RIGHT: return KEY_RIGHT;
        case SDL_SCANCODE_LEFT: return KEY_LEFT;
        case SDL_SCANCODE_UP: return KEY_UP;
        case SDL_SCANCODE_DOWN: return KEY_DOWN;
        case SDL_SCANCODE_INSERT: return KEY_INSERT;
        case SDL_SCANCODE_DELETE: return KEY_DELETE;
        case SDL_SCANCODE_KP_6: return keypadNavigates ? KEY_RIGHT : "";
        case SDL_SCANCODE_KP_4: return keypadNavigates ? KEY_LEFT : "";
        case SDL_SCANCODE_KP_8: return keypadNavigates ? KEY_UP : "";
        case SDL_SCANCODE_KP_2: return keypadNavigates ? KEY_DOWN : "";
        case SDL_SCANCODE_KP_0: return keypadNavigates ? KEY_INSERT : "";
        case SDL_SCANCODE_KP_PERIOD: return keypadNavigates ? KEY_DELETE : "";
        default: return "";
    }
}

// ---- window ----

SDL_Window* window = nullptr;
SDL_Renderer* renderer = nullptr;
SDL_Texture* texture = nullptr;
int screenWidth = 0;
int screenHeight = 0;
std::vector<uint8_t> lastPicture;  // kept to repaint on expose and resize
bool havePicture = false;

// Integer scaling keeps every game pixel the same size. The game draws its
// picture doubled, so an output of less than twice the size would get a
// factor of 1 and waste most of the screen: there the picture is scaled to
// fit instead. Black bars fill what the picture leaves either way.
void applyScaling() {
    int outWidth = 0, outHeight = 0;
    SDL_GetRendererOutputSize(renderer, &outWidth, &outHeight);
    const bool integer = outWidth >= 2 * screenWidth && outHeight >= 2 * screenHeight;
    SDL_RenderSetLogicalSize(renderer, screenWidth, screenHeight);
    SDL_RenderSetIntegerScale(renderer, integer ? SDL_TRUE : SDL_FALSE);
}

bool createTexture() {
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                screenWidth, screenHeight);
    if (texture == nullptr) return false;
    // The game leaves alpha 0 in many pixels; the display ignores it.
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    if (havePicture)
        SDL_UpdateTexture(texture, nullptr, lastPicture.data(), 4 * screenWidth);
    return true;
}

void repaint() {
    if (renderer == nullptr) return;
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    if (texture != nullptr && havePicture) SDL_RenderCopy(renderer, texture, nullptr, nullptr);
    SDL_RenderPresent(renderer);
}

// Without a window manager (a bare X server, a kiosk) nobody moves the
// window when full screen changes, so the window is placed over the whole
// display before it goes full screen, and given its own size back after.
int windowedWidth = 0;
int windowedHeight = 0;

SDL_Rect displayBounds() {
    SDL_Rect bounds{0, 0, 0, 0};
    const int display = window != nullptr ? SDL_GetWindowDisplayIndex(window) : 0;
    if (SDL_GetDisplayBounds(display < 0 ? 0 : display, &bounds) != 0) bounds = SDL_Rect{};
    return bounds;
}

void setFullScreen(bool full) {
    const bool wasFull = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
    if (full == wasFull) return;
    if (full) {
        SDL_GetWindowSize(window, &windowedWidth, &windowedHeight);
        const SDL_Rect bounds = displayBounds();
        if (bounds.w > 0 && bounds.h > 0) {
            SDL_SetWindowPosition(window, bounds.x, bounds.y);
            SDL_SetWindowSize(window, bounds.w, bounds.h);
        }
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
        SDL_SetWindowFullscreen(window, 0);
        SDL_SetWindowSize(window, windowedWidth, windowedHeight);
        SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
}

void toggleFullScreen() {
    if (window == nullptr) return;
    setFullScreen((SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) == 0);
    applyScaling();
    repaint();
}

// The largest whole multiple of the game's size that fits the desktop, so a
// windowed start is not a postage stamp on a large screen.
int windowedFactor(int width, int height) {
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 1;
    constexpr int DECORATION_MARGIN = 48;
    const int factor = std::min(usable.w / width, (usable.h - DECORATION_MARGIN) / height);
    return std::max(factor, 1);
}

void destroyWindow() {
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    texture = nullptr;
    renderer = nullptr;
    window = nullptr;
}

// Without a GPU, OpenGL runs on a software rasteriser that takes a third of
// a second to start and a dozen threads to copy one 640 x 400 picture; SDL's
// own software renderer, drawing straight into the window, costs a fraction
// of that. A player's SDL_RENDER_DRIVER or SDL_FRAMEBUFFER_ACCELERATION
// setting always wins.
bool explicitRenderChoice() {
    return SDL_GetHint(SDL_HINT_RENDER_DRIVER) != nullptr ||
           SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION) != nullptr;
}

bool haveRenderNode() {
    const char* video = SDL_GetCurrentVideoDriver();
    if (video == nullptr || (std::strcmp(video, "x11") != 0 && std::strcmp(video, "wayland") != 0 &&
                             std::strcmp(video, "kmsdrm") != 0))
        return true;  // elsewhere, let SDL choose
    for (int node = 128; node < 136; ++node) {
        const std::string path = "/dev/dri/renderD" + std::to_string(node);
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
            std::fclose(f);
            return true;
        }
    }
    return false;
}

bool glIsSoftware() {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0)
        return false;
    using GetString = const unsigned char* (*)(unsigned int);
    constexpr unsigned int GL_RENDERER_NAME = 0x1F01;
    const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* name = getString != nullptr ? getString(GL_RENDERER_NAME) : nullptr;
    if (name == nullptr) return false;
    const std::string text(reinterpret_cast<const char*>(name));
    for (const char* soft : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"})
        if (text.find(soft) != std::string::npos) return true;
    return false;
}

void useSoftwareRenderer() {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
}

bool createWindow(int width, int height, bool fullScreen) {
    const int factor = windowedFactor(width, height);
    const Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
                         (fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    windowedWidth = factor * width;
    windowedHeight = factor * height;
    const SDL_Rect bounds = displayBounds();
    if (fullScreen && bounds.w > 0 && bounds.h > 0)
        window = SDL_CreateWindow("Ravolta", bounds.x, bounds.y, bounds.w, bounds.h, flags);
    if (window == nullptr)
        window = SDL_CreateWindow("Ravolta", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  windowedWidth, windowedHeight, flags);
    if (window == nullptr && fullScreen)
        window = SDL_CreateWindow("Ravolta", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                  windowedWidth, windowedHeight,
                                  flags & ~SDL_WINDOW_FULLSCREEN_DESKTOP);
    if (window == nullptr) return false;
    if (!explicitRenderChoice() && !haveRenderNode()) {
        useSoftwareRenderer();
        return renderer != nullptr;
    }
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (renderer != nullptr && !explicitRenderChoice() && glIsSoftware()) {
        SDL_DestroyRenderer(renderer);
        renderer = nullptr;
        useSoftwareRenderer();
    }
    if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    return renderer != nullptr;
}

// ---- events ----

void handleKeyDown(const SDL_KeyboardEvent& key) {
    const bool repeated = key.repeat != 0;
    setKeyDown(key.keysym.scancode, true);
    lastKeyDownRepeated = repeated;
    const bool enter =
        key.keysym.scancode == SDL_SCANCODE_RETURN || key.keysym.scancode == SDL_SCANCODE_KP_ENTER;
    if (enter && (key.keysym.mod & KMOD_ALT) != 0) {
        if (!repeated) toggleFullScreen();
        return;
    }
    std::string entry = entryForKey(key.keysym);
    if (!entry.empty()) queueTypedKey(std::move(entry), repeated);
}

void handleWindowEvent(const SDL_WindowEvent& event) {
    switch (event.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            if (renderer) applyScaling();
            repaint();
            break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_RESTORED:
            repaint();
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            // Key-ups go to whichever window has the focus then.
            releaseAllKeys();
            break;
        default:
            break;
    }
}

void handleEvent(const SDL_Event& event) {
    switch (event.type) {
        case SDL_QUIT:
            quit = true;
            break;
        case SDL_KEYDOWN:
            handleKeyDown(event.key);
            break;
        case SDL_KEYUP:
            setKeyDown(event.key.keysym.scancode, false);
            break;
        case SDL_TEXTINPUT:
            queueText(event.text.text, lastKeyDownRepeated);
            break;
        case SDL_WINDOWEVENT:
            handleWindowEvent(event.window);
            break;
        case SDL_RENDER_DEVICE_RESET:
            if (renderer) {
                if (texture) SDL_DestroyTexture(texture);
                texture = nullptr;
                createTexture();
            }
            repaint();
            break;
        case SDL_RENDER_TARGETS_RESET:
            repaint();
            break;
        default:
            handlePadEvent(event);
            break;
    }
}

// Takes every queued event in order, so a key pressed and released between
// two polls still types and still ends up released.
void pumpEvents() {
    ensureSdl();
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) handleEvent(event);
}

void sleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// ---- audio ----

// 512 frames per callback (11.6 ms): the engine sound counts on playback
// taking its 4096-frame ring in blocks of this size.
constexpr int AUDIO_BLOCK_FRAMES = 512;

SDL_AudioDeviceID audioDevice = 0;
bool audioTried = false;
LoopingSound player;  // shared with the callback, only under the device lock
int32_t nextStartFrame = 0;
int audioLockDepth = 0;
SDL_AudioDeviceID lockedDevice = 0;

uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t readLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void SDLCALL audioCallback(void*, Uint8* stream, int length) {
    fillFromLoopingSound(player, stream, length / 4);
}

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

}  // namespace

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

// ---- for the gamepads (platform_sdl_pad.h) ----

void sdlHoldCode(int code, bool down) { holdCode(code, down); }
void sdlQueueTypedKey(const std::string& entry) { queueTypedKey(entry, false); }

// ---- the seam ----

bool platformOpenScreen(int32_t width, int32_t height, bool fullScreen) {
    if (!ensureVideo()) {
        std::fprintf(stderr, "ravolta: cannot open a window: %s\n", SDL_GetError());
        return false;
    }
    const bool full = fullScreen && !envFlag("RAVOLTA_WINDOWED");
    if (window == nullptr) {
        if (!createWindow(width, height, full)) {
            std::fprintf(stderr, "ravolta: cannot open a window: %s\n", SDL_GetError());
            destroyWindow();
            return false;
        }
    } else {
        setFullScreen(full);
    }
    if (texture == nullptr || width != screenWidth || height != screenHeight) {
        if (texture) SDL_DestroyTexture(texture);
        texture = nullptr;
        screenWidth = width;
        screenHeight = height;
        lastPicture.assign(4 * static_cast<size_t>(width) * height, 0);
        havePicture = false;
        if (!createTexture()) {
            std::fprintf(stderr, "ravolta: cannot open a window: %s\n", SDL_GetError());
            destroyWindow();
            return false;
        }
    }
    applyScaling();
    SDL_StartTextInput();
    repaint();
    pumpEvents();
    // A device takes a while to start; opened now, it is already running
    // (playing silence) when the first race asks for its sound.
    openAudio();
    return true;
}

int32_t platformDesktopDepth() {
    SDL_DisplayMode mode{};
    if (!ensureVideo() || SDL_GetDesktopDisplayMode(0, &mode) != 0) return 32;
    const int bits = SDL_BITSPERPIXEL(mode.format);
    // A 32-bit desktop without alpha calls itself 24 bits per pixel.
    return bits <= 0 || bits == 24 ? 32 : bits;
}

void platformPresent(const uint8_t* pixels, int32_t pitch) {
    if (texture != nullptr && pixels != nullptr) {
        const size_t rowBytes = 4 * static_cast<size_t>(screenWidth);
        for (int y = 0; y < screenHeight; ++y)
            std::memcpy(&lastPicture[y * rowBytes], pixels + static_cast<ptrdiff_t>(y) * pitch,
                        rowBytes);
        havePicture = true;
        SDL_UpdateTexture(texture, nullptr, lastPicture.data(), static_cast<int>(rowBytes));
        repaint();
    }
    pumpEvents();
}

bool isKeyHeld(int scancode) {
    return scancode >= 0 && scancode < 128 && heldCount[scancode] > 0;
}

std::string readTypedKey() {
    pumpEvents();
    if (typedKeys.empty()) return "";
    std::string key = std::move(typedKeys.front());
    typedKeys.pop_front();
    return key;
}

double timerSeconds() {
    static const uint64_t frequency = SDL_GetPerformanceFrequency();
    const uint64_t ticks = SDL_GetPerformanceCounter() - timerOrigin();
    return static_cast<double>(ticks / frequency) +
           static_cast<double>(ticks % frequency) / static_cast<double>(frequency);
}

void hidePointer() {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
    if (window != nullptr) SDL_WarpMouseInWindow(window, 0, 0);
    SDL_ShowCursor(SDL_DISABLE);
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

void waitForElapsed(double since, double period) {
    // Sleep in slices that keep events flowing, wake a little early (a sleep
    // can overshoot by a fraction of a millisecond), then poll the timer.
    // Sleeps here overshoot by about 0.1 ms, rarely 0.5 ms: waking 0.5 ms
    // early keeps frames on time and the final poll short.
    constexpr double POLL_MARGIN = 0.0005;
    constexpr double SLEEP_SLICE = 0.004;
    for (;;) {
        pumpEvents();
        if (quit) return;
        const double elapsed = timerSeconds() - since;
        if (!(elapsed < period)) return;  // also ends a wait on a NaN
        const double left = period - elapsed;
        if (left > POLL_MARGIN) sleepSeconds(std::min(left - POLL_MARGIN, SLEEP_SLICE));
    }
}

void idleWait() {
    setPadsRacing(false);
    pumpEvents();
    if (quit || !typedKeys.empty()) return;
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, 5) != 0) {
        handleEvent(event);
        pumpEvents();
    }
}

bool quitRequested() { return quit; }

void raceFrameDone() { setPadsRacing(true); }
