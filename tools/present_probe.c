/* A measuring shim for the real game, loaded with LD_PRELOAD; not part of the
 * game. It wraps a few SDL calls and writes one line per event to the file
 * named by PRESENT_PROBE_OUT:
 *   renderer NAME FLAGS          when the game's renderer has been created
 *   upload T KIND                SDL_UpdateTexture of the window's picture
 *                                (or, drawing straight into the window
 *                                surface, the picture being presented)
 *   present T0 T1 TID WAIT       each SDL_RenderPresent or window surface
 *                                update, entered and returned; WAIT is how
 *                                long the thread has waited, in all, for a
 *                                processor while it could have run (seconds):
 *                                the time a busy machine has held it up
 *   loaded T                     when the shim was loaded (near exec)
 *   call NAME T0 T1              a set-up call (SDL_Init, SDL_InitSubSystem,
 *                                SDL_CreateWindow, SDL_CreateRenderer,
 *                                SDL_OpenAudioDevice), entered and returned
 * Times are CLOCK_REALTIME seconds, so a script can set them beside its own
 * `date +%s.%N`. KIND is "menu" when the picture's top 16 rows hold the
 * menu's white credit line, else "other"; only the first 400 uploads are
 * looked at, so a race later on costs the game thread nothing but the
 * timestamps.
 * Build: cc -O2 -shared -fPIC -o present_probe.so present_probe.c -ldl */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

typedef struct SDL_Renderer SDL_Renderer;
typedef struct SDL_Window SDL_Window;
typedef struct SDL_Texture SDL_Texture;
typedef struct SDL_Rect SDL_Rect;
/* The leading fields of SDL2's SDL_PixelFormat and SDL_Surface (stable ABI). */
typedef struct {
    uint32_t format;
    void* palette;
    uint8_t bitsPerPixel;
    uint8_t bytesPerPixel;
} PixelFormatHead;
typedef struct {
    uint32_t flags;
    PixelFormatHead* format;
    int w, h;
    int pitch;
    void* pixels;
} SurfaceHead;
typedef struct {
    const char* name;
    uint32_t flags;
    uint32_t num_texture_formats;
    uint32_t texture_formats[16];
    int max_texture_width;
    int max_texture_height;
} RendererInfo;

static int out = -1;
static char buffer[1 << 16];
static size_t used = 0;
static int uploads = 0;

/* The second figure of a task's schedstat (kept open, read again each
 * time): nanoseconds spent runnable on a run queue, waiting for a processor. */
