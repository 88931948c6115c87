// The SDL backend's window and picture: a desktop full-screen (or windowed)
// window, the renderer chosen for the machine, the 640 x 400 texture scaled
// by whole factors where they fit, Alt+Enter, and the repaints that expose,
// resize and device resets ask for.
#include <SDL.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "shell/platform.h"
#include "shell/platform_sdl.h"

namespace {


ScreenOptions screenOptions;  // TODO(window scale, classic shape): not applied yet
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

}  // namespace

void toggleFullScreen() {
    if (window == nullptr) return;
    setFullScreen((SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) == 0);
    applyScaling();
    repaint();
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

void resetRenderTextures(bool deviceLost) {
    if (deviceLost && renderer) {
        if (texture) SDL_DestroyTexture(texture);
        texture = nullptr;
        createTexture();
    }
    repaint();
}

// ---- the seam ----

bool platformOpenScreen(int32_t width, int32_t height, bool fullScreen) {
    if (!ensureVideo()) {
        reportNoDisplay();
        return false;
    }
    const bool full = fullScreen;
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

void platformSetScreenOptions(const ScreenOptions& options) { screenOptions = options; }

bool platformFullScreen() {
    return window != nullptr && (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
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

void hidePointer() {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
    if (window != nullptr) SDL_WarpMouseInWindow(window, 0, 0);
    SDL_ShowCursor(SDL_DISABLE);
}

