// The SDL backend's window: full screen or windowed start, logical size,
// the presented picture (alpha ignored, pitch honoured), repainting on
// expose, the desktop depth, the failure to open any window, and no display;
// the picture written straight into the window surface (a software renderer
// asked for), only changed rows sent again, and the screen options.
#include <unistd.h>

#include "sdl/sdl_test_support.h"

namespace {

class SdlWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        useDummyDrivers();
        unsetenv("RAVOLTA_WINDOWED");
        ASSERT_TRUE(platformOpenScreen(640, 400, true));
    }
};

// Reads the window's picture back in game coordinates: one pixel per game
// pixel, sampled at its centre.
Uint32 pictureAt(SDL_Renderer* renderer, int x, int y) {
    SDL_Rect viewport{};
    SDL_RenderGetViewport(renderer, &viewport);
    float scaleX = 1, scaleY = 1;
    SDL_RenderGetScale(renderer, &scaleX, &scaleY);
    SDL_Rect pixel{static_cast<int>((viewport.x + x + 0.5f) * scaleX),
                   static_cast<int>((viewport.y + y + 0.5f) * scaleY), 1, 1};
    // The rectangle is in output pixels, outside the logical scaling.
    Uint32 value = 0;
    SDL_RenderReadPixels(renderer, &pixel, SDL_PIXELFORMAT_ARGB8888, &value, 4);
    return value & 0xFFFFFF;
}

TEST_F(SdlWindow, OpensFullScreenAtTheGameLogicalSize) {
    SDL_Window* window = gameWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(window), "Ravolta");
    EXPECT_EQ(SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP,
              static_cast<Uint32>(SDL_WINDOW_FULLSCREEN_DESKTOP));
    int w = 0, h = 0;
    SDL_RenderGetLogicalSize(SDL_GetRenderer(window), &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 400);
    EXPECT_TRUE(platformFullScreen());
    EXPECT_EQ(platformDesktopDepth(), 32);  // the dummy desktop says 24 bits
    hidePointer();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
}

TEST_F(SdlWindow, PresentShowsThePageIgnoringAlphaAndRepaintsOnExpose) {
    constexpr int PITCH = 640 * 4 + 64;
    std::vector<uint8_t> page(PITCH * 400, 0xEE);  // row padding is never shown
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            const uint32_t c = x < 320 ? 0x00FF0000u : (y < 200 ? 0x800000FFu : 0xFF00FF00u);
            std::memcpy(&page[y * PITCH + 4 * x], &c, 4);
        }
    platformPresent(page.data(), PITCH);
    SDL_Renderer* renderer = SDL_GetRenderer(gameWindow());
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(pictureAt(renderer, 10, 10), 0xFF0000u);
    EXPECT_EQ(pictureAt(renderer, 639, 399), 0x00FF00u);
    EXPECT_EQ(pictureAt(renderer, 500, 100), 0x0000FFu);

    // Something else paints the window; an expose brings the picture back.
    SDL_SetRenderDrawColor(renderer, 9, 9, 9, 255);
    SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);
    ASSERT_EQ(pictureAt(renderer, 10, 10), 0x090909u);
    pushWindowEvent(SDL_WINDOWEVENT_EXPOSED);
    readTypedKey();
    EXPECT_EQ(pictureAt(renderer, 10, 10), 0xFF0000u);
    EXPECT_EQ(pictureAt(renderer, 500, 300), 0x00FF00u);
}

// Whether to open a window or full screen is the game's choice (command line,
// RAVOLTA_WINDOWED, settings); the backend opens what it is asked for.
TEST(SdlWindowStart, AWindowWhenAskedForOne) {
    runInFreshProcess([] {
        useDummyDrivers();
        CHILD_CHECK(platformOpenScreen(640, 400, false));
        SDL_Window* window = gameWindow();
        CHILD_CHECK(window != nullptr);
        CHILD_CHECK((SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) == 0);
        int w = 0, h = 0;
        SDL_GetWindowSize(window, &w, &h);
        CHILD_CHECK(w >= 640 && w % 640 == 0 && h == w * 400 / 640);
    });
}

// A test page: every pixel different, alpha varying, padding never shown.
constexpr int TEST_PITCH = 640 * 4 + 64;
std::vector<uint8_t> testPage() {
    std::vector<uint8_t> page(TEST_PITCH * 400, 0xEE);
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) {
            const uint32_t c = (static_cast<uint32_t>(x * 7 + y) << 24) | ((x << 12) ^ (y * 977));
            std::memcpy(&page[y * TEST_PITCH + 4 * x], &c, 4);
        }
    return page;
}
uint32_t pageAt(const std::vector<uint8_t>& page, int x, int y) {
    uint32_t c = 0;
    std::memcpy(&c, &page[y * TEST_PITCH + 4 * x], 4);
    return c & 0xFFFFFF;
}
uint32_t surfaceAt(SDL_Surface* surface, int x, int y) {
    return static_cast<const uint32_t*>(surface->pixels)[y * surface->pitch / 4 + x] & 0xFFFFFF;
}
// Window pixels that differ from the page shown `rowsPer` times as tall
// (each game row (2y + 1) * 400 / (2 * height) of the window's rows).
int wrongPixels(SDL_Surface* surface, const std::vector<uint8_t>& page) {
    int wrong = 0;
    for (int y = 0; y < surface->h; ++y)
        for (int x = 0; x < surface->w; ++x)
            wrong += surfaceAt(surface, x, y) !=
                     pageAt(page, x * 640 / surface->w, (2 * y + 1) * 400 / (2 * surface->h));
    return wrong;
}

