// The SDL backend's window and picture: a desktop full-screen (or windowed)
// window, the picture enlarged by whole factors where they fit (straight into
// the window's own pixels where no GPU draws it, else through a renderer's
// texture), only the rows that changed sent on, Alt+Enter, the screen
// options, and the repaints that expose, resize and device resets ask for.
#include <SDL.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "shell/base/enlarge.h"
#include "shell/base/platform.h"
#include "shell/base/platform_sdl.h"

namespace {

ScreenOptions screenOptions;
SDL_Window* window = nullptr;
// None while the picture is written straight into the window surface.
SDL_Renderer* renderer = nullptr;
SDL_Texture* texture = nullptr;
int screenWidth = 0;
int screenHeight = 0;
// The game's page last presented, which stays in place until the next
// present: a repaint (expose, resize, lost device) draws it again.
const uint8_t* shownPage = nullptr;
int32_t shownPagePitch = 0;
bool screenOpen = false;
bool havePicture = false;

int shownPitch() { return shownPagePitch; }
const uint8_t* shownBytes() { return shownPage; }

// ---- straight into the window surface ----

SDL_Surface* surface = nullptr;  // the window's, as last seen
int surfaceWidth = 0;
int surfaceHeight = 0;
Placement placement;
PixelLayout layout;

// Packed RGB of 2 or 4 bytes with channels of at most 8 bits.
bool layoutOf(const SDL_PixelFormat* format, PixelLayout& out) {
    if ((format->BytesPerPixel != 2 && format->BytesPerPixel != 4) || format->palette != nullptr)
        return false;
    if ((format->Rmask >> format->Rshift) != (0xFFu >> format->Rloss) ||
        (format->Gmask >> format->Gshift) != (0xFFu >> format->Gloss) ||
        (format->Bmask >> format->Bshift) != (0xFFu >> format->Bloss))
        return false;
    out.bytes = format->BytesPerPixel;
    out.redShift = format->Rshift;
    out.greenShift = format->Gshift;
    out.blueShift = format->Bshift;
    out.redLoss = format->Rloss;
    out.greenLoss = format->Gloss;
    out.blueLoss = format->Bloss;
    out.fixedBits = format->Amask;
    return true;
}

// The window surface, placed anew when SDL has made a new one (a resize).
// False when there is none or its pixels are of a kind not written here.
bool currentSurface(bool& fresh) {
    SDL_Surface* now = SDL_GetWindowSurface(window);
    if (now == nullptr || !layoutOf(now->format, layout)) return false;
    fresh = now != surface || now->w != surfaceWidth || now->h != surfaceHeight;
    if (fresh) {
        surface = now;
        surfaceWidth = now->w;
        surfaceHeight = now->h;
        placement = placePicture(now->w, now->h, screenWidth, screenHeight, screenOptions.classicShape);
    }
    return true;
}

// Runs of picture rows that changed in the last present, [begin, end) each.
struct RowRun {
    int begin, end;
};
std::vector<RowRun> changedRuns;
std::vector<SDL_Rect> changedBands;  // the same in window pixels

// Black where the picture leaves the window: the four sides round it.
void fillBars() {
    const Uint32 black = SDL_MapRGB(surface->format, 0, 0, 0);
    const int right = placement.x + placement.width, bottom = placement.y + placement.height;
    const SDL_Rect bars[] = {{0, 0, surfaceWidth, placement.y},
                             {0, bottom, surfaceWidth, surfaceHeight - bottom},
                             {0, placement.y, placement.x, placement.height},
                             {right, placement.y, surfaceWidth - right, placement.height}};
    for (const SDL_Rect& bar : bars)
        if (bar.w > 0 && bar.h > 0) SDL_FillRect(surface, &bar, black);
}

// The changed rows to the window, or everything when `whole`.
void presentToSurface(bool whole) {
    bool fresh = false;
    if (!currentSurface(fresh)) return;
    whole = whole || fresh;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    auto* target = static_cast<uint8_t*>(surface->pixels);
    if (whole && !havePicture) {
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    } else if (whole) {
        fillBars();
        enlargeRows(placement, layout, shownBytes(), shownPitch(), 0, screenHeight, target,
                    surface->pitch);
    } else {
        for (const RowRun& run : changedRuns)
            enlargeRows(placement, layout, shownBytes(), shownPitch(), run.begin, run.end, target,
                        surface->pitch);
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (whole) {
        SDL_UpdateWindowSurface(window);
        return;
    }
    changedBands.clear();
    for (const RowRun& run : changedRuns) {
        const int top = placement.firstRow[run.begin];
        const int height = placement.firstRow[run.end] - top;
        if (height > 0)
            changedBands.push_back(SDL_Rect{placement.x, placement.y + top, placement.width, height});
    }
    if (!changedBands.empty())
        SDL_UpdateWindowSurfaceRects(window, changedBands.data(), static_cast<int>(changedBands.size()));
}

// ---- through a renderer ----

// Integer scaling keeps every game pixel the same size. The game draws its
// picture doubled, so an output of less than twice the size would get a
// factor of 1 and waste most of the screen: there the picture is scaled to
// fit instead. Black bars fill what the picture leaves either way.
int logicalHeight() { return screenOptions.classicShape ? screenHeight * 6 / 5 : screenHeight; }

void applyScaling() {
    if (renderer == nullptr) return;
    int outWidth = 0, outHeight = 0;
    SDL_GetRendererOutputSize(renderer, &outWidth, &outHeight);
    const bool integer = outWidth >= 2 * screenWidth && outHeight >= 2 * logicalHeight();
    SDL_RenderSetLogicalSize(renderer, screenWidth, logicalHeight());
    SDL_RenderSetIntegerScale(renderer, integer ? SDL_TRUE : SDL_FALSE);
}

bool createTexture() {
    if (renderer == nullptr) return true;
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                screenWidth, screenHeight);
    if (texture == nullptr) return false;
    // The game leaves alpha 0 in many pixels; the display ignores it.
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    if (havePicture) SDL_UpdateTexture(texture, nullptr, shownBytes(), shownPitch());
    return true;
}

void presentWithRenderer() {
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    const SDL_Rect shape{0, 0, screenWidth, logicalHeight()};
    if (texture != nullptr && havePicture) SDL_RenderCopy(renderer, texture, nullptr, &shape);
    SDL_RenderPresent(renderer);
}

// Nothing is painted before the game's first picture: it comes a few
// milliseconds after the window, and a black window painted first (and
// again for the window's first events) cost the start-up as long again.
void repaint() {
    if (!havePicture) return;
    if (renderer != nullptr) presentWithRenderer();
    else if (window != nullptr) presentToSurface(true);
}

// Notes the runs of rows that changed, from the page's own flags (every row
// without them). Runs a few rows apart are sent as one: a couple of rows
// more cost less than another request to the display.
void noteChangedRows(const uint8_t* changedRows) {
    constexpr int MERGE_GAP = 4;
    changedRuns.clear();
    for (int y = 0; y < screenHeight; ++y) {
        if (changedRows != nullptr && changedRows[y] == 0) continue;
        if (!changedRuns.empty() && y - changedRuns.back().end <= MERGE_GAP) changedRuns.back().end = y + 1;
        else changedRuns.push_back(RowRun{y, y + 1});
    }
}

// For the real-window picture test only: RAVOLTA_TEST_PAGE_DUMP names a file
// that receives every presented picture (640 x 400, 4 bytes a pixel, as the
// game drew it), replaced whole, to set beside a screenshot.
void dumpPictureForTests() {
    static const char* path = std::getenv("RAVOLTA_TEST_PAGE_DUMP");
    if (path == nullptr || path[0] == '\0') return;
    const std::string part = std::string(path) + ".part";
    std::FILE* file = std::fopen(part.c_str(), "wb");
    if (file == nullptr) return;
    bool written = true;
    for (int y = 0; y < screenHeight; ++y)
        written = written && std::fwrite(shownPage + static_cast<std::ptrdiff_t>(y) * shownPagePitch, 4,
                                         screenWidth, file) == static_cast<size_t>(screenWidth);
    if (std::fclose(file) == 0 && written) std::rename(part.c_str(), path);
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


// A window of the player's chosen size, or the largest whole multiple of the
// game's size that fits the desktop, so a windowed start is not a postage
// stamp on a large screen.
int windowedFactor(int width, int height) {
    if (screenOptions.windowScale > 0) return screenOptions.windowScale;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 1;
    constexpr int DECORATION_MARGIN = 48;
    const int shapeHeight = screenOptions.classicShape ? height * 6 / 5 : height;
    const int factor = std::min(usable.w / width, (usable.h - DECORATION_MARGIN) / shapeHeight);
    return std::max(factor, 1);
}

int windowedHeightFor(int factor, int height) {
    return factor * (screenOptions.classicShape ? height * 6 / 5 : height);
}

void destroyWindow() {
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    texture = nullptr;
    renderer = nullptr;
    window = nullptr;
    surface = nullptr;
}

// Without a GPU, OpenGL runs on a software rasteriser that takes a third of
// a second to start and a dozen threads to copy one 640 x 400 picture, and
// SDL's software renderer clears, scales and copies the whole window every
// frame; writing the enlarged picture straight into the window's pixels,
// only the rows that changed, costs a fraction of either. A player's
// SDL_RENDER_DRIVER or SDL_FRAMEBUFFER_ACCELERATION setting always wins; a
// request for the software renderer gets that straight way too.
bool explicitRenderChoice() {
    return SDL_GetHint(SDL_HINT_RENDER_DRIVER) != nullptr ||
           SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION) != nullptr;
}

bool hintIsFalse(const char* value) {
    return value != nullptr && (std::strcmp(value, "0") == 0 || SDL_strcasecmp(value, "false") == 0);
}

bool softwareRequested() {
    const char* driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    const char* framebuffer = SDL_GetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
    return driver != nullptr && SDL_strcasecmp(driver, "software") == 0 &&
           (framebuffer == nullptr || hintIsFalse(framebuffer));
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

// The window surface must be plain memory, not a texture of a renderer of
// SDL's choosing; a surface of a kind not written here (8 or 24 bits)
// falls back on SDL's software renderer.
bool useWindowSurface() {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    PixelLayout probe;
    SDL_Surface* now = SDL_GetWindowSurface(window);
    if (now != nullptr && layoutOf(now->format, probe)) return true;
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    return renderer != nullptr;
}

// On X11, SDL waits up to 0.1 s for a window manager to act on a full-screen
// request, and a bare X server has none to act: there the window opens
// covering the display, the first picture goes up, and full screen is asked
// for right after it.
bool fullScreenAfterFirstPicture = false;

bool videoIsX11() {
    const char* video = SDL_GetCurrentVideoDriver();
    return video != nullptr && std::strcmp(video, "x11") == 0;
}

void leavePendingFullScreen() {
    fullScreenAfterFirstPicture = false;
    SDL_SetWindowSize(window, windowedWidth, windowedHeight);
    SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}

bool createWindow(int width, int height, bool fullScreen) {
    const int factor = windowedFactor(width, height);
    const bool fullScreenLater = fullScreen && videoIsX11();
    const Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI |
                         (fullScreen && !fullScreenLater ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    windowedWidth = factor * width;
    windowedHeight = windowedHeightFor(factor, height);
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
    fullScreenAfterFirstPicture = fullScreenLater;
    if ((!explicitRenderChoice() && !haveRenderNode()) || softwareRequested())
        return useWindowSurface();
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (renderer != nullptr && !explicitRenderChoice() && glIsSoftware()) {
        SDL_DestroyRenderer(renderer);
        renderer = nullptr;
        return useWindowSurface();
    }
    if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    return renderer != nullptr;
}

}  // namespace

void toggleFullScreen() {
    if (window == nullptr) return;
    if (fullScreenAfterFirstPicture) leavePendingFullScreen();
    else setFullScreen((SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) == 0);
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
            keyboardFocusLost(event.timestamp);
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            keyboardFocusGained();
            break;
        default:
            break;
    }
}

void resetRenderTextures(bool deviceLost) {
    if (deviceLost && renderer != nullptr) {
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
    } else if (fullScreenAfterFirstPicture && !full) {
        leavePendingFullScreen();
    } else {
        setFullScreen(full);
    }
    if (!screenOpen || width != screenWidth || height != screenHeight) {
        if (texture) SDL_DestroyTexture(texture);
        texture = nullptr;
        screenWidth = width;
        screenHeight = height;
        screenOpen = true;
        shownPage = nullptr;
        havePicture = false;
        surface = nullptr;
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
    return true;
}

// Before the window opens, or at once: the picture is placed anew and a
// window takes the size the options ask for.
void platformSetScreenOptions(const ScreenOptions& options) {
    screenOptions = options;
    screenOptions.windowScale = std::max(options.windowScale, 0);
    if (window == nullptr) return;
    if (!platformFullScreen()) {
        const int factor = windowedFactor(screenWidth, screenHeight);
        int width = 0, height = 0;
        SDL_GetWindowSize(window, &width, &height);
        if (width != factor * screenWidth || height != windowedHeightFor(factor, screenHeight)) {
            // A window that grows stays on the display: it is centred again.
            SDL_SetWindowSize(window, factor * screenWidth, windowedHeightFor(factor, screenHeight));
            SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        }
    }
    surface = nullptr;
    applyScaling();
    repaint();
}

void platformSetFullScreen(bool full) {
    if (window == nullptr || full == platformFullScreen()) return;
    toggleFullScreen();
}

bool waitingForFirstPicture() { return window != nullptr && !havePicture; }

bool platformFullScreen() {
    return window != nullptr && (fullScreenAfterFirstPicture ||
                                 (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0);
}

int32_t platformDesktopDepth() {
    SDL_DisplayMode mode{};
    if (!ensureVideo() || SDL_GetDesktopDisplayMode(0, &mode) != 0) return 32;
    const int bits = SDL_BITSPERPIXEL(mode.format);
    // A 32-bit desktop without alpha calls itself 24 bits per pixel.
    return bits <= 0 || bits == 24 ? 32 : bits;
}

// A still picture (the menu waiting, a pause) is not sent again: only the
// rows that changed since the last present reach the window. Without a
// picture it only takes the events.
void platformPresent(const uint8_t* pixels, int32_t pitch, const uint8_t* changedRows) {
    if (window != nullptr && pixels != nullptr && screenOpen) {
        // Another page than last time: its flags say nothing of the window.
        const bool first = !havePicture || pixels != shownPage || pitch != shownPagePitch;
        shownPage = pixels;
        shownPagePitch = pitch;
        havePicture = true;
        noteChangedRows(first ? nullptr : changedRows);
        if (first || !changedRuns.empty()) dumpPictureForTests();
        if (renderer == nullptr) {
            if (first || !changedRuns.empty()) presentToSurface(first);
        } else if (!changedRuns.empty() && texture != nullptr) {
            const int top = changedRuns.front().begin, bottom = changedRuns.back().end;
            const SDL_Rect band{0, top, screenWidth, bottom - top};
            const bool all = top == 0 && bottom == screenHeight;
            SDL_UpdateTexture(texture, all ? nullptr : &band, shownBytes() + top * shownPitch(),
                              shownPitch());
            presentWithRenderer();
        }
        if (fullScreenAfterFirstPicture) {
            fullScreenAfterFirstPicture = false;
            SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
        }
        // A sound device takes a while to start (a sound server some
        // milliseconds to answer): opened once the first picture is up, it
        // is running (playing silence) long before the first race asks for
        // its sound.
        static const bool soundOpened = openAudio();
        (void)soundOpened;
        return;  // the wait or the key read that follows takes the events
    }
    pumpEvents();
}

// The window has no taps of its own: the mouse is hidden over it.
void platformSetTapTargets(const TapTarget*, int32_t) {}

void hidePointer() {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
    if (window != nullptr) SDL_WarpMouseInWindow(window, 0, 0);
    SDL_ShowCursor(SDL_DISABLE);
}

