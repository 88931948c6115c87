// SDL2 platform backend: written next.