TEST(SdlWindowSurface, SoftwareRequestWritesTheWindowPixelsAndOnlyChangedRows) {
    runInFreshProcess([] {
        useDummyDrivers();
        setenv("SDL_RENDER_DRIVER", "software", 1);
        platformSetScreenOptions(ScreenOptions{2, false});
        CHILD_CHECK(platformOpenScreen(640, 400, false));
        SDL_Window* window = gameWindow();
        CHILD_CHECK(window != nullptr && !platformFullScreen());
        CHILD_CHECK(SDL_GetRenderer(window) == nullptr);
        std::vector<uint8_t> page = testPage();
        platformPresent(page.data(), TEST_PITCH);
        SDL_Surface* surface = SDL_GetWindowSurface(window);
        CHILD_CHECK(surface != nullptr && surface->w == 1280 && surface->h == 800);
        CHILD_CHECK(wrongPixels(surface, page) == 0);

        // Marks on the window where nothing changed stay; the changed row is
        // written, both of its window rows.
        static_cast<uint32_t*>(surface->pixels)[10 * surface->pitch / 4 + 10] = 0x123456;
        std::memset(&page[300 * TEST_PITCH], 0x40, 4 * 640);
        std::vector<uint8_t> changed(400, 0);
        changed[300] = 1;
        platformPresent(page.data(), TEST_PITCH, changed.data());
        CHILD_CHECK(surfaceAt(surface, 10, 10) == 0x123456);
        CHILD_CHECK(surfaceAt(surface, 0, 600) == 0x404040 && surfaceAt(surface, 1279, 601) == 0x404040);

        // An expose draws the whole picture again.
        pushWindowEvent(SDL_WINDOWEVENT_EXPOSED);
        readTypedKey();
        surface = SDL_GetWindowSurface(window);
        CHILD_CHECK(wrongPixels(surface, page) == 0);

        // A wider window: the picture centred, black bars beside it, kept
        // black whatever was there.
        SDL_SetWindowSize(window, 1400, 800);
        readTypedKey();
        surface = SDL_GetWindowSurface(window);
        CHILD_CHECK(surface->w == 1400);
        static_cast<uint32_t*>(surface->pixels)[5] = 0xFFFFFF;
        static_cast<uint32_t*>(surface->pixels)[799 * surface->pitch / 4 + 1399] = 0xFFFFFF;
        pushWindowEvent(SDL_WINDOWEVENT_EXPOSED);
        readTypedKey();
        CHILD_CHECK(surfaceAt(surface, 5, 0) == 0 && surfaceAt(surface, 1399, 799) == 0);
        CHILD_CHECK(surfaceAt(surface, 60, 0) == pageAt(page, 0, 0));
        CHILD_CHECK(surfaceAt(surface, 1339, 799) == pageAt(page, 639, 399));
    });
}

TEST(SdlWindowSurface, ClassicShapeIsCrispAtTwiceTheSizeOnBothPaths) {
    for (const char* driver : {"software", ""}) {
        static const char* chosen;
        chosen = driver;
        runInFreshProcess([] {
            useDummyDrivers();
            if (chosen[0] != '\0') setenv("SDL_RENDER_DRIVER", chosen, 1);
            platformSetScreenOptions(ScreenOptions{2, true});
            CHILD_CHECK(platformOpenScreen(640, 400, false));
            SDL_Window* window = gameWindow();
            int w = 0, h = 0;
            SDL_GetWindowSize(window, &w, &h);
            CHILD_CHECK(w == 1280 && h == 960);
            const std::vector<uint8_t> page = testPage();
            platformPresent(page.data(), TEST_PITCH);
            if (SDL_Renderer* renderer = SDL_GetRenderer(window)) {
                SDL_RenderGetLogicalSize(renderer, &w, &h);
                CHILD_CHECK(w == 640 && h == 480);
                CHILD_CHECK(SDL_RenderGetIntegerScale(renderer));
            } else {
                CHILD_CHECK(wrongPixels(SDL_GetWindowSurface(window), page) == 0);
            }
        });
    }
}

TEST(SdlWindowStart, NoWindowAtAllSaysSoOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
            std::exit(platformOpenScreen(640, 400, true) ? 0 : 1);
        },
        ::testing::ExitedWithCode(1),
        "^ravolta: no display: SDL_VIDEODRIVER=no-such-driver cannot start: .+\n$");
}

// With no display to be had, SDL would fall back to a driver that draws
// nowhere and the game would sit in a menu nobody sees; such drivers are
// only taken when named, as these tests do. (A machine with a graphics card
// of its own has a console display the game may rightly take.)
TEST(SdlWindowStart, WithoutADisplayNoDriverThatDrawsNowhereIsTaken) {
    for (int card = 0; card < 8; ++card)
        if (access(("/dev/dri/card" + std::to_string(card)).c_str(), R_OK | W_OK) == 0)
            GTEST_SKIP() << "a console display (KMS) can be had here";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("SDL_VIDEODRIVER");
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            setenv("XDG_RUNTIME_DIR", ::testing::TempDir().c_str(), 1);
            const bool opened = platformOpenScreen(640, 400, true);
            const char* driver = SDL_GetCurrentVideoDriver();
            std::exit(opened ? 0 : driver == nullptr ? 1 : 2);
        },
        ::testing::ExitedWithCode(1),
        "^ravolta: no display: set DISPLAY or WAYLAND_DISPLAY, or run it in a graphical "
        "session\n$");
}

}  // namespace