static double waited(int fd) {
    char text[96];
    const ssize_t n = fd < 0 ? -1 : pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    text[n] = 0;
    unsigned long long running = 0, waiting = 0;
    return sscanf(text, "%llu %llu", &running, &waiting) == 2 ? (double)waiting * 1e-9 : 0;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static void flush(void) {
    if (out >= 0 && used > 0) {
        ssize_t ignored = write(out, buffer, used);
        (void)ignored;
    }
    used = 0;
}

static void emit(const char* line) {
    const size_t n = strlen(line);
    if (used + n > sizeof buffer) flush();
    memcpy(buffer + used, line, n);
    used += n;
}

/* Presents come from the game thread: its own figure is opened there. */
static void emitPresent(double t0, double t1) {
    static int own = -2;
    if (own == -2) own = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    char line[160];
    snprintf(line, sizeof line, "present %.6f %.6f %ld %.6f\n", t0, t1, (long)syscall(SYS_gettid), waited(own));
    emit(line);
}

__attribute__((constructor)) static void start(void) {
    const char* path = getenv("PRESENT_PROBE_OUT");
    if (path == NULL) return;
    out = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    char line[64];
    snprintf(line, sizeof line, "loaded %.6f\n", now());
    emit(line);
    flush();
}

__attribute__((destructor)) static void finish(void) { flush(); }

static void* next(const char* name) { return dlsym(RTLD_NEXT, name); }

static void emitCall(const char* name, double t0) {
    char line[96];
    snprintf(line, sizeof line, "call %s %.6f %.6f\n", name, t0, now());
    emit(line);
    flush();
}

/* The set-up calls, timed, to show what start-up waits for. */
int SDL_Init(uint32_t flags) {
    int (*real)(uint32_t) = next("SDL_Init");
    const double t0 = now();
    const int result = real(flags);
    emitCall(flags & 0x20u ? "SDL_Init(video)" : "SDL_Init", t0);
    return result;
}

int SDL_InitSubSystem(uint32_t flags) {
    int (*real)(uint32_t) = next("SDL_InitSubSystem");
    const double t0 = now();
    const int result = real(flags);
    emitCall(flags & 0x20u ? "SDL_InitSubSystem(video)"
                           : flags & 0x10u ? "SDL_InitSubSystem(audio)" : "SDL_InitSubSystem", t0);
    return result;
}

SDL_Window* SDL_CreateWindow(const char* title, int x, int y, int w, int h, uint32_t flags) {
    SDL_Window* (*real)(const char*, int, int, int, int, uint32_t) = next("SDL_CreateWindow");
    const double t0 = now();
    SDL_Window* window = real(title, x, y, w, h, flags);
    emitCall("SDL_CreateWindow", t0);
    return window;
}

uint32_t SDL_OpenAudioDevice(const char* device, int capture, const void* desired, void* obtained,
                             int changes) {
    uint32_t (*real)(const char*, int, const void*, void*, int) = next("SDL_OpenAudioDevice");
    const double t0 = now();
    const uint32_t id = real(device, capture, desired, obtained, changes);
    emitCall("SDL_OpenAudioDevice", t0);
    return id;
}

SDL_Renderer* SDL_CreateRenderer(SDL_Window* window, int index, uint32_t flags) {
    SDL_Renderer* (*real)(SDL_Window*, int, uint32_t) = next("SDL_CreateRenderer");
    int (*info)(SDL_Renderer*, RendererInfo*) = next("SDL_GetRendererInfo");
    const double t0 = now();
    SDL_Renderer* renderer = real(window, index, flags);
    emitCall("SDL_CreateRenderer", t0);
    RendererInfo got;
    if (renderer != NULL && info != NULL && info(renderer, &got) == 0) {
        char line[128];
        snprintf(line, sizeof line, "renderer %s %u\n", got.name, got.flags);
        emit(line);
        flush();
    }
    return renderer;
}

static const char* kindOf(const uint8_t* pixels, int pitch) {
    int white = 0;
    for (int y = 0; y < 16; ++y) {
        const uint32_t* row = (const uint32_t*)(pixels + (size_t)y * pitch);
        for (int x = 0; x < 640; ++x) white += (row[x] & 0xFFFFFF) == 0xFFFFFF;
    }
    return white > 1000 ? "menu" : "other";
}

int SDL_UpdateTexture(SDL_Texture* texture, const SDL_Rect* rect, const void* pixels, int pitch) {
    int (*real)(SDL_Texture*, const SDL_Rect*, const void*, int) = next("SDL_UpdateTexture");
    const int result = real(texture, rect, pixels, pitch);
    if (out >= 0 && uploads < 400 && rect == NULL && pixels != NULL && pitch >= 640 * 4) {
        ++uploads;
        char line[64];
        snprintf(line, sizeof line, "upload %.6f %s\n", now(), kindOf(pixels, pitch));
        emit(line);
        if (uploads < 50) flush();
    }
    return result;
}

void SDL_RenderPresent(SDL_Renderer* renderer) {
    static void (*real)(SDL_Renderer*) = NULL;
    static int presents = 0;
    if (real == NULL) real = (void (*)(SDL_Renderer*))next("SDL_RenderPresent");
    const double t0 = now();
    real(renderer);
    const double t1 = now();
    if (out < 0) return;
    emitPresent(t0, t1);
    /* Written out at once during start-up, then about once a second. */
    if (++presents < 50 || presents % 25 == 0) flush();
}

static int surfaceMenuSeen = 0;

static const char* kindOfSurface(const SurfaceHead* surface) {
    long white = 0, coloured = 0;
    const int bytes = surface->format->bytesPerPixel;
    for (int y = 0; y < surface->h; ++y) {
        const uint8_t* row = (const uint8_t*)surface->pixels + (size_t)y * surface->pitch;
        for (int x = 0; x < surface->w; ++x) {
            uint32_t p = 0, full = 0xFFFF;
            if (bytes == 4) { p = ((const uint32_t*)row)[x] & 0xFFFFFF; full = 0xFFFFFF; }
            else if (bytes == 2) p = ((const uint16_t*)row)[x];
            else return "other";
            white += p == full;
            coloured += p != 0 && p != full;
        }
    }
    return white > 0 && coloured * 10 < white ? "menu" : "other";
}

static void surfacePresented(SDL_Window* window, double t0) {
    const double t1 = now();
    if (out < 0) return;
    char line[96];
    if (!surfaceMenuSeen) {
        SurfaceHead* (*get)(SDL_Window*) = next("SDL_GetWindowSurface");
        const SurfaceHead* surface = get != NULL ? get(window) : NULL;
        const char* kind = surface != NULL && surface->pixels != NULL ? kindOfSurface(surface) : "other";
        surfaceMenuSeen = strcmp(kind, "menu") == 0;
        snprintf(line, sizeof line, "upload %.6f %s\n", t0, kind);
        emit(line);
    }
    static int presents = 0;
    emitPresent(t0, t1);
    if (++presents < 50 || presents % 25 == 0) flush();
}

int SDL_UpdateWindowSurface(SDL_Window* window) {
    static int (*real)(SDL_Window*) = NULL;
    if (real == NULL) real = (int (*)(SDL_Window*))next("SDL_UpdateWindowSurface");
    const double t0 = now();
    const int result = real(window);
    surfacePresented(window, t0);
    return result;
}

int SDL_UpdateWindowSurfaceRects(SDL_Window* window, const SDL_Rect* rects, int count) {
    static int (*real)(SDL_Window*, const SDL_Rect*, int) = NULL;
    if (real == NULL) real = (int (*)(SDL_Window*, const SDL_Rect*, int))next("SDL_UpdateWindowSurfaceRects");
    const double t0 = now();
    const int result = real(window, rects, count);
    surfacePresented(window, t0);
    return result;
}
