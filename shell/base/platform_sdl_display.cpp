// The SDL backend's display connection: which video driver the game may use
// (only one that shows a picture, unless the player names another), what it
// says when there is no display, and the end of the program when the X
// server goes away under it.
#include <SDL.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/base/platform_sdl.h"

namespace {

// Drivers that open "windows" nobody can see: a game on one of them sits in
// an invisible menu for ever. The tests ask for them by name.
constexpr const char* DRIVERS_THAT_DRAW_NOWHERE[] = {"offscreen", "dummy", "evdev"};

bool drawsNowhere(const char* driver) {
    for (const char* blind : DRIVERS_THAT_DRAW_NOWHERE)
        if (SDL_strcasecmp(driver, blind) == 0) return true;
    return false;
}

const char* playerDriverChoice() {
    const char* chosen = std::getenv("SDL_VIDEODRIVER");
    return chosen != nullptr && chosen[0] != '\0' ? chosen : nullptr;
}

// Every driver SDL was built with that shows a picture, in SDL's own order
// of preference, as the comma-separated list SDL takes in its driver hint.
std::string driversThatShowAPicture() {
    std::string list;
    for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
        const char* driver = SDL_GetVideoDriver(i);
        if (driver == nullptr || drawsNowhere(driver)) continue;
        if (!list.empty()) list += ',';
        list += driver;
    }
    return list;
}

// Environment values end up on the player's terminal: control characters
// are shown as '?'.
std::string printable(const char* text) {
    std::string out;
    for (const char* c = text; *c != '\0'; ++c)
        out += static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f ? '?' : *c;
    return out;
}

// Xlib calls this when the connection to the server breaks, and ends the
// program itself if it returns, through exit() and the exit handlers; SDL's
// handler among them talks to the dead server again and never returns. So
// nothing more is done here than saying so and leaving at once. Nothing the
// player keeps is lost: files are only ever replaced whole, by rename.
int leaveOnLostDisplay(void*) {
    static const char line[] = "ravolta: lost the display\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, sizeof line - 1);
    _exit(1);
}

// SDL has opened the display through libX11, so the library is loaded
// already; it is only looked up, never loaded here, and the game needs no
// link to it.
void handleLostXDisplay() {
    void* xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (xlib == nullptr) return;
    using IoErrorHandler = int (*)(void*);
    using SetIoErrorHandler = IoErrorHandler (*)(IoErrorHandler);
    const auto setHandler = reinterpret_cast<SetIoErrorHandler>(dlsym(xlib, "XSetIOErrorHandler"));
    if (setHandler != nullptr) setHandler(leaveOnLostDisplay);
    dlclose(xlib);
}

}  // namespace

bool startVideo() {
    if (playerDriverChoice() == nullptr) {
        const std::string drivers = driversThatShowAPicture();
        if (drivers.empty()) return false;
        SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && SDL_strcasecmp(driver, "x11") == 0) handleLostXDisplay();
    return true;
}

void reportNoDisplay() {
    if (const char* chosen = playerDriverChoice()) {
        std::fprintf(stderr, "ravolta: no display: SDL_VIDEODRIVER=%s cannot start: %s\n",
                     printable(chosen).c_str(), SDL_GetError());
        return;
    }
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::string tried;
    if (x != nullptr && x[0] != '\0') tried += " DISPLAY=" + printable(x);
    if (wayland != nullptr && wayland[0] != '\0') tried += " WAYLAND_DISPLAY=" + printable(wayland);
    if (tried.empty())
        std::fprintf(stderr,
                     "ravolta: no display: set DISPLAY or WAYLAND_DISPLAY, or run it in a graphical "
                     "session\n");
    else
        std::fprintf(stderr,
                     "ravolta: no display: cannot reach%s; set DISPLAY or WAYLAND_DISPLAY to a "
                     "running display, or run it in a graphical session\n",
                     tried.c_str());
}
