// SDL's library loaded on the backend's first call into it, and its
// functions looked up into the table of platform_sdl_library.h.
#include "shell/base/platform_sdl_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

// SDL 2's name for the dynamic loader, the same for every SDL 2 release.
constexpr char SDL_LIBRARY_NAME[] = "libSDL2-2.0.so.0";

// Looked up as a linked program's calls are bound, in the program's whole
// scope: a library loaded ahead of SDL (LD_PRELOAD, as the measuring tools
// do) still sees the calls it wraps.
void* findInProgram(const char* name) { return ::dlsym(RTLD_DEFAULT, name); }

SdlLibrary load() {
    SdlLibrary library{};
    if (::dlopen(SDL_LIBRARY_NAME, RTLD_LAZY | RTLD_GLOBAL) == nullptr) {
        const char* why = ::dlerror();
        std::fprintf(stderr, "ravolta: cannot start without SDL 2: %s\n", why != nullptr ? why : SDL_LIBRARY_NAME);
        std::exit(1);
    }
    const char* missing = nullptr;
    if (!fillSdlLibrary(library, findInProgram, missing)) {
        std::fprintf(stderr, "ravolta: cannot start: the SDL 2 installed has no %s (it is older than the game needs)\n",
                     missing);
        std::exit(1);
    }
    return library;
}

}  // namespace

const SdlLibrary& sdlLibrary() {
    static const SdlLibrary library = load();
    return library;
}
