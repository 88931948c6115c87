/* A floor for the game's start-up, for tests/scripts/perf_window.sh; not
 * part of the game. A bare SDL program that opens the window the game opens
 * on X11 (over the whole display, or WIDTH x HEIGHT centred when given),
 * writes one white picture straight into the window's pixels as the game
 * does where no GPU draws, shows it, and waits to be ended. What it takes
 * to its first picture is what SDL, the display and the window cost any
 * program; the rest of the game's start-up is the game's own.
 * Build: cc -O2 -o first_picture first_picture.c $(pkg-config --cflags --libs sdl2)
 * Usage: first_picture [WIDTH HEIGHT] */
#include <SDL.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    SDL_SetMainReady();
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_Rect area = {SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 0, 0};
    if (argc == 3) {
        area.w = atoi(argv[1]);
        area.h = atoi(argv[2]);
    } else if (SDL_GetDisplayBounds(0, &area) != 0) {
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("first picture", area.x, area.y, area.w, area.h,
                                          SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    SDL_Surface* surface = window != NULL ? SDL_GetWindowSurface(window) : NULL;
    if (surface == NULL) return 1;
    SDL_FillRect(surface, NULL, SDL_MapRGB(surface->format, 255, 255, 255));
    SDL_UpdateWindowSurface(window);
    SDL_Event event;
    while (SDL_WaitEvent(&event))
        if (event.type == SDL_QUIT) break;
    SDL_Quit();
    return 0;
}
